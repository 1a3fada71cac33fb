#pragma once

#include <cstdint>

namespace vistrel {

// When the grid detector's motion counts: looks that move at least a
// minimum number of cells must go on for a minimum time before the motion
// starts, so a blip (a look or two, a cell or two) never does. Real motion
// flickers from look to look (a slow walker moves few cells in 200 ms), so
// with a minimum time set a stretch survives pauses of up to kPauseMs, and
// so does the motion it started: it ends only after a longer pause. With
// none, every look of motion counts and the first quiet one ends it.
//
// Lives with its detector (the main thread).
class MotionSteadiness {
public:
    static constexpr uint32_t kPauseMs = 1000;

    // minCells below 1 counts as 1.
    void configure(int minCells, uint32_t minDurationMs);

    // A look in which movedCells cells moved, at now (ms); whether there is
    // motion after it.
    bool motionLook(int movedCells, uint32_t now);
    // A look without motion; whether the motion holds on over it.
    bool quietLook(uint32_t now);

    bool counted() const { return m_counted; }

private:
    void pause(uint32_t now);

    int m_minCells { 1 };
    uint32_t m_minDurationMs { 0 };
    bool m_inStretch { false };
    uint32_t m_stretchStart { 0 };
    uint32_t m_lastMoving { 0 };
    bool m_counted { false };
};

}
