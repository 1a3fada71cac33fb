#include "web/live_viewer_slots.h"

#include "base/address_group.h"

#include <algorithm>

namespace vistrel {

LiveViewerSlots::LiveViewerSlots(int limit, std::chrono::milliseconds stuckAfter, int perAddress)
    : m_limit(std::max(limit, 1))
    , m_perAddress(perAddress > 0 ? std::min(perAddress, m_limit) : m_limit)
    , m_stuckAfter(stuckAfter)
{
}

std::shared_ptr<LiveViewerSlots::Slot> LiveViewerSlots::take(Cut cut, const std::string& address)
{
    const std::string group = AddressGroup(address);
    std::lock_guard lock(m_lock);
    const bool atShare = countOfGroup(group) >= m_perAddress;
    if (atShare || static_cast<int>(m_entries.size()) >= m_limit) {
        const auto stuck = longestStuck(atShare ? &group : nullptr);
        if (stuck == m_entries.end())
            return nullptr;
        if (stuck->cut)
            stuck->cut();
        // Its place is free now; its thread gives the entry back when its write fails.
        m_displaced.splice(m_displaced.end(), m_entries, stuck);
    }
    m_entries.push_back(Entry { std::move(cut), group, {}, false });
    return std::shared_ptr<Slot>(new Slot(*this, std::prev(m_entries.end())));
}

LiveViewerSlots::Entries::iterator LiveViewerSlots::longestStuck(const std::string* group)
{
    const auto now = std::chrono::steady_clock::now();
    auto stuck = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (group && it->group != *group)
            continue;
        if (it->writing && now - it->writingSince >= m_stuckAfter
            && (stuck == m_entries.end() || it->writingSince < stuck->writingSince))
            stuck = it;
    }
    return stuck;
}

int LiveViewerSlots::countOfGroup(const std::string& group) const
{
    return static_cast<int>(
        std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) { return entry.group == group; }));
}

int LiveViewerSlots::count() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_entries.size());
}

int LiveViewerSlots::countOf(const std::string& address) const
{
    std::lock_guard lock(m_lock);
    return countOfGroup(AddressGroup(address));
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
