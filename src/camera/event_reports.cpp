#include "camera/event_reports.h"

#include "base/bitmap.h"
#include "base/tick.h"
#include "recording/avi_writer.h"

namespace vistrel {

void ReportCameraState(int number, const std::string& name, CameraEventState state)
{
    if (CameraEvents* events = StationEvents())
        events->cameraStateChanged(number, name, state);
}

void ReportOfflineAlert(int number, bool offline)
{
    if (CameraEvents* events = StationEvents())
        events->offlineAlertChanged(number, offline);
}

void ReportMotion(int number, bool moving, const Bitmap* picture)
{
    CameraEvents* events = StationEvents();
    if (!events)
        return;
    // The listener gets a picture of its own, so later changes to the caller's bitmap don't reach
    // it. It stays null when motion ends or the picture is empty.
    std::shared_ptr<const Bitmap> copy;
    if (moving && picture && !picture->isEmpty())
        copy = std::make_shared<const Bitmap>(*picture);
    events->motionChanged(number, moving, std::move(copy));
}

void ReportFilmClosed(int number, const TAviWriter& writer, const char* kind, const char* eventKind)
{
    CameraEvents* events = StationEvents();
    if (!events || writer.FileName().empty() || writer.FrameCount() == 0)
        return;
    // The writer keeps tick times; the wall clock is now minus their age.
    const uint32_t now = TickCount();
    ClosedFilm film;
    film.path = writer.FileName();
    film.kind = kind;
    if (eventKind)
        film.event = eventKind;
    film.start = std::chrono::system_clock::now() - std::chrono::milliseconds(now - writer.FirstFrameTick());
    // How long the film plays, at the rate it carries: a kept stream's
    // write ticks say nothing of its length.
    film.length = writer.length();
    events->filmClosed(number, film);
}

}
