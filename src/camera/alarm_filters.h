#pragma once

#include "config/settings.h"
#include "motion/motion_steadiness.h"

#include <cstdint>
#include <string>

namespace vistrel {

class TMED;

// What keeps one camera's alarms meaningful: the detector watches the whole
// picture except the cells of either mask, a change of light is no alarm, and alarm
// e-mails keep the camera's interval. Lives on the main thread with the
// detection tick and the motion events.
class AlarmFilters {
public:
    // Before each look: whole frame, light-switch share, level and mask
    // (the cells' sensitivities only when mask or level changed).
    void configure(TMED& detector, const CameraSettings& settings);
    // After each look: a change of light is logged once however many looks
    // it lasts.
    void lookDone(const TMED& detector, int cameraNumber);
    // A look the detector called motion: whether it counts yet (see
    // MotionSteadiness); and one it did not: whether the motion holds on.
    bool motionCounts(const TMED& detector, uint32_t now);
    bool motionHolds(uint32_t now) { return m_steadiness.quietLook(now); }

    // The alarm's first e-mail is always due; later ones once intervalSeconds
    // passed since the last one (0: always).
    void alarmStarted() { m_firstMailPending = true; }
    bool isMailDue(uint32_t now, int intervalSeconds) const;
    void mailSent(uint32_t now);

private:
    MotionSteadiness m_steadiness;
    bool m_configured { false };
    std::string m_appliedMask;
    int m_appliedLevel { 0 };
    bool m_inLightChange { false };
    bool m_firstMailPending { true };
    uint32_t m_lastMail { 0 };
};

}
