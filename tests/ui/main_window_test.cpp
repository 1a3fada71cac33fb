#include "ui/main_window.h"

#include "base/language.h"
#include "base/tick.h"
#include "ui/camera_grid.h"
#include "ui/camera_panel.h"
#include "ui/rounded_panel.h"
#include "ui/skin_button.h"

#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

namespace vistrel {
namespace {

class MainWindowTest : public ::testing::Test {
protected:
    // The language is global and one test switches it to Norwegian, so it is set again before each
    // test.
    void SetUp() override { SetLanguage(LanguageId::English); }

    CameraFeeds m_feeds;
    StartupState m_state;
};

TEST_F(MainWindowTest, InformationPanelTakesItsGeometryFromTheTextAndAnEmptyTextHidesIt)
{
    TForm1 window(nullptr, m_state, m_feeds, QSize(1280, 1024));
    // Qt reports a child as visible only when its window is shown too; without this the check on
    // the panel could not pass.
    window.show();
    const QString forty(40, QChar('x'));
    window.ShowInfo(forty, 0);
    EXPECT_TRUE(window.infoPanel()->isVisible());
    EXPECT_EQ(window.infoPanel()->geometry(), InfoPanelGeometry(window.size(), 40));
    EXPECT_EQ(window.infoPanel()->width(), 400);
    // The rounded region follows the panel's size.
    EXPECT_FALSE(window.infoPanel()->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(window.infoPanel()->mask().contains(QPoint(200, 25)));

    window.ShowInfo(QString());
    EXPECT_FALSE(window.infoPanel()->isVisible());
}

// A tick counter that moves on by a fixed step on every reading.
class SteppingTicks : public TickSource {
public:
    // Time advances only by being read, so a wait ends without real delay. Three seconds take
    // seven readings, from 1000 to 4000 in steps of 500.
    uint32_t now() override
    {
        readings.push_back(m_next);
        m_next += 500;
        return readings.back();
    }
    std::vector<uint32_t> readings;

private:
    uint32_t m_next { 1000 };
};

TEST_F(MainWindowTest, InformationPanelWaitsTheGivenSecondsThenHidesTheWindowWhenAsked)
{
    TForm1 window(nullptr, m_state, m_feeds, QSize(800, 600));
    window.show();
    SteppingTicks ticks;
    SetTickSource(&ticks);
    window.ShowInfo("Please wait", 0);
    const size_t readingsWithoutWait = ticks.readings.size();
    EXPECT_LE(readingsWithoutWait, 2u); // 0 seconds: back at once
    EXPECT_TRUE(window.isVisible());

    ticks.readings.clear();
    window.ShowInfo("Please wait", 3, true);
    // Taken out before the first ASSERT: that one may leave the test early, and the global source
    // must not go on pointing to a local object.
    SetTickSource(nullptr);
    ASSERT_FALSE(ticks.readings.empty());
    EXPECT_GE(ticks.readings.back() - ticks.readings.front(), 3000u);
    // Asks for the panel's own hidden flag. isVisible would be false here in any case, because the
    // window around the panel is hidden.
    EXPECT_FALSE(window.infoPanel()->isHidden()); // the message stays for the next step
    EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindowTest, CaptionsComeFromTheLanguageOfTheRun)
{
    SetLanguage(LanguageId::Norwegian);
    TForm1 window(nullptr, m_state, m_feeds, QSize(800, 600));
    EXPECT_EQ(window.layoutButton(3)->toolTip().toStdString(), TextIn(TextId::Mode16Cameras, LanguageId::Norwegian));
    EXPECT_EQ(window.minimiseButton()->toolTip().toStdString(), TextIn(TextId::Minimize, LanguageId::Norwegian));
    EXPECT_EQ(window.brakLabel()->text().toStdString(), TextIn(TextId::None163, LanguageId::Norwegian));
    EXPECT_EQ(window.windowTitle().toStdString(), "Vistrel");
}

TEST_F(MainWindowTest, LayoutCommandPlacesOnePanelPerCameraAndEnablesTheButtons)
{
    TForm1 window(nullptr, m_state, m_feeds, QSize(1280, 1024));
    EXPECT_FALSE(window.layoutButton(0)->isEnabled()); // until the first layout command
    EXPECT_EQ(window.cameraGrid()->geometry(), QRect(6, 37, 1204, 979));

    window.LayoutCommand(9);
    ASSERT_EQ(window.cameraGrid()->count(), 9);
    // Index 4 of 9 is row 1, column 1, so its corner lies one cell in: 1204 / 3 = 401 and 979 / 3
    // = 326.
    EXPECT_EQ(window.cameraGrid()->panel(4)->geometry(), QRect(401, 326, 401, 326));
    EXPECT_TRUE(window.buttonsEnabled());
    EXPECT_TRUE(window.trayClicksAccepted());

    window.DisableButtons();
    EXPECT_FALSE(window.configButton()->isEnabled());
    EXPECT_FALSE(window.closeButton()->isEnabled());
    EXPECT_FALSE(window.trayClicksAccepted());
}

// The gear leads to the station's settings and to every camera's.
TEST_F(MainWindowTest, TheGearOffersTheGeneralSettingsAndEveryCamera)
{
    TForm1 window(nullptr, m_state, m_feeds, QSize(1280, 1024));
    window.show();
    window.LayoutCommand(4);
    int general = 0;
    std::vector<int> cameras;
    window.openConfiguration = [&] { ++general; };
    window.openCameraConfiguration = [&](int index) { cameras.push_back(index); };
    const auto choose = [&](int position) {
        QStringList offered;
        QTimer::singleShot(0, [&] {
            QMenu* menu = window.configurationMenu();
            ASSERT_NE(menu, nullptr);
            QList<QAction*> actions;
            for (QAction* action : menu->actions())
                if (!action->isSeparator())
                    actions.push_back(action);
            for (QAction* action : actions)
                offered << action->text();
            menu->setActiveAction(actions.at(position));
            QTest::keyClick(menu, Qt::Key_Return);
        });
        window.configButton()->click();
        return offered;
    };
    const QStringList offered = choose(3);
    ASSERT_EQ(offered.size(), 5) << offered.join(", ").toStdString();
    EXPECT_EQ(offered[0].toStdString(), Text(TextId::Configuration));
    EXPECT_EQ(offered[3].toStdString(), Text(TextId::ConfigurationOfCamera) + " 3");
    EXPECT_EQ(cameras, std::vector<int> { 2 });
    EXPECT_EQ(general, 0);
    choose(0);
    EXPECT_EQ(general, 1);
    EXPECT_TRUE(window.buttonsEnabled());
}

TEST_F(MainWindowTest, LockedStationAsksForTheLoginBeforeItShowsItself)
{
    TForm1 window(nullptr, m_state, m_feeds, QSize(800, 600));
    // Set after the window was built: the lock is looked up when the tray is clicked.
    m_state.locked = true;
    int logins = 0;
    bool answer = false;
    // Stands for the login window. It reads answer by reference, so the test can refuse the first
    // login and grant the second without a new callback.
    window.unlockLogin = [&] {
        ++logins;
        EXPECT_FALSE(window.trayClicksAccepted()); // no second login window meanwhile
        return answer;
    };

    window.setTrayClicksAccepted(false);
    window.ShowFromTray();
    EXPECT_EQ(logins, 0); // clicks are ignored while not accepted

    window.setTrayClicksAccepted(true);
    // A refused login must leave the station locked and hidden but accept tray clicks again, or
    // the next call would be ignored and the login could not be repeated.
    window.ShowFromTray();
    EXPECT_EQ(logins, 1);
    EXPECT_TRUE(m_state.locked);
    EXPECT_FALSE(window.isVisible());

    answer = true;
    window.ShowFromTray();
    EXPECT_FALSE(m_state.locked);
    // Unlocking also makes the next close ask for confirmation.
    EXPECT_TRUE(m_state.confirmOnClose);
    EXPECT_TRUE(window.buttonsEnabled());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.trayClicksAccepted());
}

TEST_F(MainWindowTest, WithoutASystemTrayMinimisingKeepsTheWindow)
{
    TForm1 window(nullptr, m_state, m_feeds, QSize(800, 600));
    window.show();
    window.MinimiseToTray();
    // The outcome depends on the desktop the test runs on, so one run checks one of the two cases:
    // with a tray icon the window hides, without one it is only minimised.
    if (window.hasSystemTray() && window.trayIcon()->isVisible()) {
        EXPECT_FALSE(window.isVisible());
        return;
    }
    // Hidden without a tray icon, the station could never be reached again.
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
}

TEST_F(MainWindowTest, InternetIndicatorShowsTheStateAndStopsBlinkingOnAnyReport)
{
    TForm1 window(nullptr, m_state, m_feeds, QSize(800, 600));
    window.show();
    window.startInternetBlink();
    EXPECT_TRUE(window.internetBlinking());
    window.setInternetState(true);
    EXPECT_FALSE(window.internetBlinking());
    EXPECT_TRUE(window.imageInternet()->isVisible());
    EXPECT_FALSE(window.brakLabel()->isVisible());
    window.setInternetState(false);
    EXPECT_FALSE(window.imageInternet()->isVisible());
    EXPECT_TRUE(window.brakLabel()->isVisible());
    EXPECT_EQ(window.brakLabel()->text().toStdString(), Text(TextId::None163));
}

TEST_F(MainWindowTest, ClockShowsHoursAndMinutesAndSecondsApart)
{
    TForm1 window(nullptr, m_state, m_feeds, QSize(800, 600));
    window.updateClock();
    EXPECT_TRUE(window.labelTime()->text().contains(':'));
    // Two characters at any time of day, so seconds below ten carry a leading zero. The clock is
    // real, so only the form of the text can be checked.
    EXPECT_EQ(window.labelTimeS()->text().size(), 2);
}

TEST_F(MainWindowTest, CloseRequestAsksTheDesktopFace)
{
    TForm1 window(nullptr, m_state, m_feeds, QSize(800, 600));
    window.show();
    bool allow = false;
    int asked = 0;
    window.closeQuery = [&] {
        ++asked;
        return allow;
    };
    // close returns false when the window refuses the close event. The final count shows that the
    // query runs once per request and that an earlier refusal is not remembered.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    allow = true;
    EXPECT_TRUE(window.close());
    EXPECT_EQ(asked, 2);
}

}
}
