#pragma once

#include "base/datetime.h"
#include "base/tick.h"

#include <atomic>

namespace vistrel::test {

// Drives both the tick counter and the date-time clock, so phases of
// seconds or minutes pass without sleeping. Installed for its lifetime.
class ManualClock {
public:
    explicit ManualClock(TDateTime start = EncodeDateTime({ 2026, 12, 20, 10, 0, 0, 0 }))
        : m_ticks(*this)
        , m_dates(*this)
        , m_start(start)
    {
        SetTickSource(&m_ticks);
        SetDateTimeSource(&m_dates);
    }
    ~ManualClock()
    {
        SetTickSource(nullptr);
        SetDateTimeSource(nullptr);
    }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void advance(uint32_t ms) { m_elapsed.fetch_add(ms); }
    uint32_t elapsed() const { return m_elapsed.load(); }

private:
    struct Ticks : TickSource {
        explicit Ticks(ManualClock& c)
            : clock(c)
        {
        }
        // Starts away from zero, as a machine's uptime does.
        uint32_t now() override { return 100000 + clock.m_elapsed.load(); }
        ManualClock& clock;
    };
    struct Dates : DateTimeSource {
        explicit Dates(ManualClock& c)
            : clock(c)
        {
        }
        TDateTime now() override { return clock.m_start + clock.m_elapsed.load() / 86400000.0; }
        ManualClock& clock;
    };

    Ticks m_ticks;
    Dates m_dates;
    TDateTime m_start;
    std::atomic<uint32_t> m_elapsed { 0 };
};

}
