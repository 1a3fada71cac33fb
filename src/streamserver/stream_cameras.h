#pragma once

#include "base/bitmap.h"

namespace vistrel {

// How a camera stands for a format request.
enum class StreamCameraState {
    Missing,   // no such camera in the station
    Idle,      // exists but does not run or has no compressor ready
    Compressing,
};

// The cameras as the stream server sees them; the camera set implements it.
// Called on connection threads, so the implementation must be thread-safe.
class StreamCameras {
public:
    virtual ~StreamCameras() = default;
    // Number of camera slots of the station (1…16).
    virtual int slotCount() const = 0;
    // When Compressing, format holds the codec's current output header.
    virtual StreamCameraState outputFormat(int cameraNumber, BitmapInfoHeader& format) const = 0;
};

}
