#include "streamserver/pending_places.h"

#include <algorithm>

namespace vistrel {

PendingPlaces::PendingPlaces(Limits limits)
    : m_limits(limits)
{
    // A stranger always has at least one place to take or free.
    m_limits.capacity = std::max<size_t>(m_limits.capacity, 1);
    m_limits.reserve = std::min(m_limits.reserve, m_limits.capacity - 1);
    m_limits.perAddress = std::max<size_t>(m_limits.perAddress, 1);
}

std::optional<uint64_t> PendingPlaces::admit(uint64_t id, const std::string& addressGroup, Kind kind)
{
    std::optional<uint64_t> victim;
    const auto sameGroup = m_perGroup.find(addressGroup);
    if (sameGroup != m_perGroup.end() && sameGroup->second >= m_limits.perAddress) {
        // An address crowds out only itself, its waiting strangers first. A
        // newcomer that replaces a known place keeps it known, so the
        // strangers' share never grows this way.
        victim = oldestOf(addressGroup, m_strangers);
        if (!victim) {
            victim = oldestOf(addressGroup, m_known);
            kind = Kind::Known;
        }
        if (victim)
            remove(*victim);
    } else if (kind == Kind::Stranger && m_strangers.size() >= m_limits.capacity - m_limits.reserve) {
        victim = takeOldest(m_strangers);
    } else if (size() >= m_limits.capacity) {
        // Full while strangers are within their share: known addresses hold
        // more than the reserve, so the oldest of all may go, but a known
        // newcomer takes a stranger's place first.
        const bool strangerFirst = kind == Kind::Known || m_known.empty()
            || (!m_strangers.empty() && m_strangers.front().id < m_known.front().id);
        victim = takeOldest(strangerFirst && !m_strangers.empty() ? m_strangers : m_known);
    }

    Queue& queue = kind == Kind::Known ? m_known : m_strangers;
    queue.push_back(Entry { id, addressGroup });
    m_where[id] = { &queue, std::prev(queue.end()) };
    ++m_perGroup[addressGroup];
    return victim;
}

void PendingPlaces::release(uint64_t id) { remove(id); }

std::optional<uint64_t> PendingPlaces::oldestOf(const std::string& group, const Queue& queue)
{
    const auto found = std::find_if(queue.begin(), queue.end(), [&](const Entry& entry) { return entry.group == group; });
    if (found == queue.end())
        return std::nullopt;
    return found->id;
}

uint64_t PendingPlaces::takeOldest(Queue& queue)
{
    const uint64_t id = queue.front().id;
    remove(id);
    return id;
}

void PendingPlaces::remove(uint64_t id)
{
    const auto where = m_where.find(id);
    if (where == m_where.end())
        return;
    auto [queue, entry] = where->second;
    const auto group = m_perGroup.find(entry->group);
    if (group != m_perGroup.end() && --group->second == 0)
        m_perGroup.erase(group);
    queue->erase(entry);
    m_where.erase(where);
}

}
