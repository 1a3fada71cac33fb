/*
 * Tests the built-in test pattern devices, the capture graph that carries their frames and the
 * script that times their motion. In push mode a test calls pushFrame() or pushPattern() and the
 * frame has passed through the graph's callback by the time the call returns. Otherwise the device
 * paces itself on a thread of its own, and tests wait for frames before they compare times and
 * counts. A format is set first, then the device is bound, the graph activated and run. The
 * devices are shared by the whole process, so the fixture restores their defaults before and after
 * each test.
 */
#include "platform/capture.h"
#include "platform/test_pattern.h"
#include "platform/test_pattern_scene.h"

#include "platform/frame_recorder.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace vistrel {
namespace {

using namespace std::chrono_literals;

// The test patterns are process-wide: every test leaves them as found.
class TestPatternTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_device = TestPattern(1);
        m_device->resetToDefaults();
    }
    void TearDown() override
    {
        // The graph is cleared first, so that the device is no longer running when its settings go
        // back to the defaults.
        m_graph.clear();
        m_device->resetToDefaults();
    }

    // Pattern 1 in push mode, bound to the running graph at format index.
    void startPushed(int formatIndex = 0, int64_t timePerFrame = 0)
    {
        // The mode and the format come before run(), since a running device answers setFormat()
        // with Busy. An ASSERT that fails in here leaves only this helper; the test that called it
        // goes on.
        m_device->setPushMode(true);
        ASSERT_EQ(m_device->setFormat(formatIndex, timePerFrame), CaptureCode::Ok);
        m_recorder.attach(m_graph);
        ASSERT_EQ(m_graph.bindDevice(m_device), CaptureCode::Ok);
        ASSERT_EQ(m_graph.activate(), CaptureCode::Ok);
        ASSERT_EQ(m_graph.run(), CaptureCode::Ok);
    }

    std::shared_ptr<TestPatternDevice> m_device;
    CaptureGraph m_graph;
    // Destroyed before the graph it is attached to, which TearDown() has already cleared by then.
    test::FrameRecorder m_recorder;
};

TEST_F(TestPatternTest, OffersFourRgbSizesWithTheOldPositionsKept)
{
    std::vector<CaptureFormat> formats;
    ASSERT_EQ(m_device->formats(formats), CaptureCode::Ok);
    std::vector<CaptureFormat> expected { { 0, 320, 240, 24 }, { 0, 640, 480, 24 }, { 0, 160, 120, 24 },
        { 0, 1280, 720, 24 } };
    EXPECT_EQ(formats, expected);

    for (int index = 0; index < 4; ++index) {
        // Times per frame are in units of 100 ns, so 400000 is 40 ms, or 25 frames a second.
        ASSERT_EQ(m_device->setFormat(index, 400000), CaptureCode::Ok);
        EXPECT_EQ(m_device->sampleFormat(), expected[static_cast<size_t>(index)]);
        EXPECT_EQ(m_device->timePerFrame(), 400000);
    }
    // Four formats have the indices 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(m_device->setFormat(4, 0), CaptureCode::FormatUnavailable);
    EXPECT_EQ(m_device->setFormat(-1, 0), CaptureCode::FormatUnavailable);
    // A time of 0 asks for the device's default rate and does not keep the 400000 set before.
    EXPECT_EQ(m_device->setFormat(0, 0), CaptureCode::Ok);
    EXPECT_EQ(m_device->timePerFrame(), TestPatternDevice::kDefaultTimePerFrame);
}

TEST_F(TestPatternTest, PushedFrameArrivesByteForByte)
{
    Bitmap frame(160, 120);
    // The fixed seed gives the same picture in each run. Random bytes make a flipped row order or
    // swapped colours show up, which an even picture would hide.
    std::mt19937 random(7);
    for (size_t i = 0; i < frame.imageSize(); ++i)
        frame.data()[i] = static_cast<uint8_t>(random());

    Bitmap copied;
    int copyResult = 1;
    m_graph.setFrameCallback([&](double time, const uint8_t* bgr, size_t length) {
        // Copied inside the callback, because a current sample exists only while a frame is being
        // delivered.
        copyResult = m_graph.copyCurrentSample(copied);
        EXPECT_EQ(time, 2.5);
        ASSERT_EQ(length, frame.imageSize());
        EXPECT_EQ(std::vector<uint8_t>(bgr, bgr + length), std::vector<uint8_t>(frame.data(), frame.data() + length));
    });
    m_device->setPushMode(true);
    ASSERT_EQ(m_device->setFormat(2, 0), CaptureCode::Ok); // 160 × 120
    ASSERT_EQ(m_graph.bindDevice(m_device), CaptureCode::Ok);
    m_graph.activate();
    ASSERT_EQ(m_graph.run(), CaptureCode::Ok);

    ASSERT_EQ(m_device->pushFrame(frame, 2.5), CaptureCode::Ok);
    // Checked without waiting, as pushFrame() delivers on the calling thread and the callback has
    // already run.
    EXPECT_EQ(copyResult, CaptureCode::Ok);
    ASSERT_EQ(copied.width(), 160);
    ASSERT_EQ(copied.height(), 120);
    EXPECT_EQ(std::vector<uint8_t>(copied.data(), copied.data() + copied.imageSize()),
        std::vector<uint8_t>(frame.data(), frame.data() + frame.imageSize()));
    // Outside a delivery there is no current sample.
    EXPECT_EQ(m_graph.copyCurrentSample(copied), CaptureCode::NoSample);
}

// A sink that takes the device's pixels leaves it a buffer holding an old
// picture: the device must draw every frame whole, whatever it got back.
TEST_F(TestPatternTest, FramesAreWholeWhenTheSinkTakesTheirPixels)
{
    for (const int scene : { 0, 1, 2 }) {
        SCOPED_TRACE(scene);
        // Set before the frames are pushed, since the device draws whichever scene is set for the
        // process at that time.
        SetTestPatternScene(scene);
        Bitmap kept(160, 120);
        int exchanged = 0;
        int whole = 0;
        m_graph.setFrameBitmapCallback([&](double time, Bitmap& frame) {
            kept.fill(0x5A, 0xA5, 0x5A); // what the device gets back is garbage
            // On success kept holds the device's picture and the device is left with the garbage.
            // If it then drew only the parts that change, the garbage would show through in a
            // later frame.
            if (!kept.exchangePixels(frame))
                return;
            ++exchanged;
            Bitmap expected;
            m_device->renderScene(time, expected);
            // Compares with the same moment drawn into a fresh bitmap, and adds 1 if all bytes
            // agree.
            whole += std::equal(kept.data(), kept.data() + kept.imageSize(), expected.data());
        });
        startPushed(2); // 160 × 120
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(m_device->pushPattern(), CaptureCode::Ok);
        EXPECT_EQ(exchanged, 5);
        EXPECT_EQ(whole, 5);
        // The callback refers to kept and the counters, which end with this turn of the loop, so
        // the graph is cleared and the callback dropped before they go.
        m_graph.clear();
        m_graph.setFrameBitmapCallback({});
        m_device->resetToDefaults();
    }
    SetTestPatternScene(0);
}

TEST(BitmapExchange, SwapsOnlyPixelsOfTheSameSizeAndFormat)
{
    struct Case {
        const char* name;
        int width, height;
        Bitmap::Format format;
        bool swapped;
    };
    // The last case has the same number of bytes as the first: 8 pixels of 3 bytes and 24 pixels
    // of 1 byte both make rows of 24. Comparing buffer sizes alone would let it through and mix up
    // the formats.
    const Case cases[] = {
        { "same", 8, 4, Bitmap::Format::Bgr24, true },
        { "other width", 9, 4, Bitmap::Format::Bgr24, false },
        { "other height", 8, 5, Bitmap::Format::Bgr24, false },
        { "other format, same bytes", 24, 4, Bitmap::Format::Pal8, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap mine(8, 4);
        mine.fill(1, 2, 3);
        Bitmap theirs(c.width, c.height, c.format);
        std::fill(theirs.data(), theirs.data() + theirs.imageSize(), uint8_t { 9 });
        EXPECT_EQ(mine.exchangePixels(theirs), c.swapped);
        // After a refusal both sides must still hold their own pixels, 1 and 9; a half-done
        // exchange would fail one of these two checks.
        EXPECT_EQ(mine.data()[0], c.swapped ? 9 : 1);
        EXPECT_EQ(theirs.data()[0], c.swapped ? 1 : 9);
        EXPECT_EQ(theirs.width(), c.width);
        EXPECT_EQ(mine.width(), 8);
    }
}

TEST_F(TestPatternTest, PushesAreRefusedUnlessRunningWithTheRightFrame)
{
    Bitmap frame(320, 240);
    // Nothing is bound yet, so the state is refused before the frame is looked at.
    EXPECT_EQ(m_device->pushFrame(frame, 0.0), CaptureCode::NotRunning);
    startPushed(0);
    EXPECT_EQ(m_device->pushFrame(Bitmap(160, 120), 0.0), CaptureCode::WrongFrame);
    // The size is right here and only the pixel format is wrong.
    EXPECT_EQ(m_device->pushFrame(Bitmap(320, 240, Bitmap::Format::Pal8), 0.0), CaptureCode::WrongFrame);

    ASSERT_EQ(m_graph.pause(), CaptureCode::Ok);
    EXPECT_EQ(m_device->pushFrame(frame, 0.0), CaptureCode::NotRunning);
    ASSERT_EQ(m_graph.run(), CaptureCode::Ok);
    EXPECT_EQ(m_device->pushFrame(frame, 0.0), CaptureCode::Ok);

    m_graph.stop();
    EXPECT_EQ(m_device->pushFrame(frame, 0.0), CaptureCode::NotRunning);
    // Of all the pushes above only the one after the second run() counts; the refused ones must
    // not reach the graph.
    EXPECT_EQ(m_recorder.frameCount(), 1u);
}

TEST_F(TestPatternTest, PushedPatternsCarryTheSceneAndItsClock)
{
    // A script of zeros has no bursts, so the frames can differ only by what the scene moves
    // outside them.
    m_device->setMotionScript(MotionScript { 0ms, 0ms, 0ms });
    startPushed(0, 2'000'000); // 5 per second
    ASSERT_EQ(m_device->setFormat(0, 2'000'000), CaptureCode::Busy);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(m_device->pushPattern(), CaptureCode::Ok);

    auto frames = m_recorder.frames();
    ASSERT_EQ(frames.size(), 3u);
    Bitmap expected;
    for (size_t i = 0; i < frames.size(); ++i) {
        // The clock of pushed patterns counts frames, not real time: 2'000'000 units are 0.2 s,
        // which puts the three frames at 0.0, 0.2 and 0.4 s however fast they are pushed.
        EXPECT_DOUBLE_EQ(frames[i].sampleTime, 0.2 * static_cast<double>(i));
        m_device->renderScene(frames[i].sampleTime, expected);
        EXPECT_EQ(frames[i].bytes, std::vector<uint8_t>(expected.data(), expected.data() + expected.imageSize()));
    }
    EXPECT_NE(frames[0].bytes, frames[1].bytes); // the bar drifts
}

TEST_F(TestPatternTest, AGraphHoldsTheDeviceAlone)
{
    startPushed(0);
    CaptureGraph second;
    // Binding and activating a device that another graph runs is allowed. It is run() that claims
    // the device, so the conflict shows only there.
    ASSERT_EQ(second.bindDevice(m_device), CaptureCode::Ok);
    ASSERT_EQ(second.activate(), CaptureCode::Ok);
    EXPECT_EQ(second.run(), CaptureCode::Busy);
    // The failed run() leaves the second graph as it was and not half started.
    EXPECT_EQ(second.state(), GraphState::Stopped);
}

TEST_F(TestPatternTest, PacedFramesKeepTheRate)
{
    constexpr int64_t kInterval = 200'000; // 50 per second
    constexpr size_t kFrames = 10;
    ASSERT_EQ(m_device->setFormat(2, kInterval), CaptureCode::Ok);
    m_recorder.attach(m_graph, false);
    ASSERT_EQ(m_graph.bindDevice(m_device), CaptureCode::Ok);
    m_graph.activate();
    // Taken before run(), so the time measured can only be longer than the capture itself, never
    // shorter.
    auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(m_graph.run(), CaptureCode::Ok);
    ASSERT_TRUE(m_recorder.awaitFrames(kFrames));
    auto elapsed = std::chrono::steady_clock::now() - began;
    m_graph.stop();

    auto frames = m_recorder.frames();
    for (size_t length : m_recorder.lengths())
        EXPECT_EQ(length, DibStride(160, 24) * 120);
    // Sample times sit on the frame grid and never repeat; a late thread
    // skips grid points rather than bunching frames.
    for (size_t i = 0; i < frames.size(); ++i) {
        // 200'000 units are 20 ms, so a frame at 0.06 s is slot 3. A skipped slot is fine, a time
        // between two slots is not.
        double slots = frames[i].sampleTime / 0.02;
        EXPECT_NEAR(slots, std::round(slots), 1e-6);
        if (i > 0) {
            EXPECT_GT(frames[i].sampleTime, frames[i - 1].sampleTime);
        }
    }
    // Frame k is not delivered before its time: not faster than the rate.
    EXPECT_GE(elapsed, std::chrono::milliseconds(20 * (kFrames - 1)) - 1ms);
    // The tenth frame has at least nine intervals before it, 0.18 s. Skipped slots can only push
    // it later.
    EXPECT_GE(frames[kFrames - 1].sampleTime, 0.02 * static_cast<double>(kFrames - 1) - 1e-9);
}

// A sink that holds the pacing thread up costs frames; the device must
// count them, not just deliver fewer.
TEST_F(TestPatternTest, FramesALateSinkCostsAreCountedAsSkipped)
{
    constexpr int64_t kInterval = 100'000; // 100 per second
    ASSERT_EQ(m_device->setFormat(2, kInterval), CaptureCode::Ok);
    std::mutex lock;
    std::condition_variable changed;
    int frames = 0;
    // Called on the device's pacing thread, which is why the frame count is shared under a lock.
    m_graph.setFrameCallback([&](double, const uint8_t*, size_t) {
        std::lock_guard guard(lock);
        // A frame the station took eight periods for: held until the
        // device's own clock has promised eight more, however loaded the
        // machine, rather than for a fixed time.
        if (++frames == 2) {
            // framesExpected() follows the clock and keeps growing while this callback blocks the
            // thread, so the loop ends. At 10 ms a frame the hold lasts about 80 ms.
            const int64_t promised = m_device->framesExpected() + 8;
            while (m_device->framesExpected() < promised)
                std::this_thread::yield();
        }
        changed.notify_all();
    });
    ASSERT_EQ(m_graph.bindDevice(m_device), CaptureCode::Ok);
    m_graph.activate();
    ASSERT_EQ(m_graph.run(), CaptureCode::Ok);
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return frames >= 6; }));
    }
    m_graph.stop();

    const int64_t delivered = m_device->framesDelivered();
    const int64_t skipped = m_device->framesSkippedLate();
    // The hold uses up eight periods. The bound of six leaves room for the frames at its two
    // edges.
    EXPECT_GE(skipped, 6);
    // Not an equality: a frame may have fallen due by the time of the stop without having been
    // delivered or counted as skipped.
    EXPECT_GE(m_device->framesExpected(), delivered + skipped);
    EXPECT_GT(m_device->drawingTime().count(), 0);
    // Stopped: the count of expected frames stays where the stop left it.
    const int64_t expected = m_device->framesExpected();
    // Three periods long, so a count still tied to the clock would have moved on.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(m_device->framesExpected(), expected);

    // A restart (every camera start stops and runs the others) adds to the
    // counts instead of starting them afresh.
    ASSERT_EQ(m_graph.run(), CaptureCode::Ok);
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return frames >= 9; }));
    }
    m_graph.stop();
    EXPECT_GE(m_device->framesDelivered(), delivered + 3);
    EXPECT_GE(m_device->framesExpected(), expected + 3);
    EXPECT_GE(m_device->framesSkippedLate(), skipped);
}

TEST_F(TestPatternTest, ARendererReplacesTheSceneUntilTheDefaultsReturn)
{
    std::vector<double> times;
    // Keeps a reference to times, so the renderer must be gone from the shared device before this
    // test ends; resetToDefaults() below sees to that.
    m_device->setRenderer([&](double seconds, Bitmap& target) {
        times.push_back(seconds);
        std::fill(target.data(), target.data() + target.imageSize(), uint8_t { 0x5A });
    });
    startPushed(0, 2'000'000);
    ASSERT_EQ(m_device->pushPattern(), CaptureCode::Ok);
    ASSERT_EQ(m_device->pushPattern(), CaptureCode::Ok);
    auto frames = m_recorder.frames();
    ASSERT_EQ(frames.size(), 2u);
    // 960 bytes a row times 240 rows. The whole frame comes from the renderer, with nothing of the
    // scene drawn over it.
    EXPECT_EQ(frames[1].bytes, std::vector<uint8_t>(DibStride(320, 24) * 240, 0x5A));
    EXPECT_EQ(times, (std::vector<double> { 0.0, 0.2 }));

    // Cleared before the defaults return, in the same order as in TearDown().
    m_graph.clear();
    m_device->resetToDefaults();
    Bitmap scene;
    m_device->renderScene(0.0, scene);
    EXPECT_NE(scene.data()[0], 0x5A);
}

// The motion detector's view: 25 × 25 cells over the top-left 320 × 240,
// each cell's average luma.
std::vector<int> CellLumas(const Bitmap& frame)
{
    constexpr int kCells = 25;
    // Each entry holds the sums of blue, green and red and, last, the number of pixels.
    std::vector<std::array<double, 4>> sums(kCells * kCells, { 0, 0, 0, 0 });
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            // Pixels beyond the picture count as black. A 160 × 120 frame therefore fills only the
            // top left quarter of the cells, and the rest stay at 0 and never change.
            int blue = 0, green = 0, red = 0;
            if (x < frame.width() && y < frame.height()) {
                const uint8_t* pixel = frame.scanLine(y) + 3 * x;
                blue = pixel[0];
                green = pixel[1];
                red = pixel[2];
            }
            auto& cell = sums[static_cast<size_t>((y * kCells / 240) * kCells + x * kCells / 320)];
            cell[0] += blue;
            cell[1] += green;
            cell[2] += red;
            cell[3] += 1;
        }
    }
    std::vector<int> lumas;
    for (const auto& cell : sums) {
        // Each colour is averaged and rounded first and only then weighted into luma, so the
        // result can differ by a step from averaging the luma of single pixels.
        long blue = std::lround(cell[0] / cell[3]);
        long green = std::lround(cell[1] / cell[3]);
        long red = std::lround(cell[2] / cell[3]);
        lumas.push_back(static_cast<int>((77 * red + 150 * green + 29 * blue) >> 8));
    }
    return lumas;
}

// The detector's threshold applies to single cells, so one cell that changes enough makes the pair
// count as motion, however still the others are.
int LargestCellChange(const Bitmap& before, const Bitmap& after)
{
    auto a = CellLumas(before);
    auto b = CellLumas(after);
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

// The scene must make the detector fire during bursts, at every
// sensitivity (a luma step of 186 at the least sensitive level), and stay
// quiet otherwise even at the most sensitive (36).
TEST_F(TestPatternTest, OnlyTheScriptedBurstsLookLikeMotion)
{
    // Bursts run from 4 to 7 s in each period of 20 s. The times below are chosen around that.
    const MotionScript script { 20000ms, 4000ms, 3000ms };
    for (int number = 1; number <= kTestPatternCount; ++number) {
        auto device = TestPattern(number);
        device->resetToDefaults();
        device->setMotionScript(script);
        for (int format = 0; format < 3; ++format) {
            ASSERT_EQ(device->setFormat(format, 0), CaptureCode::Ok);
            Bitmap a, b;
            int calmLargest = 0;
            // Calm stretches, one detection tick (200 ms or 1 s) apart.
            for (double t : { 0.0, 1.0, 2.5, 2.9, 7.2, 9.9, 15.0, 18.5 }) {
                for (double tick : { 0.2, 1.0 }) {
                    device->renderScene(t, a);
                    device->renderScene(t + tick, b);
                    calmLargest = std::max(calmLargest, LargestCellChange(a, b));
                }
            }
            EXPECT_LT(calmLargest, 36) << number << "/" << format;

            // On pictures wider than 320 the block leaves the detector's
            // part before the end of its sweep.
            int width = device->sampleFormat().width;
            double blockWidth = width / 5;
            // The share of the sweep spent inside the 320 columns. At 640 wide the block is 128
            // wide, giving 448 / 768 = 0.58, or 1.75 s of the 3 s burst. At 320 and below the
            // result is 1.
            double inView = std::min(1.0, (320.0 + blockWidth) / (width + blockWidth));
            // Starts at the highest possible change. The smallest one is kept because each pair in
            // the burst has to reach the threshold, not just the best one.
            int burstSmallest = 255;
            // The 0.25 s held back keeps the second frame, 0.2 s later, inside the part where the
            // block is in view. At 640 wide the loop ends before 5.5 s.
            for (double t = 4.1; t < 4.0 + 3.0 * inView - 0.25; t += 0.15) {
                device->renderScene(t, a);
                device->renderScene(t + 0.2, b);
                burstSmallest = std::min(burstSmallest, LargestCellChange(a, b));
            }
            EXPECT_GE(burstSmallest, 186) << number << "/" << format;
        }
        // The other patterns are not covered by the fixture, which resets only number 1.
        device->resetToDefaults();
    }
}

TEST_F(TestPatternTest, ScenesAreDeterministicAndTellTheDevicesApart)
{
    Bitmap first, again, other;
    TestPattern(1)->renderScene(12.34, first);
    TestPattern(1)->renderScene(12.34, again);
    TestPattern(2)->renderScene(12.34, other);
    auto bytes = [](const Bitmap& b) { return std::vector<uint8_t>(b.data(), b.data() + b.imageSize()); };
    // The picture must depend on nothing but the device and the time. Other tests rely on this
    // when they draw a delivered frame again to compare it.
    EXPECT_EQ(bytes(first), bytes(again));
    EXPECT_NE(bytes(first), bytes(other));
}

TEST(MotionScript, BurstsRepeatEveryPeriod)
{
    const MotionScript script { 20000ms, 4000ms, 3000ms };
    struct Case {
        double time;
        double sweep; // negative: calm
    };
    // The sweep is the share of the burst that has passed: 5.5 s gives (5.5 - 4) / 3 = 0.5, and
    // 25.5 s gives the same one period later. A burst includes its start at 4.0 but not its end at
    // 7.0.
    const Case cases[] = { { 0.0, -1 }, { 3.99, -1 }, { 4.0, 0.0 }, { 5.5, 0.5 }, { 6.99, 0.9966667 }, { 7.0, -1 },
        { 24.0, 0.0 }, { 25.5, 0.5 }, { 27.5, -1 } };
    for (const Case& c : cases) {
        if (c.sweep < 0) {
            EXPECT_FALSE(script.isBurst(c.time)) << c.time;
        } else {
            EXPECT_NEAR(script.sweepAt(c.time), c.sweep, 1e-6) << c.time;
        }
    }
    // A period of 0 means no bursts at all, even with a length set; it must not be used as a
    // divisor.
    EXPECT_FALSE((MotionScript { 0ms, 0ms, 3000ms }).isBurst(1.0));
}

TEST(MotionScript, DefaultBurstsAreStaggeredAcrossThePatterns)
{
    for (int number = 1; number <= kTestPatternCount; ++number) {
        TestPattern(number)->resetToDefaults();
        MotionScript script = TestPattern(number)->motionScript();
        // The offsets go 4, 8, 12 and 16 s for patterns 1 to 4; a fifth pattern would start at 4 s
        // again.
        EXPECT_EQ(script.offset, std::chrono::milliseconds(4000 + 4000 * ((number - 1) % 4))) << number;
        // Keeps a burst inside its own period. One that ran past the end would be cut off where
        // the next period starts.
        EXPECT_GT(script.period, script.offset + script.length) << number;
    }
}

}
}
