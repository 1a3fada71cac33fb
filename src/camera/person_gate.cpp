#include "camera/person_gate.h"

#include "motion/person_check.h"

#include <algorithm>

namespace vistrel {

namespace {

std::shared_ptr<const Bitmap> Marked(const PersonCheck::Answer& answer)
{
    auto marked = std::make_shared<Bitmap>(*answer.picture);
    DrawPersonBoxes(*marked, answer.boxes);
    return marked;
}

}

PersonGate::PersonGate() = default;
PersonGate::~PersonGate() = default;

PersonGate::Verdict PersonGate::motion(const Bitmap& look, bool motionStarts, bool wantPerson, uint32_t now)
{
    m_lastSeen = now;
    if (m_sightingPending) {
        m_sightingPending = false;
        return { true, true };
    }
    if (motionStarts) {
        m_raised = false;
        m_looked = false;
        m_personPicture.reset();
        m_personSeen.store(false);
    }
    Verdict verdict;
    if (!wantPerson) {
        verdict = { true, !m_raised };
        m_raised = true;
        m_alarmKind.store("motion");
        return verdict;
    }
    if (!m_check)
        m_check = std::make_unique<PersonCheck>();
    if (!m_raised && !look.isEmpty() && (!m_looked || now - m_lastLook >= kLookIntervalMs)) {
        const uint64_t sequence = m_check->offer(look);
        if (!m_looked)
            m_firstSequence = sequence;
        m_looked = true;
        m_lastLook = now;
    }
    if (!m_raised) {
        const PersonCheck::Answer answer = m_check->latest();
        if (!m_looked || answer.sequence < m_firstSequence || !answer.person() || !answer.picture)
            return verdict;
        m_answered = std::max(m_answered, answer.sequence);
        raise(Marked(answer));
        return { true, true };
    }
    return { true, false };
}

PersonGate::QuietVerdict PersonGate::quiet(const Bitmap& look, uint32_t now)
{
    if (!m_check)
        m_check = std::make_unique<PersonCheck>();
    // The background model answers a still scene without searching it.
    if (!look.isEmpty() && (!m_looked || now - m_lastLook >= kLookIntervalMs)) {
        m_check->offer(look);
        m_looked = true;
        m_lastLook = now;
    }
    QuietVerdict verdict;
    const PersonCheck::Answer answer = m_check->latest();
    if (answer.sequence > m_answered) {
        m_answered = answer.sequence;
        if (answer.person() && answer.picture) {
            m_lastSeen = now;
            verdict.person = true;
            if (!m_raised) {
                raise(Marked(answer));
                m_sightingPending = true;
            }
        }
    }
    verdict.holds = now - m_lastSeen < kHoldMs;
    return verdict;
}

void PersonGate::raise(std::shared_ptr<const Bitmap> marked)
{
    m_personPicture = std::move(marked);
    m_personSeen.store(true);
    m_sightings.fetch_add(1);
    m_raised = true;
    m_alarmKind.store("person");
}
}
