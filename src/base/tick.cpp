/*
 * Gives the steady clock's milliseconds cut to 32 bits, or the tick of a set source, which is not
 * owned and must outlive its use.
 */
#include "base/tick.h"

#include <atomic>
#include <chrono>

namespace vistrel {

namespace {
std::atomic<TickSource*> g_source { nullptr };
}

uint32_t TickCount()
{
    if (auto* source = g_source.load(std::memory_order_acquire))
        return source->now();
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void SetTickSource(TickSource* source) { g_source.store(source, std::memory_order_release); }

}
