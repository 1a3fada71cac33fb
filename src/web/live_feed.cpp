/*
 * Shares each camera's frames among its viewers, encoding a frame once per picture size instead of
 * once per viewer. offerFrame() leaves the newest frame in the camera's input slot; that camera's
 * encoder thread takes it, makes a JPEG for each subscribed size and publishes it; next() and
 * nextOfAny() wait for a picture newer than the viewer's last. The input slot is under the
 * camera's inputLock, the published pictures and the viewers per size under m_outputLock. A
 * Subscription calls back into the feed when destroyed, so it must go before the feed does.
 */
#include "web/live_feed.h"

#include "base/tick.h"
#include "images/jpeg_writer.h"
#include "images/scaling.h"

#include <utility>

namespace vistrel {

LiveFeed::~LiveFeed() { stop(); }

bool LiveFeed::isWatched(int index) const
{
    if (index < 0 || index >= kCameras)
        return false;
    return m_cameras[static_cast<size_t>(index)].viewers.load(std::memory_order_relaxed) > 0;
}

void LiveFeed::offerFrame(int index, const Bitmap& frame, bool motion)
{
    // Without viewers a frame costs one atomic read and no copy. The count is read without a lock,
    // so a frame may be missed just as a viewer arrives.
    if (!isWatched(index) || frame.isEmpty())
        return;
    Camera& camera = m_cameras[static_cast<size_t>(index)];
    {
        std::lock_guard lock(camera.inputLock);
        camera.pending.copyFrom(frame);
        ++camera.pendingSequence;
        camera.pendingTick = TickCount();
        camera.pendingMotion = motion;
    }
    camera.inputReady.notify_one();
}

std::unique_ptr<LiveFeed::Subscription> LiveFeed::subscribe(int index, LiveSize size)
{
    if (index < 0 || index >= kCameras || m_stopping)
        return nullptr;
    Camera& camera = m_cameras[static_cast<size_t>(index)];
    std::lock_guard lock(m_outputLock);
    // Checked again under the lock that stop() holds to set it, so no encoder starts once stop()
    // goes on to join them.
    if (m_stopping)
        return nullptr;
    // Started by the first viewer and kept until stop(); without new frames it sleeps.
    if (!camera.encoder.joinable())
        camera.encoder = std::thread([this, &camera] { encodeLoop(camera); });
    ++camera.sizeViewers[size];
    camera.viewers.fetch_add(1);
    return std::unique_ptr<Subscription>(new Subscription(*this, index, size));
}

LiveFeed::Subscription::~Subscription() { m_feed.unsubscribe(*this); }

void LiveFeed::unsubscribe(const Subscription& subscription)
{
    Camera& camera = m_cameras[static_cast<size_t>(subscription.index())];
    std::lock_guard lock(m_outputLock);
    camera.viewers.fetch_sub(1);
    const auto it = camera.sizeViewers.find(subscription.size());
    if (it != camera.sizeViewers.end() && --it->second == 0) {
        camera.sizeViewers.erase(it);
        // A stale picture must not greet the next viewer of this size.
        camera.newest.erase(subscription.size());
    }
}

std::shared_ptr<const LiveJpeg> LiveFeed::newerLocked(const Subscription& subscription, uint64_t after) const
{
    const Camera& camera = m_cameras[static_cast<size_t>(subscription.index())];
    const auto it = camera.newest.find(subscription.size());
    // With frame 7 published, a viewer that has 6 gets it and one that has 7 gets nothing.
    if (it == camera.newest.end() || !it->second || it->second->sequence <= after)
        return nullptr;
    return it->second;
}

std::shared_ptr<const LiveJpeg> LiveFeed::next(
    const Subscription& subscription, uint64_t after, std::chrono::milliseconds timeout)
{
    std::shared_ptr<const LiveJpeg> picture;
    std::unique_lock lock(m_outputLock);
    // A published frame wakes the waiters of all cameras, so this check, run under the lock,
    // decides whether the wait is over.
    m_published.wait_for(lock, timeout, [&] {
        if (m_stopping)
            return true;
        picture = newerLocked(subscription, after);
        return picture != nullptr;
    });
    return m_stopping ? nullptr : picture;
}

std::vector<std::shared_ptr<const LiveJpeg>> LiveFeed::nextOfAny(
    const std::vector<const Subscription*>& subscriptions, const std::vector<uint64_t>& after,
    std::chrono::milliseconds timeout)
{
    std::vector<std::shared_ptr<const LiveJpeg>> pictures(subscriptions.size());
    std::unique_lock lock(m_outputLock);
    const bool found = m_published.wait_for(lock, timeout, [&] {
        if (m_stopping)
            return true;
        bool any = false;
        for (size_t i = 0; i < subscriptions.size(); ++i) {
            // Places match the subscriptions: one without news stays null, and a missing number
            // counts as 0.
            pictures[i] = newerLocked(*subscriptions[i], i < after.size() ? after[i] : 0);
            any = any || pictures[i];
        }
        return any;
    });
    if (!found || m_stopping)
        return {};
    return pictures;
}

void LiveFeed::stop()
{
    {
        std::lock_guard lock(m_outputLock);
        m_stopping = true;
    }
    m_published.notify_all();
    for (Camera& camera : m_cameras) {
        {
            // The encoder checks m_stopping under this lock. Taking it once after the flag is set
            // keeps the wake from falling between that check and the wait, which would leave
            // join() hanging.
            std::lock_guard lock(camera.inputLock);
        }
        camera.inputReady.notify_all();
    }
    // Joined without m_outputLock, which an encoder may still need to finish its round.
    for (Camera& camera : m_cameras)
        if (camera.encoder.joinable())
            camera.encoder.join();
}

uint64_t LiveFeed::framesOffered(int index) const
{
    const Camera& camera = m_cameras[static_cast<size_t>(index)];
    std::lock_guard lock(camera.inputLock);
    return camera.pendingSequence;
}

uint64_t LiveFeed::framesEncoded(int index) const
{
    return m_cameras[static_cast<size_t>(index)].encoded.load();
}

void LiveFeed::encodeLoop(Camera& camera)
{
    Bitmap work;
    Bitmap scaled;
    std::vector<LiveSize> sizes;
    for (;;) {
        uint64_t sequence = 0;
        uint32_t tick = 0;
        bool motion = false;
        {
            // Held only to swap the buffers, so offerFrame() does not wait for scaling or
            // encoding.
            std::unique_lock lock(camera.inputLock);
            camera.inputReady.wait(
                lock, [&] { return m_stopping.load() || camera.pendingSequence != camera.takenSequence; });
            if (m_stopping)
                return;
            // Frames offered meanwhile are skipped: only the newest is encoded.
            std::swap(camera.pending, work);
            sequence = camera.pendingSequence;
            // If 6 and 7 are offered while 5 is encoded, the next round takes 7.
            camera.takenSequence = sequence;
            tick = camera.pendingTick;
            motion = camera.pendingMotion;
        }
        sizes.clear();
        {
            // The sizes are copied so that the lock is free during the slow work.
            std::lock_guard lock(m_outputLock);
            for (const auto& [size, count] : camera.sizeViewers)
                sizes.push_back(size);
        }
        for (const LiveSize& size : sizes) {
            const bool own = size.width == 0 || (size.width == work.width() && size.height == work.height());
            if (!own && ScaleBitmap(work, scaled, size.width, Bitmap::Format::Bgr24, size.height) != 0)
                continue;
            // A new object each time, as viewers may still hold the previous one.
            auto picture = std::make_shared<LiveJpeg>();
            picture->sequence = sequence;
            picture->capturedTick = tick;
            picture->motion = motion;
            if (EncodeJpeg(own ? work : scaled, kQuality, picture->bytes) != 0)
                continue;
            // The frame's number lets a client tell the frames it missed.
            picture->part = std::string("--") + kBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: "
                + std::to_string(picture->bytes.size()) + "\r\nX-Frame: " + std::to_string(sequence) + "\r\n\r\n";
            picture->part.append(picture->bytes.begin(), picture->bytes.end());
            // Ends the body before the next boundary line; Content-Length leaves these two bytes
            // out.
            picture->part += "\r\n";
            std::lock_guard lock(m_outputLock);
            // A size whose last viewer left meanwhile gets no picture.
            if (camera.sizeViewers.contains(size))
                camera.newest[size] = std::move(picture);
        }
        camera.encoded.fetch_add(1);
        m_published.notify_all();
    }
}

}
