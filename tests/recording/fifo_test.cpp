/*
 * Checks a frame FIFO through its return codes, its contents and the log lines it writes. The
 * fixture points the log at a temporary file and pins the date, so a failure line can be compared
 * as a whole string. Tests offer numbered frames, either with Add, which lengthens the queue, or
 * with AddFifo, which drops the oldest frame for the new one, and then look at count, bytes and
 * order. An allocation hook stands in for exhausted memory. A failed offer puts the FIFO into a
 * state in which later offers are ignored until Clear, so the order of failure, further offers and
 * Clear matters.
 */
#include "recording/fifo.h"

#include "base/datetime.h"
#include "base/log.h"
#include "base/tick.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vistrel {
namespace {

// A constant time makes the prefix of the log lines predictable: 2024-05-06 07:08:09.
class FixedClock final : public DateTimeSource {
public:
    TDateTime now() override { return EncodeDateTime({ 2024, 5, 6, 7, 8, 9, 0 }); }
};

// Frames whose every byte tells which frame they are.
std::vector<uint8_t> frameBytes(int number, size_t size = 64)
{
    // The cast keeps the low byte, so numbers 256 apart would look alike; the longest run here
    // ends at frame 140.
    return std::vector<uint8_t>(size, static_cast<uint8_t>(number));
}

class FifoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_logPath = m_dir.filePath("Log.txt").toStdString();
        SetLogFile(m_logPath);
        SetDateTimeSource(&m_clock);
    }

    void TearDown() override
    {
        // The registered source is a member of this fixture, so it is withdrawn before the fixture
        // is destroyed.
        SetDateTimeSource(nullptr);
        SetLogFile({});
    }

    // A log file that does not exist reads as an empty string, which is how a test sees that
    // nothing was logged. Binary mode keeps the \r\n of the lines.
    std::string log() const
    {
        std::ifstream file(m_logPath, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Offers frame `number` through one caller buffer that is overwritten
    // right after, as the frame callback does with its sample.
    int32_t offer(bool rotate, int number)
    {
        m_callerBuffer = frameBytes(number);
        const int32_t result = rotate
            ? m_fifo.AddFifo(static_cast<uint8_t>(number % 2), static_cast<int32_t>(m_callerBuffer.size()),
                  m_callerBuffer.data(), number)
            : m_fifo.Add(static_cast<uint8_t>(number % 2), static_cast<int32_t>(m_callerBuffer.size()),
                  m_callerBuffer.data(), number);
        // A FIFO that kept the caller's pointer instead of copying would now show 0xEE, a value no
        // frame number here reaches.
        std::fill(m_callerBuffer.begin(), m_callerBuffer.end(), 0xEE);
        return result;
    }

    // The FIFO holds frames first…last, oldest first, each intact.
    void expectFrames(int first, int last)
    {
        // The count comes first so that the indexes used below are in range. An ASSERT in this
        // helper leaves the helper, not the test that called it.
        ASSERT_EQ(m_fifo.Count(), last - first + 1);
        for (int number = first; number <= last; ++number) {
            const TFifoItem& item = m_fifo.Items(number - first);
            EXPECT_EQ(item.Time, number);
            EXPECT_EQ(item.Flag, number % 2);
            // The comparison below reads 64 bytes, so a shorter frame has to stop the check here.
            ASSERT_EQ(item.Size, 64);
            EXPECT_EQ(std::memcmp(item.Data.get(), frameBytes(number).data(), 64), 0) << "frame " << number;
        }
    }

    QTemporaryDir m_dir;
    std::string m_logPath;
    FixedClock m_clock;
    TFifo m_fifo;
    std::vector<uint8_t> m_callerBuffer;
};

TEST_F(FifoTest, AddThenAddFifoKeepsTheLastFramesOldestFirst)
{
    struct Case {
        int adds;
        int rotations;
    };
    // The pairs cover no rotation, more rotations than frames held (5 and 17 go round over three
    // times) and a queue longer than the table's first block of 16.
    for (const Case c : { Case { 1, 0 }, Case { 1, 5 }, Case { 3, 0 }, Case { 3, 2 }, Case { 5, 17 }, Case { 40, 100 } }) {
        SCOPED_TRACE(testing::Message() << c.adds << " adds, " << c.rotations << " rotations");
        ASSERT_EQ(m_fifo.Clear(), 0);
        int number = 1;
        for (int i = 0; i < c.adds; ++i)
            ASSERT_EQ(offer(false, number++), 0);
        for (int i = 0; i < c.rotations; ++i)
            ASSERT_EQ(offer(true, number++), 0);
        // With 3 adds and 2 rotations the frames offered are 1 to 5 and number ends at 6, so 3 to
        // 5 must remain.
        expectFrames(number - c.adds, number - 1);
        EXPECT_TRUE(m_fifo.Valid());
    }
    EXPECT_EQ(log(), "");
}

// The byte total a status page reads without walking the frames: it must
// follow every way a frame comes and goes, a refused one included.
TEST_F(FifoTest, BytesAreThoseOfTheFramesHeld)
{
    const std::vector<uint8_t> data(100, 7);
    auto add = [&](bool rotate, int32_t size) {
        return rotate ? m_fifo.AddFifo(0, size, data.data(), 1.0) : m_fifo.Add(0, size, data.data(), 1.0);
    };
    EXPECT_EQ(m_fifo.Bytes(), 0u);
    for (const int32_t size : { 10, 20, 30 })
        ASSERT_EQ(add(false, size), 0);
    EXPECT_EQ(m_fifo.Bytes(), 60u);
    ASSERT_EQ(add(true, 5), 0); // the 10 go, the 5 come
    EXPECT_EQ(m_fifo.Bytes(), 55u);
    m_fifo.setAllocationHook([](FifoAllocation, size_t) { return false; });
    EXPECT_NE(add(true, 40), 0);
    EXPECT_EQ(m_fifo.Bytes(), 55u) << "a refused frame changes nothing";
    m_fifo.setAllocationHook({});
    // Clear also lifts the failed state left by the refused frame. Without it the next Add would
    // be ignored, and would return 0 all the same.
    m_fifo.Clear();
    EXPECT_EQ(m_fifo.Bytes(), 0u);
    ASSERT_EQ(add(false, 0), 0);
    EXPECT_EQ(m_fifo.Bytes(), 0u);
}

// AddFifo replaces frames and does not lengthen the queue: with nothing to replace, the offer is
// dropped and still returns 0.
TEST_F(FifoTest, EmptyFifoIgnoresAddFifoAndClears)
{
    EXPECT_EQ(offer(true, 1), 0);
    EXPECT_EQ(m_fifo.Count(), 0);
    EXPECT_EQ(m_fifo.Clear(), 0);
    EXPECT_EQ(m_fifo.Count(), 0);
    EXPECT_TRUE(m_fifo.Valid());
}

// Null data is accepted when the size is 0; with a size of 64 it is a bad frame, as the failure
// cases show.
TEST_F(FifoTest, EmptyFrameIsKept)
{
    ASSERT_EQ(m_fifo.Add(1, 0, nullptr, 5.0), 0);
    ASSERT_EQ(m_fifo.Count(), 1);
    EXPECT_EQ(m_fifo.Items(0).Size, 0);
}

// Each way an offer can fail: its code, its log line, and a FIFO left with
// the frames it had, each still its own.
TEST_F(FifoTest, FailureIsLoggedLeavesFramesIntactAndLatchesUntilClear)
{
    enum class Step { Add, AddFifo };
    struct Case {
        const char* name;
        Step step;
        // The null-data rows arm the copy failure too, yet expect -3 and -4 instead of -1: a bad
        // frame is reported ahead of missing memory.
        FifoAllocation failing;
        bool nullData;
        int32_t code;
        const char* logLine;
    };
    const Case cases[] = {
        { "copy in Add", Step::Add, FifoAllocation::Copy, false, -1, "2024-05-06 07:08:09 Fifo.Add - brak pamieci 1\r\n" },
        { "table in Add", Step::Add, FifoAllocation::Table, false, -2, "2024-05-06 07:08:09 Fifo.Add - brak pamieci 2\r\n" },
        { "bad frame in Add", Step::Add, FifoAllocation::Copy, true, -3, "2024-05-06 07:08:09 Fifo.Add\r\n" },
        { "copy in AddFifo", Step::AddFifo, FifoAllocation::Copy, false, -1,
            "2024-05-06 07:08:09 Fifo.AddFifo - brak pamieci 1\r\n" },
        { "bad frame in AddFifo", Step::AddFifo, FifoAllocation::Copy, true, -4, "2024-05-06 07:08:09 Fifo.AddFifo\r\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting without a log file lets the whole log be compared with the one line of this
        // case.
        std::remove(m_logPath.c_str());
        ASSERT_EQ(m_fifo.Clear(), 0);
        // 16 frames fill the table's first block, so the next Add must grow it.
        for (int number = 1; number <= 16; ++number)
            ASSERT_EQ(offer(false, number), 0);

        // The hook captures this flag by reference, so clearing it later makes memory available
        // again without installing another hook.
        bool failNow = true;
        m_fifo.setAllocationHook([&](FifoAllocation what, size_t) { return !(failNow && what == c.failing); });
        const bool rotate = c.step == Step::AddFifo;
        int32_t result = 0;
        if (c.nullData) {
            result = rotate ? m_fifo.AddFifo(0, 64, nullptr, 17) : m_fifo.Add(0, 64, nullptr, 17);
        } else {
            result = offer(rotate, 17);
        }
        EXPECT_EQ(result, c.code);
        EXPECT_FALSE(m_fifo.Valid());
        EXPECT_EQ(log(), c.logLine);
        // Frame 1 must survive a failed AddFifo as well, so the oldest frame may not be given up
        // before the new one is secured.
        expectFrames(1, 16);

        // Failed: offers are ignored without a word, memory or not.
        failNow = false;
        // An ignored offer returns 0 like an accepted one; Valid is what tells them apart.
        EXPECT_EQ(offer(false, 18), 0);
        EXPECT_EQ(offer(true, 19), 0);
        expectFrames(1, 16);
        EXPECT_EQ(log(), c.logLine);

        EXPECT_EQ(m_fifo.Clear(), 0);
        EXPECT_TRUE(m_fifo.Valid());
        EXPECT_EQ(m_fifo.Count(), 0);
        EXPECT_EQ(offer(false, 20), 0);
        EXPECT_EQ(offer(true, 21), 0);
        expectFrames(21, 21);
        // The hook refers to locals of this iteration and has to go before they do.
        m_fifo.setAllocationHook({});
    }
}

TEST_F(FifoTest, ItemsCarryTheTickOfTheirOffer)
{
    class StepTicks final : public TickSource {
    public:
        // The step comes before the return, so successive calls give 1040, 1080 and 1120.
        uint32_t now() override { return m_next += 40; }
        uint32_t m_next { 1000 };
    } ticks;
    SetTickSource(&ticks);
    offer(false, 1);
    offer(false, 2);
    offer(true, 3);
    SetTickSource(nullptr);
    ASSERT_EQ(m_fifo.Count(), 2);
    // The rotation dropped the frame of tick 1040. The remaining values also show that an offer
    // reads the clock once.
    EXPECT_EQ(m_fifo.Items(0).Tick, 1080u);
    EXPECT_EQ(m_fifo.Items(1).Tick, 1120u);
}

}
}
