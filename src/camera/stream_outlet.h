#pragma once

#include "base/bitmap.h"

#include <cstdint>

namespace vistrel {

// Where the cameras hand compressed frames for remote clients: the stream
// server implements it. Called on the capture threads under the frame lock.
class StreamOutlet {
public:
    virtual ~StreamOutlet() = default;
    virtual bool hasClient(int cameraNumber) const = 0;
    virtual void sendFrame(int cameraNumber, const uint8_t* data, uint32_t size, const BitmapInfoHeader& format,
        bool motion)
        = 0;
};

// nullptr while no stream server runs.
StreamOutlet* Outlet();
void SetOutlet(StreamOutlet* outlet);

}
