#pragma once

#include "web/live_feed.h"
#include "web/live_viewer_slots.h"

#include <atomic>
#include <chrono>
#include <string>

namespace httplib {
struct Request;
struct Response;
}

namespace vistrel {

// "app/play?camera=N&at=…&speed=S": a camera's recordings from an instant
// on as a picture stream, paced at the speed, film after film. Each part
// carries the time its picture was taken ("X-Picture-Time", local) and its
// film ("X-Film"). A pause is the client closing the stream; it resumes by
// asking again from the time it shows.
class PlaybackRoute {
public:
    // A viewer that seeks opens its next stream before the old one has
    // noticed its end, so an address holds two.
    static constexpr int kMaxViewers = 8;
    static constexpr int kMaxViewersPerAddress = 2;
    static constexpr double kMinSpeed = 0.25;
    static constexpr double kMaxSpeed = 8;
    // With nothing more on disk for this long (the camera stopped), the stream ends.
    static constexpr std::chrono::seconds kIdleLimit { 10 };

    PlaybackRoute(const std::atomic<bool>& stopping, std::chrono::milliseconds stuckAfter);

    // camera: one the asker may see. size: what the pictures may take at
    // most, their proportions kept; {} for the film's own size.
    void serve(const std::string& filmsFolder, int camera, LiveSize size, const httplib::Request& request,
        httplib::Response& response);

    int viewers() const { return m_viewers.count(); }

private:
    const std::atomic<bool>& m_stopping;
    LiveViewerSlots m_viewers;
};

}
