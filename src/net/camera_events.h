#pragma once

#include "base/bitmap.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vistrel {

enum class CameraEventState { Running, Lost, Off };

// A film the camera has just finished writing.
struct ClosedFilm {
    std::string path;
    std::string kind; // "continuous", "event" or "pre-recording"
    std::chrono::system_clock::time_point start;
    std::chrono::milliseconds length { 0 };
    std::string event; // an event film's alarm: "motion" or "person"; else empty
};

// What a camera tells listeners outside the station (home automation).
// Called on the main thread and on capture threads: an implementation
// returns at once and never waits for the network.
class CameraEvents {
public:
    virtual ~CameraEvents() = default;

    // number counts from 1; name is the camera's "NazwaKam", or empty when
    // the caller cannot read it (the last known name stays).
    virtual void cameraStateChanged(int number, const std::string& name, CameraEventState state) = 0;
    // picture is the frame that started the alarm; null at its end.
    virtual void motionChanged(int number, bool moving, std::shared_ptr<const Bitmap> picture) = 0;
    virtual void filmClosed(int number, const ClosedFilm& film) = 0;
    // "Notify offline": the camera has been lost for a while (offline), or
    // is back after such an alert.
    virtual void offlineAlertChanged(int /*number*/, bool /*offline*/) { }
};

// The process's listener, or null. Set by the station before the cameras
// start and cleared after they are gone, so a camera never sees it vanish.
CameraEvents* StationEvents();
void SetStationEvents(CameraEvents* events);

}
