#include "web/image_wait.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(AwaitImageSlot, AnswersAtOnceWhenTheSlotIsServedOrTheServerStops)
{
    struct Case {
        bool pending;
        bool stopping;
        bool served;
    };
    const Case cases[] = {
        { false, false, true },  // served before the wait began
        { true, true, false },   // the server is stopping
        { false, true, false },  // stopping wins: the reply is not sent
    };
    for (const Case& c : cases) {
        std::atomic<bool> pending { c.pending };
        std::atomic<bool> stopping { c.stopping };
        EXPECT_EQ(AwaitImageSlot(pending, Clock::now() + 60s, stopping), c.served) << c.pending << c.stopping;
    }
}

TEST(AwaitImageSlot, GivesUpAtTheDeadline)
{
    std::atomic<bool> pending { true };
    std::atomic<bool> stopping { false };
    const auto deadline = Clock::now() + 30ms;
    EXPECT_FALSE(AwaitImageSlot(pending, deadline, stopping));
    EXPECT_GE(Clock::now(), deadline);
}

// The camera clears the slot on its own thread; the waiter must come back
// then, not at its deadline a minute later.
TEST(AwaitImageSlot, TheCameraThatServesTheSlotWakesTheWaiter)
{
    for (const bool wake : { true, false }) {
        std::atomic<bool> pending { true };
        std::atomic<bool> stopping { false };
        std::promise<void> waiting;
        auto waiter = std::async(std::launch::async, [&] {
            waiting.set_value();
            return AwaitImageSlot(pending, Clock::now() + 60s, stopping);
        });
        waiting.get_future().wait();
        std::this_thread::sleep_for(5ms); // let it block
        pending = false;
        if (wake)
            ImageSlotServed(); // without the wake it still looks again before long
        ASSERT_EQ(waiter.wait_for(20s), std::future_status::ready) << wake;
        EXPECT_TRUE(waiter.get());
    }
}

TEST(AwaitImageSlot, AStoppingServerReleasesItsWaiters)
{
    std::atomic<bool> pending { true };
    std::atomic<bool> stopping { false };
    auto waiter = std::async(std::launch::async, [&] { return AwaitImageSlot(pending, Clock::now() + 60s, stopping); });
    stopping = true;
    WakeImageWaiters();
    ASSERT_EQ(waiter.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
    EXPECT_TRUE(pending.load()); // the camera may still serve it
}

}
}
