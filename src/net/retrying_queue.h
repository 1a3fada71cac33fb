#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vistrel {

// What one try of a delivery came to.
struct DeliveryOutcome {
    enum class Kind {
        Delivered,
        Again,   // worth another try after a pause
        Refused, // would fail the same way again
    };
    Kind kind { Kind::Again };
    std::string detail; // for the log when the item is given up

    static DeliveryOutcome delivered() { return { Kind::Delivered, {} }; }
    static DeliveryOutcome again(std::string detail) { return { Kind::Again, std::move(detail) }; }
    static DeliveryOutcome refused(std::string detail) { return { Kind::Refused, std::move(detail) }; }
};

// How hard a delivery tries. tryTimeout bounds one try; the deliverer
// applies it.
struct DeliveryLimits {
    int attempts { 4 };
    std::chrono::milliseconds firstPause { 1000 }; // doubled after each failed try
    std::chrono::milliseconds tryTimeout { 10000 };
    size_t queueLimit { 8 };
};

// Delivers items on a thread of its own: each tried a few times with a
// pause doubled after every failed try, every try bounded by the deliverer,
// so a receiver that hangs or fails costs the caller nothing. At most
// queueLimit items wait; a new one then drops the oldest. Destroying the
// queue ends a pause at once and asks a try in progress to end (stop()).
template <typename Item> class RetryingQueue {
public:
    using Limits = DeliveryLimits;
    struct Figures {
        uint64_t delivered { 0 };
        uint64_t failed { 0 };  // given up: refused, or every attempt failed
        uint64_t dropped { 0 }; // pushed out of a full queue
        uint64_t attempts { 0 };
    };
    // Both run on the queue's thread, never under the queue's lock.
    using Deliver = std::function<DeliveryOutcome(const Item&)>;
    using GaveUp = std::function<void(const Item&, const DeliveryOutcome& last)>;
    // Called by the destructor on its own thread, to cut a try short.
    using Cancel = std::function<void()>;

    RetryingQueue(Limits limits, Deliver deliver, GaveUp gaveUp, Cancel cancel = {})
        : m_limits(limits)
        , m_deliver(std::move(deliver))
        , m_gaveUp(std::move(gaveUp))
        , m_cancel(std::move(cancel))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~RetryingQueue()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_cancel)
            m_cancel();
        m_thread.join();
    }
    RetryingQueue(const RetryingQueue&) = delete;
    RetryingQueue& operator=(const RetryingQueue&) = delete;

    // Never waits for a delivery.
    void post(Item item)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.size() >= std::max<size_t>(m_limits.queueLimit, 1)) {
                m_queue.pop_front();
                ++m_figures.dropped;
            }
            m_queue.push_back(std::move(item));
        }
        m_changed.notify_all();
    }
    Figures figures() const
    {
        std::lock_guard lock(m_mutex);
        return m_figures;
    }
    // For a try's progress callback.
    bool isStopping() const
    {
        std::lock_guard lock(m_mutex);
        return m_stopping;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            Item item = std::move(m_queue.front());
            m_queue.pop_front();
            auto pause = m_limits.firstPause;
            DeliveryOutcome outcome;
            for (int attempt = 0; attempt < std::max(m_limits.attempts, 1); ++attempt) {
                if (attempt > 0) {
                    m_changed.wait_for(lock, pause, [&] { return m_stopping; });
                    pause *= 2;
                }
                if (m_stopping)
                    return;
                ++m_figures.attempts;
                lock.unlock();
                outcome = m_deliver(item);
                lock.lock();
                if (outcome.kind != DeliveryOutcome::Kind::Again)
                    break;
            }
            if (outcome.kind == DeliveryOutcome::Kind::Delivered) {
                ++m_figures.delivered;
                continue;
            }
            if (m_stopping)
                return;
            // Counted once it has been said, so a reader of the figures
            // finds the log line written.
            lock.unlock();
            if (m_gaveUp)
                m_gaveUp(item, outcome);
            lock.lock();
            ++m_figures.failed;
        }
    }

    const Limits m_limits;
    const Deliver m_deliver;
    const GaveUp m_gaveUp;
    const Cancel m_cancel;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    // Under m_mutex: post() adds, the queue's thread takes; the figures are
    // the thread's (dropped: post's).
    std::deque<Item> m_queue;
    Figures m_figures;
    bool m_stopping { false }; // under m_mutex
    std::thread m_thread;      // last: starts once the members above exist
};

}
