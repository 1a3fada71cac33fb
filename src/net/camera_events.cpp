/*
 * Publishes one unowned, process-wide listener pointer; release and acquire make the listener's
 * earlier setup visible to readers.
 */
#include "net/camera_events.h"

#include <atomic>

namespace vistrel {

namespace {

std::atomic<CameraEvents*> g_events { nullptr };

}

CameraEvents* StationEvents() { return g_events.load(std::memory_order_acquire); }

void SetStationEvents(CameraEvents* events) { g_events.store(events, std::memory_order_release); }

}
