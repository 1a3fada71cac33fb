#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace vistrel {

// The places of long-lived streams (live views, film playback). A viewer
// that stopped taking bytes (a laptop asleep, a tab frozen, a link gone)
// keeps its place only until someone else needs it: when every place is
// taken, a newcomer gets the place of the viewer whose current write has
// waited longest, if that is the stuck time at least, and that viewer's
// connection is cut. Viewers that keep up are never displaced; the
// server's write deadline ends a stuck one that nobody displaced.
// One address (AddressGroup) holds at most its share of the places, so it
// cannot take every one; at its share a newcomer from it can only displace
// a stuck viewer of its own.
class LiveViewerSlots {
public:
    // Cuts a viewer's connection from another thread; returns at once.
    using Cut = std::function<void()>;

    class Slot;

    // perAddress 0: an address may hold every place.
    LiveViewerSlots(int limit, std::chrono::milliseconds stuckAfter, int perAddress = 0);
    LiveViewerSlots(const LiveViewerSlots&) = delete;
    LiveViewerSlots& operator=(const LiveViewerSlots&) = delete;

    // A place for a viewer from address (a client address as the server
    // gives it), or nullptr when every one it may take is held by a viewer
    // that reads.
    std::shared_ptr<Slot> take(Cut cut, const std::string& address = {});
    int count() const;
    int countOf(const std::string& address) const;

private:
    struct Entry {
        Cut cut;
        std::string group; // AddressGroup of the viewer's address
        // When the write in progress began; only while one is.
        std::chrono::steady_clock::time_point writingSince;
        bool writing { false };
    };
    using Entries = std::list<Entry>;

    void release(Entries::iterator entry);
    // The entry (of group, when one is given) whose write has waited longest,
    // if that is the stuck time at least; m_entries.end() otherwise.
    Entries::iterator longestStuck(const std::string* group);
    int countOfGroup(const std::string& group) const;
    void setWriting(Entries::iterator entry, bool writing);

    const int m_limit;
    const int m_perAddress;
    const std::chrono::milliseconds m_stuckAfter;
    // Written by the viewers' connection threads, all under m_lock.
    mutable std::mutex m_lock;
    Entries m_entries;
    // Entries cut off for a newcomer, gone from m_entries but still referenced by their Slot.
    Entries m_displaced;
};

// One viewer's place; given back when the last copy goes.
class LiveViewerSlots::Slot {
public:
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // Around every write to the viewer, so a stuck one can be told apart.
    void writing() { m_slots.setWriting(m_entry, true); }
    void written() { m_slots.setWriting(m_entry, false); }
    // The write, marked as in progress until it returns or throws.
    template <typename Write>
    bool whileWriting(Write&& write)
    {
        writing();
        struct Done {
            Slot& slot;
            ~Done() { slot.written(); }
        } done { *this };
        return write();
    }

private:
    friend class LiveViewerSlots;
    Slot(LiveViewerSlots& owner, Entries::iterator entry)
        : m_slots(owner)
        , m_entry(entry)
    {
    }
    LiveViewerSlots& m_slots;
    const Entries::iterator m_entry;
};

}
