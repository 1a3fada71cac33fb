#pragma once

#include "base/guarded.h"
#include "recording/avi_io.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vistrel {

// One open film as the durability thread sees it. The writer marks it after
// every frame; the thread syncs it only when something was written since.
class DurableFilm {
public:
    DurableFilm(avi::UniqueFd fd, std::string folder);

    int fd() const { return m_fd.get(); }
    const std::string& folder() const { return m_folder; }
    void markWritten() { m_dirty.store(true, std::memory_order_release); }

private:
    friend class AviDurability;

    avi::UniqueFd m_fd;
    std::string m_folder;
    std::atomic<bool> m_dirty { true };
    bool m_folderSynced { false }; // touched by the syncing side only
};

// Makes the data of every open film durable about once a second, away from
// the capture threads: they only write(2), this thread calls fdatasync. So
// after a power cut a film holds its frames up to about the last second,
// and no frame waits for the disk on the capture thread.
//
// A film handed back with release() gets its last sync here too and its
// descriptor is closed by this thread, so closing a film never waits for the
// disk either.
class AviDurability {
public:
    // The station's instance, started on first use.
    static AviDurability& instance();

    explicit AviDurability(std::chrono::milliseconds interval = std::chrono::milliseconds(1000));
    // Stops the thread after a last pass over every film.
    ~AviDurability();
    AviDurability(const AviDurability&) = delete;
    AviDurability& operator=(const AviDurability&) = delete;

    // Takes over the film's descriptor; the caller writes through film->fd().
    std::shared_ptr<DurableFilm> add(avi::UniqueFd fd, std::string folder);
    // The film is complete: one more sync, then the descriptor is closed.
    void release(std::shared_ptr<DurableFilm> film);

    // One pass right now on the calling thread (shutdown, tests).
    void syncNow();

    size_t openFilms() const;
    // Films still waiting for their last sync after release().
    size_t closingFilms() const;
    // fdatasync calls made so far.
    uint64_t syncCount() const { return m_syncs.load(std::memory_order_relaxed); }

private:
    void run();
    void pass();
    void syncFilm(DurableFilm& film);
    void ensureStarted();

    struct Films {
        std::vector<std::shared_ptr<DurableFilm>> open;
        std::vector<std::shared_ptr<DurableFilm>> closing;
    };

    const std::chrono::milliseconds m_interval;
    // Added to and released by the writers' threads; taken by each pass.
    Guarded<Films> m_films;
    // Guards the thread's start and stop: m_thread and m_stop.
    std::mutex m_lock;
    std::condition_variable m_wake;
    // One pass at a time, so a film is never synced twice at once.
    std::mutex m_passLock;
    std::thread m_thread;
    bool m_stop { false };
    std::atomic<uint64_t> m_syncs { 0 };
};

}
