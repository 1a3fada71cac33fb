/*
 * Runs a device's delivery loop on its own thread and lets other threads stop or pause it. The two
 * flags are guarded by m_lock, and a change is announced through m_wake to a body asleep in one of
 * the waits. A body must leave once a wait returns false, because stop joins it.
 */
#include "platform/capture_thread.h"

#include <system_error>

namespace vistrel {

CaptureThread::~CaptureThread()
{
    stop();
    // Still joinable after stop only when this is the thread itself.
    if (m_thread.joinable())
        m_thread.detach();
}

bool CaptureThread::start(std::function<void()> body)
{
    if (m_thread.joinable()) {
        // Restarted from inside its own frame: the old thread is ending.
        if (isOwnThread())
            m_thread.detach();
        else
            m_thread.join();
    }
    // Held until m_thread is assigned; the new thread takes it first, so its
    // body never reads m_thread (isOwnThread) before it is set.
    std::unique_lock guard(m_lock);
    // The pause flag is left as it is, so setPaused(true) before start gives a thread that begins
    // paused.
    m_stopRequested = false;
    try {
        m_thread = std::thread([this, body = std::move(body)] {
            {
                std::lock_guard started(m_lock);
            }
            body();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CaptureThread::stop()
{
    {
        std::lock_guard guard(m_lock);
        m_stopRequested = true;
        // Cleared so that a pause does not carry over into the next start.
        m_paused = false;
    }
    m_wake.notify_all();
    if (!m_thread.joinable() || isOwnThread())
        return;
    m_thread.join();
}

bool CaptureThread::stopRequested() const
{
    std::lock_guard guard(m_lock);
    return m_stopRequested;
}

void CaptureThread::setPaused(bool paused)
{
    {
        std::lock_guard guard(m_lock);
        m_paused = paused;
    }
    m_wake.notify_all();
}

bool CaptureThread::paused() const
{
    std::lock_guard guard(m_lock);
    return m_paused;
}

bool CaptureThread::waitUntil(Clock::time_point deadline)
{
    std::unique_lock guard(m_lock);
    m_wake.wait_until(guard, deadline, [this] { return m_stopRequested; });
    return !m_stopRequested;
}

// The time reported lets a body move its schedule on by the length of the pause; it is written on
// a stop too, and is close to zero when nothing was paused.
bool CaptureThread::waitWhilePaused(Clock::duration* pausedFor)
{
    auto began = Clock::now();
    std::unique_lock guard(m_lock);
    m_wake.wait(guard, [this] { return m_stopRequested || !m_paused; });
    if (pausedFor)
        *pausedFor = Clock::now() - began;
    return !m_stopRequested;
}

}
