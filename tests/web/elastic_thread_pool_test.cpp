#include "web/front_door.h"

#include "support/await.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using test::AwaitTrue;

// Tasks that each hold their thread until released.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    int running { 0 };
    int passed { 0 };
    bool open { false };

    void pass()
    {
        std::unique_lock guard(lock);
        ++running;
        changed.notify_all();
        changed.wait(guard, [this] { return open; });
        --running;
        ++passed;
    }
    void release()
    {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
    int count()
    {
        std::lock_guard guard(lock);
        return running;
    }
    int passedCount()
    {
        std::lock_guard guard(lock);
        return passed;
    }
};

TEST(ElasticThreadPoolTest, ThreadsGrowToTheBoundAndGoOnceIdle)
{
    ElasticThreadPool pool(4, 50ms);
    Gate gate;
    for (int i = 0; i < 6; ++i)
        pool.enqueue([&] { gate.pass(); });
    ASSERT_TRUE(AwaitTrue([&] { return gate.count() == 4; }));
    EXPECT_EQ(pool.threadCount(), 4u);
    gate.release();
    // The two that waited for a thread ran too, then every thread went.
    EXPECT_TRUE(AwaitTrue([&] { return gate.passedCount() == 6; }));
    EXPECT_TRUE(AwaitTrue([&] { return pool.threadCount() == 0; }));
    // A new burst gets its threads again.
    std::atomic<int> done { 0 };
    for (int i = 0; i < 3; ++i)
        pool.enqueue([&] { ++done; });
    EXPECT_TRUE(AwaitTrue([&] { return done == 3; }));
    pool.shutdown();
    EXPECT_EQ(pool.threadCount(), 0u);
}

}
}
