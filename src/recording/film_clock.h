#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vistrel {

// When a frame was taken, as far as its source can tell, in seconds on the
// source's own clock. A stream that carries time stamps gives its own times;
// one that does not (HTTP MJPEG, JPEG snapshots) gives the steady times its
// frames arrived at, except for the burst a connection starts with, whose
// frames arrive together and have no time.
struct FrameTime {
    enum class Kind : uint8_t { None, Own, Arrival };
    Kind kind { Kind::None };
    double seconds { 0.0 };

    static FrameTime own(double seconds) { return { std::isfinite(seconds) ? Kind::Own : Kind::None, seconds }; }
    static FrameTime arrival(double seconds) { return { std::isfinite(seconds) ? Kind::Arrival : Kind::None, seconds }; }
    bool isKnown() const { return kind != Kind::None; }
};

// A film's true rate from the times its frames carry: the frames' own times
// when there are any, otherwise their arrival times. Frames without a time
// still count in the film; only the spans between timed frames measure it.
// Used by one writer on one thread.
class FilmClock {
public:
    void add(FrameTime time);
    // Frames per second × 1000; 0 while nothing measured it.
    uint32_t rate() const;
    // Whether any frame carried a time: the film is then timed by this clock.
    bool isTimed() const { return m_own.timed || m_arrival.timed; }

private:
    // One kind of time. Frames may come out of order (B-frames), so only
    // the newest time moves the span on; a jump of more than a few seconds
    // either way is a new clock (a reconnected source), not time that passed.
    struct Span {
        bool timed { false };
        double newest { 0.0 };
        double seconds { 0.0 };
        uint64_t intervals { 0 };

        void add(double time);
        uint32_t rate() const;
    };

    Span m_own;
    Span m_arrival;
};

}
