#include "camera/stream_outlet.h"

#include <atomic>

namespace vistrel {

namespace {
std::shared_mutex g_outletLock;
// Written under g_outletLock; atomic so Outlet() may also be asked without it.
std::atomic<StreamOutlet*> g_outlet { nullptr };
}

std::shared_mutex& OutletLock() { return g_outletLock; }
StreamOutlet* Outlet() { return g_outlet.load(std::memory_order_acquire); }

void SetOutlet(StreamOutlet* outlet)
{
    std::unique_lock lock(g_outletLock);
    g_outlet.store(outlet, std::memory_order_release);
}

}
