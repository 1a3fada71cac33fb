// Pictures of the desktop face for people to look at: the main window with
// four test-pattern cameras, the configuration dialog in camera and general
// mode, the login and password windows and the splash, in every language.
// Disabled in the normal run; scripts/render-screens.sh runs it.
#include "base/bitmap.h"
#include "base/language.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "platform/test_pattern_scene.h"
#include "ui/camera_grid.h"
#include "ui/camera_panel.h"
#include "ui/change_password_window.h"
#include "ui/config_dialog.h"
#include "ui/config_stream_fields.h"
#include "ui/config_widgets.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/splash.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace vistrel {

// A case lists its language by name, not as the enum's raw bytes. Found by
// argument lookup, so it sits beside the enum's namespace, not in the
// unnamed one.
static void PrintTo(LanguageId language, std::ostream* out)
{
    *out << (language == LanguageId::Polish ? "Polish" : language == LanguageId::English ? "English" : "Norwegian");
}

namespace {

namespace fs = std::filesystem;

// Pictures go under the build folder. mkpath also succeeds when the folder is already there, so
// each caller can ask for it without a check.
QString OutputFolder()
{
    const QString folder = QStringLiteral(VISTREL_BINARY_DIR) + "/screens/";
    QDir().mkpath(folder);
    return folder;
}

// Takes the widget as it stands at the moment of the call. Pending events run first, so that
// layout changes and posted updates are in the picture.
void Save(QWidget& widget, const QString& name)
{
    QApplication::processEvents();
    QPixmap picture = widget.grab();
    // Shaped windows: what the mask cuts away is transparent in the picture.
    if (!widget.mask().isEmpty()) {
        // The format needs an alpha channel: 0 then means fully transparent, where a format
        // without alpha would give black corners.
        QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (!widget.mask().contains(QPoint(x, y)))
                    image.setPixel(x, y, 0);
        picture = QPixmap::fromImage(image);
    }
    // A failed ASSERT leaves only this function, so the test goes on to its next picture.
    ASSERT_TRUE(picture.save(OutputFolder() + name + ".png")) << name.toStdString();
}

class RenderScreens : public ::testing::TestWithParam<LanguageId> {
protected:
    void SetUp() override
    {
        // Set before any window is built, as the windows take their captions from the language of
        // the run.
        SetLanguage(GetParam());
        // The process number keeps runs at the same time out of each other's settings.
        m_folder = fs::temp_directory_path() / ("vistrel-render-" + std::to_string(::getpid()));
        fs::create_directories(m_folder);
        m_store = SettingsStore::open((m_folder / "Vistrel.reg").string());
        // Only the bare pointer is handed over; the fixture keeps the store and must outlive its
        // use.
        SetStore(m_store.get());
        WriteUserName("admin");
        GeneralSettings general;
        LoadGeneralSettings(general, {});
    }

    void TearDown() override
    {
        // The order matters: the global pointer is cleared before the store is destroyed, and the
        // store is gone before its folder is deleted.
        SetStore(nullptr);
        m_store.reset();
        fs::remove_all(m_folder);
    }

    QString suffix() const { return QString::fromLatin1(LanguageCode(GetParam())); }

    fs::path m_folder;
    std::unique_ptr<SettingsStore> m_store;
};

void FeedCameras(TForm1& window, CameraFeeds& feeds, int count)
{
    window.cameraGrid()->rebuild(count);
    for (int i = 0; i < count; ++i) {
        TestPatternScene scene(i + 1);
        Bitmap frame(320, 240);
        // Camera 2 is caught in a motion burst.
        scene.render(i == 1 ? 5.5 : 1.0 + i, frame);
        feeds.frame(i).store(frame);
        feeds.setStatus(i, 0, Text(TextId::Camera122) + std::to_string(i + 1));
        feeds.setStatus(i, 1, Text(TextId::Active));
        feeds.setStatus(i, 2, i == 1 ? "R" : "");
        feeds.setStatus(i, 3, i == 0 ? Text(TextId::Published) : "");
        window.cameraGrid()->panel(i)->frameArrived();
    }
}

TEST_P(RenderScreens, DISABLED_MainWindow)
{
    for (QSize screen : { QSize(1280, 1024), QSize(800, 600) }) {
        CameraFeeds feeds;
        StartupState state;
        TForm1 window(nullptr, state, feeds, screen);
        FeedCameras(window, feeds, 4);
        window.EnableButtons();
        window.setInternetState(true);
        window.show();
        Save(window, QString("main_%1x%2_%3").arg(screen.width()).arg(screen.height()).arg(suffix()));

        window.ShowInfo(QString::fromStdString(Text(TextId::PleaseWaitStartingTheCameras)));
        Save(window, QString("main_info_%1x%2_%3").arg(screen.width()).arg(screen.height()).arg(suffix()));
    }
    CameraFeeds feeds;
    StartupState state;
    TForm1 window(nullptr, state, feeds, QSize(1280, 1024));
    FeedCameras(window, feeds, 16);
    window.show();
    Save(window, QString("main_16_%1").arg(suffix()));
}

TEST_P(RenderScreens, DISABLED_ConfigurationDialog)
{
    TForm2 dialog;
    dialog.prepare(ConfigMode::Camera, 0);
    dialog.CheckBoxActive->setChecked(true);
    dialog.applyActiveRule();
    if (dialog.ComboBoxDev->count() > 0) {
        dialog.ComboBoxDev->setCurrentIndex(dialog.ComboBoxDev->count() - 4 >= 0 ? dialog.ComboBoxDev->count() - 4 : 0);
        dialog.deviceChanged();
        dialog.ComboBoxFormat->setCurrentIndex(0);
    }
    dialog.EditNazwaKam->setText("Brama");
    dialog.show();
    for (int page = 0; page < dialog.pages()->count(); ++page) {
        dialog.pages()->setCurrentIndex(page);
        Save(dialog, QString("config_camera_%1_%2").arg(page).arg(suffix()));
    }
    // A network camera: its credentials and transport show, the TV group goes.
    dialog.pages()->setCurrentIndex(0);
    dialog.streamFields().EditStreamUrl->setText("rtsp://192.0.2.7/h264");
    emit dialog.streamFields().EditStreamUrl->editingFinished();
    Save(dialog, QString("config_camera_url_%1").arg(suffix()));

    dialog.hide();
    dialog.prepare(ConfigMode::General, -1);
    dialog.show();
    for (int page = 0; page < dialog.pages()->count(); ++page) {
        dialog.pages()->setCurrentIndex(page);
        Save(dialog, QString("config_general_%1_%2").arg(page).arg(suffix()));
    }
}

TEST_P(RenderScreens, DISABLED_LoginWindows)
{
    TFormLogin login;
    login.prepareFor(LoginUse::Start);
    login.show();
    login.editUser()->setText("admin");
    login.editHaslo()->setText("secret");
    Save(login, "login_" + suffix());
    login.prepareFor(LoginUse::CloseConfirm);
    login.showError(QString::fromStdString(Text(TextId::BadUserNameOrPassword)));
    Save(login, "login_error_" + suffix());
    login.hide();

    TFormChangePassword& change = *login.changePasswordWindow();
    change.show();
    change.edit1()->setText("secret");
    Save(change, "password_" + suffix());

    SplashWindow splash(GetParam());
    splash.show();
    Save(splash, "splash_" + suffix());
}

// The language code becomes part of each test's name, so it has to be unique and made of letters,
// digits or underscores, as GoogleTest demands. The picture names end in the same code, which
// keeps one language from overwriting another's.
INSTANTIATE_TEST_SUITE_P(Languages, RenderScreens,
    ::testing::Values(LanguageId::Polish, LanguageId::English, LanguageId::Norwegian),
    [](const auto& info) { return std::string(LanguageCode(info.param)); });

}
}
