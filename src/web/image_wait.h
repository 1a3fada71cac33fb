#pragma once

#include <atomic>
#include <chrono>

namespace vistrel {

// The wait of a connection thread for an image slot to be served, woken by
// the camera that served it instead of polling the slot.

// Called by whoever cleared a slot's pending flag (the frame callback),
// after clearing it: wakes every waiting connection thread to look at its
// slot. Costs a lock and a notification; call it only when a slot was served.
void ImageSlotServed();

// Wakes every waiter to look at its stop flag (a server that stops).
void WakeImageWaiters();

// Blocks until pending is false (true), or the deadline passed or stopping
// was set first (false).
bool AwaitImageSlot(const std::atomic<bool>& pending, std::chrono::steady_clock::time_point deadline,
    const std::atomic<bool>& stopping);

}
