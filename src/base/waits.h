#pragma once

#include <atomic>
#include <cstdint>

namespace vistrel {

// Returns after ms milliseconds, processing Qt events meanwhile when an
// application object exists.
void Delay(uint32_t ms);

// True when the flag became false within timeoutMs; otherwise logs
// " OczekujNaFalse - <t>ms" and returns false. Keeps the event loop alive.
bool OczekujNaFalse(const std::atomic<bool>& flag, uint32_t timeoutMs);

// The same for threads without an event loop.
bool OczekujNaFalseBlock(const std::atomic<bool>& flag, uint32_t timeoutMs);

}
