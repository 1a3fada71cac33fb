/*
 * Checks the two waits for a flag to become false, one that processes Qt events meanwhile and one
 * that blocks, and the Delay that only lets time pass. Time comes from a fake tick counter that
 * moves on each time it is read, so a 15 s time-out passes without real waiting. A wait returns
 * true when the flag clears; when it gives up it returns false and logs its name and time-out.
 * Events are posted to the test's own thread, where they run only if something processes them.
 */
#include "base/waits.h"

#include "base/log.h"
#include "fake_clocks.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace vistrel {
namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Waits against a tick counter that jumps a second per reading, with a
// fixed date for the log line.
class WaitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_logPath = m_dir.filePath("Vistrel.log").toStdString();
        SetLogFile(m_logPath);
    }

    void TearDown() override
    {
        SetLogFile("");
    }

    std::string log() const { return ReadFile(m_logPath); }

    // Queues a call on this thread's event loop: it runs only when someone
    // processes events.
    static void post(std::function<void()> call)
    {
        // Queued even though the caller is on the same thread; a direct call would run at once and
        // prove nothing about the wait.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
    }

    QTemporaryDir m_dir;
    std::string m_logPath;
    // Member order matters: each fake must be built before the scoped object that installs it and
    // destroyed after it.
    test::SteppingTicks m_ticks { 0, 1000 };
    test::ScopedTicks m_scopedTicks { m_ticks };
    test::FixedDateTime m_clock { EncodeDateTime({ 2024, 3, 5, 13, 7, 9, 0 }) };
    test::ScopedDateTime m_scopedClock { m_clock };
};

// The posted event stands as proof: had either wait processed events, eventRan would be true
// before the explicit call.
TEST_F(WaitsTest, FlagAlreadyFalseReturnsAtOnceWithoutEventsOrLog)
{
    std::atomic<bool> flag { false };
    bool eventRan = false;
    post([&] { eventRan = true; });

    EXPECT_TRUE(OczekujNaFalse(flag, 15000));
    EXPECT_TRUE(OczekujNaFalseBlock(flag, 15000));
    EXPECT_FALSE(eventRan);
    EXPECT_EQ(log(), "");

    // Also runs the event while eventRan still exists; left in the queue, it would write to a dead
    // local in a later test.
    QCoreApplication::processEvents();
    EXPECT_TRUE(eventRan);
}

TEST_F(WaitsTest, TimeOutLogsTheWaitAndItsTime)
{
    std::atomic<bool> flag { true };
    EXPECT_FALSE(OczekujNaFalse(flag, 15000));
    EXPECT_EQ(log(), "2024-03-05 13:07:09 OczekujNaFalse - 15000ms\r\n");
}

TEST_F(WaitsTest, BlockingTimeOutNamesTheBlockingWait)
{
    std::atomic<bool> flag { true };
    EXPECT_FALSE(OczekujNaFalseBlock(flag, 15000));
    EXPECT_EQ(log(), "2024-03-05 13:07:09 OczekujNaFalseBlock - 15000ms\r\n");
}

// The blocking wait goes first and must time out with the event still queued. The second wait then
// runs that same event and succeeds, so the log holds a single line.
TEST_F(WaitsTest, FlagClearedByAnEventEndsOnlyTheWaitThatProcessesEvents)
{
    std::atomic<bool> flag { true };
    post([&] { flag = false; });
    EXPECT_FALSE(OczekujNaFalseBlock(flag, 5000));
    EXPECT_TRUE(flag.load());

    EXPECT_TRUE(OczekujNaFalse(flag, 5000));
    EXPECT_EQ(log(), "2024-03-05 13:07:09 OczekujNaFalseBlock - 5000ms\r\n");
}

struct DeadlineCase {
    const char* name;
    uint32_t startTick;
    uint32_t clearAfterMs; // elapsed time at which another party clears the flag
    uint32_t timeoutMs;
    bool expected;
};

// A failing case says what it waited for, not the struct's raw bytes.
void PrintTo(const DeadlineCase& c, std::ostream* out)
{
    *out << c.name << ": start tick " << c.startTick << ", cleared after " << c.clearAfterMs << " ms, time-out "
         << c.timeoutMs << " ms, expected " << (c.expected ? "cleared" : "given up");
}

class WaitDeadlineTest : public WaitsTest, public ::testing::WithParamInterface<DeadlineCase> { };

TEST_P(WaitDeadlineTest, GivesUpOnlyWhenMoreThanTheTimeOutHasPassed)
{
    const DeadlineCase& c = GetParam();
    // Replaces the fixture's counter, since each case needs its own start tick.
    test::SteppingTicks ticks(c.startTick, 1000);
    test::ScopedTicks scoped(ticks);
    std::atomic<bool> flag { true };
    // The first reading is the start of the wait.
    bool started = false;
    uint32_t start = 0;
    ticks.onReading([&](uint32_t now) {
        if (!started) {
            started = true;
            start = now;
        }
        // Unsigned subtraction keeps the elapsed time right across the wrap: from 0xFFFFF000 to
        // 904 is 5000 ms.
        if (now - start >= c.clearAfterMs)
            flag = false;
    });

    EXPECT_EQ(OczekujNaFalseBlock(flag, c.timeoutMs), c.expected);
    EXPECT_EQ(log().empty(), c.expected);
}

// With steps of 1000 ms the wait gives up at 16,000, the first reading above 15,000. A flag
// cleared at 15,000 is therefore still in time and one cleared at 17,000 is too late. The start
// tick 0xFFFFF000 lies 4096 ms before the wrap, so both wrap cases cross zero early in the wait.
INSTANTIATE_TEST_SUITE_P(Deadlines, WaitDeadlineTest,
    ::testing::Values(DeadlineCase { "ClearedWellInTime", 0, 3000, 15000, true },
        DeadlineCase { "ClearedExactlyAtTheTimeOut", 0, 15000, 15000, true },
        DeadlineCase { "ClearedAfterTheTimeOut", 0, 17000, 15000, false },
        DeadlineCase { "TickWrapsDuringTheWait", 0xFFFFF000u, 10000, 15000, true },
        DeadlineCase { "TickWrapsAndTimesOut", 0xFFFFF000u, 30000, 15000, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaitsTest, FlagClearedByAnotherThreadEndsTheBlockingWait)
{
    // The stepping counter would use up the 10 s within a few readings, perhaps before the other
    // thread has run.
    SetTickSource(nullptr); // real time: the other thread decides when
    std::atomic<bool> flag { true };
    std::thread clearer([&] { flag = false; });
    EXPECT_TRUE(OczekujNaFalseBlock(flag, 10000));
    clearer.join();
    EXPECT_EQ(log(), "");
}

TEST_F(WaitsTest, DelayProcessesEventsUntilItsTimeHasPassed)
{
    bool eventRan = false;
    post([&] { eventRan = true; });
    uint32_t lastReading = 0;
    // Records the last tick that Delay read, which shows that it did not return before 5000 ms had
    // passed.
    m_ticks.onReading([&](uint32_t now) { lastReading = now; });

    Delay(5000);
    EXPECT_TRUE(eventRan);
    EXPECT_GE(lastReading, 5000u);
}

}
}
