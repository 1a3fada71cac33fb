#include "recording/avi_durability.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace vistrel {

DurableFilm::DurableFilm(avi::UniqueFd fd, std::string folder)
    : m_fd(std::move(fd))
    , m_folder(std::move(folder))
{
}

AviDurability& AviDurability::instance()
{
    static AviDurability durability;
    return durability;
}

AviDurability::AviDurability(std::chrono::milliseconds interval)
    : m_interval(interval)
{
}

AviDurability::~AviDurability()
{
    {
        std::lock_guard lock(m_lock);
        // Set under the lock, so the thread cannot test the flag, miss the notification and sleep
        // out the interval.
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // The thread leaves without a pass of its own, so the last one runs here once it has ended.
    syncNow();
}

std::shared_ptr<DurableFilm> AviDurability::add(avi::UniqueFd fd, std::string folder)
{
    auto film = std::make_shared<DurableFilm>(std::move(fd), std::move(folder));
    m_films.with([&](Films& films) { films.open.push_back(film); });
    ensureStarted();
    return film;
}

void AviDurability::release(std::shared_ptr<DurableFilm> film)
{
    if (!film)
        return;
    m_films.with([&](Films& films) {
        std::erase(films.open, film);
        films.closing.push_back(std::move(film));
    });
    ensureStarted();
}

void AviDurability::ensureStarted()
{
    std::lock_guard lock(m_lock);
    if (m_thread.joinable() || m_stop)
        return;
    m_thread = std::thread([this] { run(); });
}

size_t AviDurability::openFilms() const
{
    return m_films.with([](const Films& films) { return films.open.size(); });
}

size_t AviDurability::closingFilms() const
{
    return m_films.with([](const Films& films) { return films.closing.size(); });
}

void AviDurability::run()
{
    std::unique_lock lock(m_lock);
    while (!m_stop) {
        m_wake.wait_for(lock, m_interval, [this] { return m_stop; });
        if (m_stop)
            break;
        // pass takes m_lock itself, and add and release must not wait for the disk.
        lock.unlock();
        pass();
        lock.lock();
    }
}

void AviDurability::syncNow() { pass(); }

void AviDurability::pass()
{
    std::lock_guard passLock(m_passLock);
    std::vector<std::shared_ptr<DurableFilm>> open;
    std::vector<std::shared_ptr<DurableFilm>> closing;
    m_films.with([&](Films& films) {
        open = films.open;
        closing.swap(films.closing);
    });
    for (const auto& film : open)
        syncFilm(*film);
    for (const auto& film : closing)
        syncFilm(*film);
    // The closing films' descriptors are closed here, when the last
    // reference goes, not on the thread that closed the film.
}

void AviDurability::syncFilm(DurableFilm& film)
{
    // The flag is cleared before the sync: a frame written meanwhile sets it again and is covered
    // by the next pass. Clearing it afterwards would lose that mark.
    if (!film.m_dirty.exchange(false, std::memory_order_acq_rel))
        return;
    ::fdatasync(film.fd());
    m_syncs.fetch_add(1, std::memory_order_relaxed);
    if (film.m_folderSynced)
        return;
    // A new film's directory entry must reach the disk too, once.
    avi::UniqueFd folder(::open(film.folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        ::fsync(folder.get());
    film.m_folderSynced = true;
}

}
