#include "web/image_wait.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace vistrel {

namespace {

// One for the whole process: a served slot is rare (a request at most every
// frame per slot), and the few waiters each check only their own flag.
struct Waiters {
    std::mutex lock;
    std::condition_variable changed;
};

Waiters& waiters()
{
    static Waiters instance;
    return instance;
}

}

void ImageSlotServed()
{
    // Taking the lock orders this wake after a waiter's check of its flag,
    // so a slot cleared between the check and the wait is never missed.
    { std::lock_guard guard(waiters().lock); }
    waiters().changed.notify_all();
}

void WakeImageWaiters() { ImageSlotServed(); }

bool AwaitImageSlot(const std::atomic<bool>& pending, std::chrono::steady_clock::time_point deadline,
    const std::atomic<bool>& stopping)
{
    // A slot cleared by someone who forgot the wake is still seen, a little
    // late: the wait looks again every so often.
    constexpr auto kLookAgain = std::chrono::milliseconds(50);
    auto isOver = [&] { return !pending.load(std::memory_order_acquire) || stopping.load(); };
    std::unique_lock guard(waiters().lock);
    while (!isOver()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        waiters().changed.wait_until(guard, std::min(deadline, now + kLookAgain), isOver);
    }
    return !pending.load(std::memory_order_acquire) && !stopping.load();
}

}
