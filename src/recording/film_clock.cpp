#include "recording/film_clock.h"

namespace vistrel {

namespace {

// Longer than any gap a live source leaves between two frames it keeps.
constexpr double kLongestGapSeconds = 5.0;
// Faster than any camera: a rate above it is a measuring fault.
constexpr double kFastestFps = 240.0;

}

void FilmClock::add(FrameTime time)
{
    switch (time.kind) {
    case FrameTime::Kind::None:
        return;
    case FrameTime::Kind::Own:
        m_own.add(time.seconds);
        return;
    case FrameTime::Kind::Arrival:
        m_arrival.add(time.seconds);
        return;
    }
}

uint32_t FilmClock::rate() const
{
    if (const uint32_t own = m_own.rate(); own != 0)
        return own;
    return m_arrival.rate();
}

void FilmClock::Span::add(double time)
{
    if (!timed) {
        timed = true;
        newest = time;
        return;
    }
    const double step = time - newest;
    if (step > kLongestGapSeconds || step < -kLongestGapSeconds) {
        newest = time;
        return;
    }
    if (step > 0.0) {
        seconds += step;
        newest = time;
    }
    ++intervals;
}

uint32_t FilmClock::Span::rate() const
{
    if (intervals == 0 || seconds <= 0.0)
        return 0;
    const double fps = static_cast<double>(intervals) / seconds;
    if (fps > kFastestFps)
        return 0;
    return static_cast<uint32_t>(std::lround(fps * 1000.0));
}

}
