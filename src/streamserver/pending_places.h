#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>

namespace vistrel {

// The places for connections that have not logged in yet. A full table
// never turns a newcomer away: the oldest connection of the same kind makes
// way for it. Addresses that logged in before ("known") keep a reserve of
// places a stranger can never take, and one address never holds more than
// its own share. Pure bookkeeping, one thread.
class PendingPlaces {
public:
    struct Limits {
        size_t capacity { 1024 };
        // Of the capacity, the places only known addresses may take.
        size_t reserve { 64 };
        size_t perAddress { 4 };
    };
    enum class Kind { Stranger, Known };

    explicit PendingPlaces(Limits limits);

    // Takes a place for id; returns the connection that must make way for
    // it, if one must (already removed from the table).
    std::optional<uint64_t> admit(uint64_t id, const std::string& addressGroup, Kind kind);
    // The connection left the table (logged in, closed, evicted); unknown ids are ignored.
    void release(uint64_t id);

    size_t size() const { return m_strangers.size() + m_known.size(); }
    size_t addressCount() const { return m_perGroup.size(); }
    const Limits& limits() const { return m_limits; }

private:
    struct Entry {
        uint64_t id;
        std::string group;
    };
    using Queue = std::list<Entry>;

    static std::optional<uint64_t> oldestOf(const std::string& group, const Queue& queue);
    uint64_t takeOldest(Queue& queue);
    void remove(uint64_t id);

    Limits m_limits;
    // Oldest first; ids rise with arrival, so the front is the oldest.
    Queue m_strangers;
    Queue m_known;
    std::map<std::string, size_t> m_perGroup;
    std::map<uint64_t, std::pair<Queue*, Queue::iterator>> m_where;
};

}
