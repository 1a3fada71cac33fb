#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vistrel {

// The thread a device delivers from, with the stop and pause handshakes the
// devices share. The body polls stopRequested() or sleeps in waitUntil /
// waitWhilePaused, which wake at once on a stop.
class CaptureThread {
public:
    using Clock = std::chrono::steady_clock;

    CaptureThread() = default;
    // A thread that destroys its own owner (from inside a frame) is let go
    // rather than joined with itself.
    ~CaptureThread();

    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;

    // Joins a thread that ended by itself before starting the new one.
    // False when the thread could not be created.
    bool start(std::function<void()> body);

    // Asks the body to end and waits for it, except on the thread itself
    // (a sink that stops its graph from inside a frame), which only asks.
    void stop();

    bool isRunning() const { return m_thread.joinable(); }
    bool isOwnThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    bool stopRequested() const;
    void setPaused(bool paused);
    bool paused() const;

    // Sleeps until the deadline; false when a stop came first.
    bool waitUntil(Clock::time_point deadline);
    // Blocks while paused and tells how long that was; false when a stop
    // came first.
    bool waitWhilePaused(Clock::duration* pausedFor = nullptr);

private:
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopRequested { false };
    bool m_paused { false };
};

}
