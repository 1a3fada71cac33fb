#pragma once

#include "base/bitmap.h"

#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace vistrel {

// Where the cameras hand compressed frames for remote clients: the stream
// server implements it. Called on any camera's capture thread at once; the
// implementation takes its own locks.
class StreamOutlet {
public:
    virtual ~StreamOutlet() = default;
    virtual bool hasClient(int cameraNumber) const = 0;
    virtual void sendFrame(int cameraNumber, const uint8_t* data, uint32_t size, const BitmapInfoHeader& format,
        bool motion)
        = 0;
};

// Runs use(outlet) with the outlet held for reading, so that SetOutlet
// (which takes it for writing) never returns while a camera still uses the
// one it replaced. False while no stream server runs.
std::shared_mutex& OutletLock();
StreamOutlet* Outlet();
template <typename Use>
bool WithOutlet(Use&& use)
{
    std::shared_lock lock(OutletLock());
    StreamOutlet* outlet = Outlet();
    if (!outlet)
        return false;
    use(*outlet);
    return true;
}
void SetOutlet(StreamOutlet* outlet);

}
