#include "camera/stream_outlet.h"

#include <atomic>

namespace vistrel {

namespace {
std::atomic<StreamOutlet*> g_outlet { nullptr };
}

StreamOutlet* Outlet() { return g_outlet.load(std::memory_order_acquire); }
void SetOutlet(StreamOutlet* outlet) { g_outlet.store(outlet, std::memory_order_release); }

}
