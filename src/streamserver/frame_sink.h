#pragma once

#include "base/bitmap.h"

#include <cstdint>

namespace vistrel {

// What the cameras need from the stream server, on their capture threads:
// whether a client waits for a camera's next frame, and handing it over.
// sendFrame copies what it keeps and never waits for a client.
class FrameSinkForClients {
public:
    virtual ~FrameSinkForClients() = default;
    virtual bool hasClient(int cameraNumber) const = 0;
    virtual void sendFrame(int cameraNumber, const uint8_t* data, uint32_t size, const BitmapInfoHeader& format,
        bool motion)
        = 0;
};

}
