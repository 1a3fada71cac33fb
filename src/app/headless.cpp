#include "app/headless.h"

#include "app/headless_ui.h"
#include "platform/capture.h"

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>

namespace vistrel {

namespace {

std::atomic<bool> g_closeRequested { false };

extern "C" void OnCloseSignal(int) { g_closeRequested.store(true); }

}

int ListDevices()
{
    const auto devices = EnumerateVideoDevices();
    for (size_t i = 0; i < devices.size(); ++i)
        std::printf("%zu\t%s\n", i, devices[i].c_str());
    // Network cameras are not in the list: they are chosen by their URL.
    std::printf("# Network cameras (RTSP, HTTP MJPEG or JPEG snapshot) are set per camera with \"Stream URL\",\n"
                "# \"Stream user\" and \"Stream password\" (the dialog's camera page, or vistrel-reg set\n"
                "# \"Kamera N\" \"Stream URL\" sz rtsp://host/path); \"Device\" is then not used.\n");
    return 0;
}

int RunHeadless(int argc, char** argv, const StartOptions& options)
{
    QCoreApplication app(argc, argv);
    HeadlessUi ui;
    SetUi(&ui);

    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Station station(options);
    // A headless station always starts as an automatic start would.
    station.state().startedAutomatically = true;
    if (const int created = station.FormCreate(); created != 0) {
        SetUi(nullptr);
        return 1;
    }
    const int activated = station.FormActivate({});
    if (activated != 0) {
        SetUi(nullptr);
        return activated < 0 ? 1 : 0;
    }

    // A system shutdown closes without confirmation; so do these signals.
    QTimer closeWatch;
    QObject::connect(&closeWatch, &QTimer::timeout, &app, [&] {
        if (g_closeRequested.load())
            app.quit();
    });
    closeWatch.start(50);
    if (!g_closeRequested.load())
        app.exec();
    closeWatch.stop();
    station.Shutdown();
    SetUi(nullptr);
    return 0;
}

}
