/*
 * Hands out a limited number of places for streams, and takes one back from a stuck viewer when a
 * newcomer finds them all taken. An entry sits in m_entries while it counts against the limit and
 * in m_displaced once its place has gone to someone else. The iterator in its Slot survives that
 * move, and the Slot's destructor erases the entry.
 */
#include "web/live_viewer_slots.h"

#include <algorithm>

namespace vistrel {

LiveViewerSlots::LiveViewerSlots(int limit, std::chrono::milliseconds stuckAfter)
    : m_limit(std::max(limit, 1))
    , m_stuckAfter(stuckAfter)
{
}

std::shared_ptr<LiveViewerSlots::Slot> LiveViewerSlots::take(Cut cut)
{
    std::lock_guard lock(m_lock);
    if (static_cast<int>(m_entries.size()) >= m_limit) {
        const auto now = std::chrono::steady_clock::now();
        auto stuck = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->writing && now - it->writingSince >= m_stuckAfter
                && (stuck == m_entries.end() || it->writingSince < stuck->writingSince))
                stuck = it;
        }
        if (stuck == m_entries.end())
            return nullptr;
        // Runs with m_lock held, so the callback must not call into this object or drop a Slot:
        // the mutex is not recursive.
        if (stuck->cut)
            stuck->cut();
        // Its place is free now; its thread gives the entry back when its write fails.
        m_displaced.splice(m_displaced.end(), m_entries, stuck);
    }
    m_entries.push_back(Entry { std::move(cut), {}, false });
    return std::shared_ptr<Slot>(new Slot(*this, std::prev(m_entries.end())));
}

int LiveViewerSlots::count() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_entries.size());
}

void LiveViewerSlots::release(Entries::iterator entry)
{
    std::lock_guard lock(m_lock);
    // Erasing through the wrong list would spoil the list sizes and so the limit check in take().
    const bool displaced = std::any_of(
        m_displaced.begin(), m_displaced.end(), [&](const Entry& other) { return &other == &*entry; });
    (displaced ? m_displaced : m_entries).erase(entry);
}

void LiveViewerSlots::setWriting(Entries::iterator entry, bool writing)
{
    std::lock_guard lock(m_lock);
    entry->writing = writing;
    if (writing)
        entry->writingSince = std::chrono::steady_clock::now();
}

LiveViewerSlots::Slot::~Slot() { m_slots.release(m_entry); }

}
