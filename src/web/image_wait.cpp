#include "web/image_wait.h"


namespace vistrel {

std::unique_ptr<ImageRequests::Wait> ImageRequests::ask(int index, const std::string& name)
{
    if (index < 0 || index >= kCameras)
        return nullptr;
    Camera& camera = m_cameras[static_cast<size_t>(index)];
    std::lock_guard guard(camera.lock);
    auto found = camera.entries.find(name);
    if (found == camera.entries.end()) {
        if (camera.entries.size() >= kMaxNames)
            return nullptr;
        found = camera.entries.emplace(name, std::make_shared<Entry>()).first;
    }
    Entry& entry = *found->second;
    ++entry.waiters;
    // A picture being made now is of a frame that is already here: it
    // answers this request as well, and nothing more is asked of the camera.
    if (!entry.making && !entry.wanted) {
        entry.wanted = true;
        camera.wanted.fetch_add(1, std::memory_order_release);
    }
    return std::unique_ptr<Wait>(new Wait(*this, index, name, found->second, entry.deliveries + 1));
}

bool ImageRequests::isWanted(int index) const
{
    if (index < 0 || index >= kCameras)
        return false;
    return m_cameras[static_cast<size_t>(index)].wanted.load(std::memory_order_acquire) > 0;
}

std::vector<std::string> ImageRequests::take(int index)
{
    std::vector<std::string> names;
    if (index < 0 || index >= kCameras)
        return names;
    Camera& camera = m_cameras[static_cast<size_t>(index)];
    std::lock_guard guard(camera.lock);
    for (auto& [name, entry] : camera.entries) {
        if (!entry->wanted)
            continue;
        entry->wanted = false;
        entry->making = true;
        names.push_back(name);
    }
    camera.wanted.store(0, std::memory_order_release);
    return names;
}

void ImageRequests::deliver(int index, const std::string& name, Picture picture)
{
    if (index < 0 || index >= kCameras)
        return;
    Camera& camera = m_cameras[static_cast<size_t>(index)];
    {
        std::lock_guard guard(camera.lock);
        const auto found = camera.entries.find(name);
        if (found == camera.entries.end())
            return;
        Entry& entry = *found->second;
        entry.making = false;
        ++entry.deliveries;
        entry.picture = std::move(picture);
        // Its requests hold the entry (and the picture) themselves.
        if (entry.waiters == 0 && !entry.wanted)
            camera.entries.erase(found);
    }
    camera.delivered.notify_all();
}

int ImageRequests::waiters(int index) const
{
    if (index < 0 || index >= kCameras)
        return 0;
    const Camera& camera = m_cameras[static_cast<size_t>(index)];
    std::lock_guard guard(camera.lock);
    int count = 0;
    for (const auto& [name, entry] : camera.entries)
        count += entry->waiters;
    return count;
}

void ImageRequests::wakeAll()
{
    for (Camera& camera : m_cameras) {
        // Taking the lock orders the wake after a waiter's look at its stop
        // flag, so a waiter about to block is not missed.
        { std::lock_guard guard(camera.lock); }
        camera.delivered.notify_all();
    }
}

void ImageRequests::leave(int index, const std::string& name, const std::shared_ptr<Entry>& entry)
{
    Camera& camera = m_cameras[static_cast<size_t>(index)];
    std::lock_guard guard(camera.lock);
    if (--entry->waiters > 0)
        return;
    // Nobody waits any more: the camera need not make it.
    if (entry->wanted) {
        entry->wanted = false;
        camera.wanted.fetch_sub(1, std::memory_order_release);
    }
    if (entry->making)
        return; // deliver() lets it go
    const auto found = camera.entries.find(name);
    if (found != camera.entries.end() && found->second == entry)
        camera.entries.erase(found);
}

ImageRequests::Wait::~Wait() { m_owner.leave(m_index, m_name, m_entry); }

std::optional<ImageRequests::Picture> ImageRequests::Wait::await(
    std::chrono::steady_clock::time_point deadline, const std::atomic<bool>& stopping)
{
    Camera& camera = m_owner.m_cameras[static_cast<size_t>(m_index)];
    std::unique_lock guard(camera.lock);
    const bool answered = camera.delivered.wait_until(
        guard, deadline, [&] { return m_entry->deliveries >= m_delivery || stopping.load(); });
    if (!answered || stopping.load())
        return std::nullopt;
    return m_entry->picture;
}

}
