#include "motion/motion_steadiness.h"

#include <algorithm>

namespace vistrel {

void MotionSteadiness::configure(int minCells, uint32_t minDurationMs)
{
    m_minCells = std::max(minCells, 1);
    m_minDurationMs = minDurationMs;
}

bool MotionSteadiness::motionLook(int movedCells, uint32_t now)
{
    if (m_counted) {
        m_lastMoving = now;
        return true;
    }
    if (movedCells < m_minCells) {
        pause(now);
        return false;
    }
    if (!m_inStretch) {
        m_inStretch = true;
        m_stretchStart = now;
    }
    m_lastMoving = now;
    m_counted = now - m_stretchStart >= m_minDurationMs;
    return m_counted;
}

bool MotionSteadiness::quietLook(uint32_t now)
{
    pause(now);
    return m_counted;
}

void MotionSteadiness::pause(uint32_t now)
{
    const bool shortPause = m_minDurationMs > 0 && now - m_lastMoving <= kPauseMs;
    if (!m_inStretch || shortPause)
        return;
    m_inStretch = false;
    m_counted = false;
}

}
