#include "app/headless.h"

#include "app/headless_ui.h"
#include "app/service_notify.h"
#include "base/station_paths.h"
#include "camera/camera_set.h"
#include "camera/settings_apply.h"
#include "platform/capture.h"

#include <QCoreApplication>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>

namespace vistrel {

namespace {

std::atomic<bool> g_closeRequested { false };
constexpr int kExitNoCredentials = 2;

std::atomic<bool> g_reloadRequested { false };

extern "C" void OnCloseSignal(int) { g_closeRequested.store(true); }
extern "C" void OnReloadSignal(int) { g_reloadRequested.store(true); }

QtMessageHandler g_previousHandler = nullptr;

// A service has no login session and so no runtime folder; Qt's complaint
// about it says nothing the operator can act on.
void FilterQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

void ReloadSettings()
{
    NotifyServiceManager("RELOADING=1");
    if (TObrazyKam* set = CameraSet())
        set->settingsApplier().reload();
    NotifyServiceManager("READY=1");
}

}

int ListDevices()
{
    // A device line is "position<TAB>name"; scripts read it. Its formats
    // follow on lines that start with a tab, at the positions "Format" takes.
    const auto devices = EnumerateVideoDevices();
    for (size_t i = 0; i < devices.size(); ++i) {
        std::printf("%zu\t%s\n", i, devices[i].c_str());
        std::shared_ptr<CaptureDevice> device;
        std::vector<CaptureFormat> formats;
        if (OpenVideoDevice(static_cast<int>(i), device) != 0 || !device || device->formats(formats) != 0) {
            std::printf("\t-\tformats unavailable\n");
            continue;
        }
        for (size_t f = 0; f < formats.size(); ++f)
            std::printf("\t%zu\t%dx%d %s %d-bit\n", f, formats[f].width, formats[f].height,
                CompressionText(formats[f].compression).c_str(), formats[f].bitCount);
    }
    // Network cameras are not in the list: they are chosen by their URL. The
    // note goes to stderr so that scripts reading the list see only devices.
    std::fprintf(stderr, "Network cameras (RTSP, HTTP MJPEG or JPEG snapshot) are set per camera with \"Stream URL\",\n"
                "\"Stream user\" and \"Stream password\" (the dialog's camera page, or vistrel-reg set\n"
                "\"Kamera N\" \"Stream URL\" sz rtsp://host/path); \"Device\" is then not used.\n");
    return 0;
}

int RunHeadless(int argc, char** argv, const StartOptions& options)
{
    // Under a service manager stdout is a pipe: each line goes out whole, at once.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    g_previousHandler = qInstallMessageHandler(FilterQtMessage);
    QCoreApplication app(argc, argv);
    HeadlessUi ui;
    SetUi(&ui);

    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A service manager's reload: the store is read again and applied.
    struct sigaction reload {};
    reload.sa_handler = OnReloadSignal;
    sigemptyset(&reload.sa_mask);
    sigaction(SIGHUP, &reload, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Station station(options);
    // A headless station always starts as an automatic start would.
    station.state().startedAutomatically = true;
    if (const int created = station.FormCreate(); created != 0) {
        SetUi(nullptr);
        return created;
    }
    const int activated = station.FormActivate({});
    if (activated != 0) {
        SetUi(nullptr);
        // Nobody can type a password here: a service manager must see the
        // failure and the operator what to do about it.
        if (activated > 0)
            std::fprintf(stderr,
                "vistrel: no usable stored user name and password in %s; set them with: "
                "vistrel-reg --home %s set-credentials USER (the password is read from stdin)\n",
                Paths().programFolder.c_str(), Paths().programFolder.c_str());
        return activated < 0 ? 1 : kExitNoCredentials;
    }

    // The cameras are started: a service manager may count the station up.
    NotifyServiceManager("READY=1\nSTATUS=cameras started");
    // Sent from the event loop, so a main thread that hangs goes unheard.
    QTimer watchdog;
    if (const auto interval = ServiceWatchdogInterval()) {
        QObject::connect(&watchdog, &QTimer::timeout, [] { NotifyServiceManager("WATCHDOG=1"); });
        watchdog.start(static_cast<int>(std::max<int64_t>(interval->count() / 2000, 1)));
    }

    // A system shutdown closes without confirmation; so do these signals.
    QTimer closeWatch;
    QObject::connect(&closeWatch, &QTimer::timeout, &app, [&] {
        if (g_closeRequested.load()) {
            app.quit();
            return;
        }
        if (g_reloadRequested.exchange(false))
            ReloadSettings();
    });
    closeWatch.start(50);
    if (!g_closeRequested.load())
        app.exec();
    closeWatch.stop();
    watchdog.stop();
    NotifyServiceManager("STOPPING=1");
    station.Shutdown();
    SetUi(nullptr);
    return 0;
}

}
