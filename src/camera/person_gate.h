#pragma once

#include "base/bitmap.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace vistrel {

class PersonCheck;

// A camera's alarms on a person: while the detector sees motion, a few looks
// a second go to the person check, and the alarms are raised once it has seen
// someone in this motion. Recording never waits for it. While the grid sees
// nothing it still looks, as the grid misses people who walk slowly: a
// person seen then is motion. Lives on the main thread with the motion
// events, except eventKind.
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
    void motionEnded()
    {
        m_raised = false;
        m_sightingPending = false;
    }

    struct QuietVerdict {
        bool person { false }; // a new sighting: motion starts or goes on
        bool holds { false };  // a motion under way is not over yet
    };
    // One tick on which the grid's motion does not count, for a camera whose
    // alarms wait for a person. A motion ends once neither the grid nor the
    // check has seen anything for kHoldMs.
    QuietVerdict quiet(const Bitmap& look, uint32_t now);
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
    static constexpr uint32_t kHoldMs = 2000;

private:
    // The person seen, in a picture with the boxes already drawn.
    void raise(std::shared_ptr<const Bitmap> marked);

    std::unique_ptr<PersonCheck> m_check;
    uint64_t m_firstSequence { 0 }; // the first look of the current motion
    uint32_t m_lastLook { 0 };
    bool m_looked { false };
    bool m_raised { false };
    // Raised by a quiet look before the motion's first tick came.
    bool m_sightingPending { false };
    uint64_t m_answered { 0 }; // the newest answer already taken
    uint32_t m_lastSeen { 0 }; // grid motion or a person, whichever was last
    std::shared_ptr<const Bitmap> m_personPicture;
    std::atomic<bool> m_personSeen { false };    // main thread writes, anyone reads
    std::atomic<const char*> m_alarmKind { "" }; // the same; points at a literal
    std::atomic<uint32_t> m_sightings { 0 };     // the same
};

}
