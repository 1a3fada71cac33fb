#pragma once

#include <cstdint>

namespace vistrel {

// 32-bit millisecond tick of the monotonic clock; differences are taken
// unsigned so the wrap after 49 days is harmless.
uint32_t TickCount();

// Lets tests drive time through phases of seconds without sleeping.
class TickSource {
public:
    virtual ~TickSource() = default;
    virtual uint32_t now() = 0;
};

// nullptr restores the monotonic clock. Not thread-safe against concurrent
// TickCount() calls: set it before the threads start.
void SetTickSource(TickSource* source);

inline uint32_t TicksSince(uint32_t start) { return TickCount() - start; }

}
