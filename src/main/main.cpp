#include "app/headless.h"
#include "app/station.h"
#include "base/language.h"

#include <cstdio>
#include <cstdlib>

#ifndef VISTREL_HEADLESS_ONLY
#include "ui/desktop.h"
#include <QApplication>
#define VISTREL_HAS_DESKTOP 1
#endif

using namespace vistrel;

#ifdef VISTREL_HAS_DESKTOP
namespace {

// A variable that is set but empty counts as no display.
bool HasDisplay()
{
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

}
#endif

int main(int argc, char** argv)
{
    std::string error;
    auto options = StartOptions::parse(argc, argv, &error);
    if (!options) {
        std::fprintf(stderr, "vistrel: %s\n%s", error.c_str(), StartOptions::usage());
        return 2;
    }
    if (options->help) {
        std::fputs(StartOptions::usage(), stdout);
        return 0;
    }
    if (options->version) {
        std::printf("vistrel %s\n", VISTREL_VERSION);
        return 0;
    }
    SetLanguage(options->language);
    if (options->listDevices)
        return ListDevices();
#ifdef VISTREL_HAS_DESKTOP
    if (!options->headless && HasDisplay()) {
        QApplication app(argc, argv);
        // Declared after app, so the station is destroyed while the QApplication still exists.
        Station station(*options);
        return RunDesktop(station, app);
    }
#endif
    // Also reached without the option, when no display or no desktop build is present.
    options->headless = true;
    return RunHeadless(argc, argv, *options);
}
