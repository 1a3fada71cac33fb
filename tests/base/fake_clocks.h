#pragma once

#include "base/datetime.h"
#include "base/tick.h"

#include <cstdint>
#include <functional>

namespace vistrel::test {

// A tick counter that moves by a fixed step on every reading, so a wait
// that polls it runs through seconds of "time" in a few iterations.
class SteppingTicks : public TickSource {
public:
    SteppingTicks(uint32_t start, uint32_t step)
        : m_next(start)
        , m_step(step)
    {
    }

    // Called with every value handed out, before it is returned.
    void onReading(std::function<void(uint32_t)> callback) { m_onReading = std::move(callback); }

    uint32_t now() override
    {
        const uint32_t value = m_next;
        m_next += m_step;
        if (m_onReading)
            m_onReading(value);
        return value;
    }

private:
    uint32_t m_next;
    uint32_t m_step;
    std::function<void(uint32_t)> m_onReading;
};

// Installs a tick source for one test and restores the real clock after it.
class ScopedTicks {
public:
    explicit ScopedTicks(TickSource& source) { SetTickSource(&source); }
    ~ScopedTicks() { SetTickSource(nullptr); }
    ScopedTicks(const ScopedTicks&) = delete;
    ScopedTicks& operator=(const ScopedTicks&) = delete;
};

class FixedDateTime : public DateTimeSource {
public:
    explicit FixedDateTime(TDateTime value)
        : m_value(value)
    {
    }
    TDateTime now() override { return m_value; }

private:
    TDateTime m_value;
};

class ScopedDateTime {
public:
    explicit ScopedDateTime(DateTimeSource& source) { SetDateTimeSource(&source); }
    ~ScopedDateTime() { SetDateTimeSource(nullptr); }
    ScopedDateTime(const ScopedDateTime&) = delete;
    ScopedDateTime& operator=(const ScopedDateTime&) = delete;
};

}
