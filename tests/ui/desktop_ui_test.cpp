/*
 * Checks how the desktop face hands work from other threads to the GUI thread, along with the
 * small conversions around it. The fixture joins a face to a main window with four camera cells,
 * and the window reads frames and status texts from the feeds that the face holds. The thread
 * tests keep one order: start a worker, join it, run the event loop, then look at the result.
 * Joining first makes the outcome independent of timing, because nothing posted can run before the
 * event loop does.
 */
#include "ui/desktop_ui.h"

#include "base/bitmap.h"
#include "base/language.h"
#include "ui/camera_grid.h"
#include "ui/camera_panel.h"
#include "ui/camera_status_bar.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

namespace vistrel {
namespace {

Bitmap Frame(int width, int height, uint8_t blue, uint8_t green, uint8_t red)
{
    Bitmap frame(width, height);
    frame.fill(blue, green, red);
    return frame;
}

TEST(FrameCopy, BottomUpBgrBecomesATopDownImageWithItsColours)
{
    Bitmap frame = Frame(3, 2, 0, 0, 0);
    // Top row red, bottom row blue, in DIB terms.
    for (int x = 0; x < 3; ++x) {
        // A pixel's bytes are blue, green, red, so 255 at offset 2 is pure red and 255 at offset 0
        // is pure blue.
        uint8_t* top = frame.scanLine(0) + x * 3;
        top[0] = 0, top[1] = 0, top[2] = 255;
        uint8_t* bottom = frame.scanLine(1) + x * 3;
        bottom[0] = 255, bottom[1] = 0, bottom[2] = 0;
    }
    QImage image;
    BitmapToImage(frame, image);
    ASSERT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.pixel(2, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(0, 1), qRgb(0, 0, 255));
}

TEST(ArchiveDialog, RefusesOnlyTheFilmBeingWritten)
{
    // The second argument is the film in progress. "/films/./a.avi" must match it although the
    // strings differ, and an empty one means that no film is being written, so nothing is refused.
    EXPECT_TRUE(IsFilmBeingWritten("/films/a.avi", "/films/a.avi"));
    EXPECT_TRUE(IsFilmBeingWritten("/films/./a.avi", "/films/a.avi"));
    EXPECT_FALSE(IsFilmBeingWritten("/films/b.avi", "/films/a.avi"));
    EXPECT_FALSE(IsFilmBeingWritten("/films/a.avi", ""));
    EXPECT_EQ(ArchiveFilter("Camera films|*.avi"), "Camera films (*.avi)");
}

class DesktopUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLanguage(LanguageId::English);
        m_window = std::make_unique<TForm1>(nullptr, m_state, m_face.feeds(), QSize(800, 600));
        m_face.attach(m_window.get(), nullptr);
        m_window->cameraGrid()->rebuild(4);
    }

    // Runs before the members are destroyed, so the face no longer points to the window when that
    // goes.
    void TearDown() override { m_face.attach(nullptr, nullptr); }

    StartupState m_state;
    DesktopUi m_face;
    // Built on references to the two members above. Declared last, it is destroyed first, while
    // the state and the feeds still exist.
    std::unique_ptr<TForm1> m_window;
};

TEST_F(DesktopUiTest, FramesFromACaptureThreadReachThePanelAsTheNewestFrame)
{
    // Stores 51 frames before the GUI thread handles one event, so the panel may show only the
    // last; the earlier ones have green values from 0 to 49.
    std::thread capture([this] {
        for (int i = 0; i < 50; ++i)
            m_face.previewFrame(2, Frame(64, 48, 0, static_cast<uint8_t>(i), 0));
        m_face.previewFrame(2, Frame(64, 48, 10, 200, 30));
    });
    capture.join();
    QApplication::processEvents();
    const QImage& picture = m_window->cameraGrid()->panel(2)->picture();
    ASSERT_EQ(picture.size(), QSize(64, 48));
    // Frame takes blue, green, red, while qRgb takes red, green, blue: 10, 200, 30 turns into 30,
    // 200, 10.
    EXPECT_EQ(picture.pixel(10, 10), qRgb(30, 200, 10));
    EXPECT_TRUE(m_window->cameraGrid()->panel(1)->picture().isNull());
    // The flag must be clear again after the update has run, so that the next frame can post a new
    // one.
    EXPECT_FALSE(m_face.feeds().frame(2).updatePosted.load());
}

TEST_F(DesktopUiTest, StatusTextsFromAnyThreadAreKeptPerCameraAndPanel)
{
    std::thread worker([this] {
        m_face.setCameraStatus(1, 2, "R");
        m_face.setCameraStatus(1, 1, " Active");
        // Camera 16 and panel 6 lie one past the last valid index, 15 and 5, and must be dropped.
        m_face.setCameraStatus(16, 0, "ignored");
        m_face.setCameraStatus(0, 6, "ignored");
    });
    worker.join();
    QApplication::processEvents();
    EXPECT_EQ(m_face.feeds().status(1, 2), "R");
    EXPECT_EQ(m_face.feeds().status(1, 1), " Active");
    EXPECT_TRUE(CameraStatusBar::isMotionText(m_face.feeds().status(1, 2)));
    EXPECT_FALSE(CameraStatusBar::isMotionText(""));
}

TEST_F(DesktopUiTest, CallsFromOtherThreadsRunOnTheGuiThreadWithoutBlockingTheCaller)
{
    QThread* shownOn = nullptr;
    // Notes the thread it runs on; the pointer stays null until the posted call is carried out.
    m_face.setMessageBoxHandler([&](const QString&, const QString&, MessageIcon) { shownOn = QThread::currentThread(); });
    std::thread worker([this] {
        m_face.messageBox("Vistrel", "text", MessageIcon::Information);
        m_face.setTrayState(TrayState::Green);
        m_face.setInternetState(true);
    });
    worker.join();
    EXPECT_EQ(shownOn, nullptr); // not yet: posted, not run by the caller
    QApplication::processEvents();
    EXPECT_EQ(shownOn, QApplication::instance()->thread());
    EXPECT_EQ(m_window->trayState(), TrayState::Green);

    m_face.setTrayState(TrayState::Grey); // the GUI thread's own call applies at once
    EXPECT_EQ(m_window->trayState(), TrayState::Grey);
}

TEST_F(DesktopUiTest, NarrowCellsStillShowSixPanelsThatFillTheBar)
{
    // On 800 × 600 the camera set is 737 pixels wide, so four columns leave 737 / 4 = 184 pixels
    // for a cell.
    m_window->cameraGrid()->rebuild(16);
    CameraStatusBar* bar = m_window->cameraGrid()->panel(15)->statusBar();
    const auto widths = bar->panelWidths();
    int total = 0;
    for (int w : widths)
        total += w;
    EXPECT_EQ(total, bar->width());
    EXPECT_GT(widths[2], 0);
}

}
}
