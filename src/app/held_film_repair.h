#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vistrel {

// Repairs, once the disk has room, the films the start could not repair
// for want of it (HoldForRepair). Until then the clean-up keeps them. A
// thread of its own: a repair walks a whole film, too long for a camera's.
class HeldFilmRepair {
public:
    static constexpr auto kInterval = std::chrono::seconds(10);
    // A repair writes its indexes behind the frames: a few bytes per frame.
    static constexpr uint64_t kRoomToTry = 1u << 20;

    // repair returns true when the film needs nothing more (repaired, whole,
    // moved aside), false to try again later.
    HeldFilmRepair(std::string filmsFolder, std::function<bool(const std::string& path)> repair,
        std::chrono::milliseconds interval = kInterval);
    ~HeldFilmRepair();
    HeldFilmRepair(const HeldFilmRepair&) = delete;
    HeldFilmRepair& operator=(const HeldFilmRepair&) = delete;

    // The films held now are tried at once, without waiting for the interval.
    void tryNow();

private:
    void run();
    void tryHeldFilms();

    const std::string m_filmsFolder;
    const std::function<bool(const std::string&)> m_repair;
    const std::chrono::milliseconds m_interval;

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping { false }; // under m_lock, written by the destructor
    bool m_tryNow { false };   // under m_lock
    // The free space at the last try that failed; owned by the thread.
    uint64_t m_freeAtFailure { 0 };
    std::thread m_thread; // last: starts once the rest is ready
};

}
