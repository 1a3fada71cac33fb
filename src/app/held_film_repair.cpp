#include "app/held_film_repair.h"

#include "images/disk_cleanup.h"

#include <vector>

namespace vistrel {

HeldFilmRepair::HeldFilmRepair(
    std::string filmsFolder, std::function<bool(const std::string& path)> repair, std::chrono::milliseconds interval)
    : m_filmsFolder(std::move(filmsFolder))
    , m_repair(std::move(repair))
    , m_interval(interval)
    , m_thread([this] { run(); })
{
}

HeldFilmRepair::~HeldFilmRepair()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void HeldFilmRepair::tryNow()
{
    {
        std::lock_guard lock(m_lock);
        m_tryNow = true;
    }
    m_wake.notify_all();
}

void HeldFilmRepair::run()
{
    std::unique_lock lock(m_lock);
    while (!m_stopping) {
        m_wake.wait_for(lock, m_interval, [this] { return m_stopping || m_tryNow; });
        if (m_stopping)
            return;
        const bool asked = m_tryNow;
        m_tryNow = false;
        lock.unlock();
        if (asked)
            m_freeAtFailure = 0;
        tryHeldFilms();
        lock.lock();
    }
}

void HeldFilmRepair::tryHeldFilms()
{
    const std::vector<std::string> held = FilmsHeldForRepair();
    if (held.empty())
        return;
    const std::optional<uint64_t> free = DiskFreeBytes(m_filmsFolder);
    // The same full disk as at the last failure fails the same way.
    if (!free || *free < kRoomToTry || (m_freeAtFailure != 0 && *free <= m_freeAtFailure))
        return;
    bool failed = false;
    for (const std::string& path : held) {
        if (m_repair(path))
            ReleaseHeldFilm(path);
        else
            failed = true;
    }
    m_freeAtFailure = failed ? DiskFreeBytes(m_filmsFolder).value_or(*free) : 0;
}

}
