#include "camera/person_gate.h"

#include "motion/person_check.h"

namespace vistrel {

PersonGate::PersonGate() = default;
PersonGate::~PersonGate() = default;

PersonGate::Verdict PersonGate::motion(const Bitmap& look, bool motionStarts, bool wantPerson, uint32_t now)
{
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
        auto marked = std::make_shared<Bitmap>(*answer.picture);
        DrawPersonBoxes(*marked, answer.boxes);
        m_personPicture = std::move(marked);
        m_personSeen.store(true);
        m_sightings.fetch_add(1);
        m_raised = true;
        m_alarmKind.store("person");
        return { true, true };
    }
    return { true, false };
}

}
