#include "ui/desktop.h"

#include "base/language.h"
#include "base/station_paths.h"
#include "camera/camera_set.h"
#include "camera/settings_apply.h"
#include "config/station_files.h"
#include "ui/config_dialog.h"
#include "ui/desktop_ui.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/skin_button.h"
#include "ui/splash.h"
#include "ui/termination_watch.h"
#include "ui/upgrade_window.h"

#include <QApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <memory>

namespace vistrel {

namespace {

QSize PrimaryScreenSize()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(800, 600);
}

// The close request of the main window. Returns whether it may close.
bool FormCloseQuery(Station& station, TForm1& window, TFormLogin& login)
{
    StartupState& state = station.state();
    window.setTrayClicksAccepted(false);
    if (state.confirmOnClose) {
        login.centreOn(window.geometry());
        if (!login.showFor(LoginUse::CloseConfirm)) {
            window.setTrayClicksAccepted(true);
            return false;
        }
        window.DisableButtons();
    }
    window.MinimiseToTray();
    window.applyTrayState(TrayState::Grey);
    // Station::Shutdown shows the waiting message (entry 209) while the
    // cameras end their work, then writes the closing line.
    station.Shutdown();
    if (window.trayIcon())
        window.trayIcon()->hide();
    return true;
}

}

int RunDesktop(Station& station, QApplication& app)
{
    SetLanguage(station.options().language);
    // Hiding the window to the tray or closing a dialog must not end the
    // station; only the main window's close does.
    app.setQuitOnLastWindowClosed(false);

    DesktopUi face;
    SetUi(&face);

    TForm1 window(&station, station.state(), face.feeds(), PrimaryScreenSize());
    // A signal during the start-up is kept until the start-up is done, so
    // the shutdown never runs in the middle of it.
    bool started = false;
    bool closePending = false;
    TFormLogin* startLogin = nullptr;
    TerminationWatch termination([&] {
        station.state().confirmOnClose = false;
        if (started) {
            window.close();
            return;
        }
        closePending = true;
        // Nobody answers a login while the session ends: it counts as cancelled.
        if (startLogin && startLogin->isVisible())
            startLogin->reject();
    });
    window.applyTrayState(TrayState::Grey);
    window.setTrayClicksAccepted(false);

    auto splash = std::make_unique<SplashWindow>(station.options().language);
    splash->show();
    QCoreApplication::processEvents();

    if (const int created = station.FormCreate(); created != 0) {
        SetUi(nullptr);
        return created;
    }

    TFormLogin login;
    startLogin = &login;
    face.attach(&window, &login);
    TForm2 configuration;
    configuration.rebuildCameras = [] {
        // At start-up there is no set yet; the start-up sequence builds it.
        // Otherwise what depends on the changed values restarts, as for a
        // change from the settings pages.
        if (TObrazyKam* set = CameraSet())
            set->settingsApplier().applyGeneral();
    };
    configuration.trayClicksAccepted = [&window](bool accepted) { window.setTrayClicksAccepted(accepted); };
    TForm3 upgrade;
    configuration.checkForUpgrade = [] {
        SetPendingVersion(CheckNewVersion());
        return PendingVersion();
    };
    configuration.openUpgrade = [&upgrade](const std::string&) { upgrade.OfferUpgrade(); };

    window.unlockLogin = [&login] { return login.showFor(LoginUse::Unlock); };
    window.openConfiguration = [&configuration, &window] {
        configuration.ShowConfiguration(ConfigMode::General, -1);
        window.syncCameraGrid();
    };
    window.openCameraConfiguration = [&configuration, &window](int index) {
        window.DisableButtons();
        configuration.ShowConfiguration(ConfigMode::Camera, index);
        window.EnableButtons();
    };

    window.closeQuery = [&] {
        const bool closing = FormCloseQuery(station, window, login);
        if (closing)
            QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        return closing;
    };

    // Nothing on the window acts until the grid has started.
    window.DisableButtons();

    // A station that starts with the session, or after a crash, comes up
    // in the tray; the others show their window for the login.
    const bool automatic = station.options().autoStartArgument || RunningMarkerExists(Paths().programFolder);
    if (automatic)
        window.MinimiseToTray();
    else
        window.show();

    station.setLayoutCommand([&window](int count) { window.LayoutCommand(count); });
    SettingsApplier::setGridGrown([&window] { window.syncCameraGrid(); });
    // The window goes before the set that may still call it.
    struct GrownHook {
        ~GrownHook() { SettingsApplier::setGridGrown({}); }
    } grownHook;
    const int activated = station.FormActivate([&] {
        splash.reset();
        return login.showFor(LoginUse::Start);
    });
    splash.reset();
    if (activated != 0) {
        face.attach(nullptr, nullptr);
        SetUi(nullptr);
        return activated > 0 ? 0 : 1;
    }

    window.syncCameraGrid();
    window.EnableButtons();
    // Only a layout command enables the layout buttons; a stored layout of
    // another count built no grid.
    if (!station.cameraSet())
        for (int i = 0; i < 4; ++i)
            window.layoutButton(i)->setEnabled(false);
    if (station.state().locked) {
        window.DisableButtons();
        window.setTrayClicksAccepted(true);
        window.MinimiseToTray();
    }
    window.setTrayClicksAccepted(true);

    started = true;
    if (closePending)
        QMetaObject::invokeMethod(&window, [&window] { window.close(); }, Qt::QueuedConnection);
    // Queued, so the pending messages are handled first and the offer runs
    // inside the event loop. A station locked in the tray offers nothing:
    // nobody has logged in to accept an installer.
    if (!closePending && General().autoUpgrade && !station.state().locked)
        QMetaObject::invokeMethod(
            &window,
            [&upgrade] {
                SetPendingVersion(CheckNewVersion());
                upgrade.OfferUpgrade();
            },
            Qt::QueuedConnection);

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&station] {
        if (!station.isShutDown())
            station.Shutdown();
    });

    const int code = app.exec();
    face.attach(nullptr, nullptr);
    SetUi(nullptr);
    return code;
}

}
