#pragma once

#include "base/bitmap.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace vistrel {

class PersonCheck;

// A camera's alarms on a person: while the detector sees motion, a few looks
// a second go to the person check, and the alarms are raised once it has seen
// someone in this motion. Recording never waits for it. Lives on the main
// thread with the motion events, except eventKind.
class PersonGate {
public:
    struct Verdict {
        bool alarm { false };      // raise the alarms of this tick
        bool firstAlarm { false }; // the first raised in this motion
    };

    PersonGate();
    ~PersonGate();

    // One tick of motion; look is the picture the detector saw. wantPerson
    // false: every tick alarms, as motion alone always did.
    Verdict motion(const Bitmap& look, bool motionStarts, bool wantPerson, uint32_t now);
    void motionEnded() { m_raised = false; }
    // Whether the alarms of the current motion were raised.
    bool raised() const { return m_raised; }

    // The picture in which the person was seen, with the boxes drawn; null
    // when this motion alarmed on motion alone.
    std::shared_ptr<const Bitmap> personPicture() const { return m_personPicture; }
    // "person" when a person was seen in the newest motion, else "motion";
    // read by the capture thread when it closes an event film.
    const char* eventKind() const { return m_personSeen.load() ? "person" : "motion"; }
    // One more each time a motion first shows a person; the capture thread
    // compares it with what it read last to mark the film it writes.
    uint32_t personSightings() const { return m_sightings.load(); }
    // What the newest raised alarm was for; "" before the first. Any thread.
    const char* lastAlarmKind() const { return m_alarmKind.load(); }

    // Made when first wanted; null until then.
    PersonCheck* check() { return m_check.get(); }

    // Between two looks at one motion: three a second.
    static constexpr uint32_t kLookIntervalMs = 333;

private:
    std::unique_ptr<PersonCheck> m_check;
    uint64_t m_firstSequence { 0 }; // the first look of the current motion
    uint32_t m_lastLook { 0 };
    bool m_looked { false };
    bool m_raised { false };
    std::shared_ptr<const Bitmap> m_personPicture;
    std::atomic<bool> m_personSeen { false }; // main thread writes, anyone reads
    std::atomic<const char*> m_alarmKind { "" }; // the same; points at a literal
    std::atomic<uint32_t> m_sightings { 0 };     // the same
};

}
