#include "camera/camera_fixture.h"

#include "camera/camera_counters.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <vector>

namespace vistrel::test {

namespace {

using CameraCountersTest = CameraFixture;

// Each search resumes one character after the last match, so overlapping matches count too: "aa"
// is found twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}

// Every frame the capture rate promised is accounted for, at the place it
// was lost or thinned.
TEST_F(CameraCountersTest, EveryExpectedFrameIsCountedWhereItWent)
{
    struct Case {
        const char* name;
        int recordingFps;
        uint32_t stepMs;   // the source's delivery interval
        int heldFrames;    // frames that find the frame bitmap still held
        uint64_t expected, delivered, handled, recorded;
        SkippedFrames skipped;
    };
    // The capture rate is 25 a second; ten seconds of it.
    const Case cases[] = {
        { "keeps up", 25, 40, 0, 250, 250, 250, 250, { 0, 0, 0, 0 } },
        { "source delivers half", 25, 80, 0, 250, 125, 125, 125, { 125, 0, 0, 0 } },
        { "bitmap held for five frames", 25, 40, 5, 250, 250, 245, 245, { 0, 5, 0, 0 } },
        { "film at the fifth of the capture rate", 5, 40, 0, 250, 250, 250, 50, { 0, 0, 0, 200 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_set.reset();
        TObrazKam& camera = recordingCamera(1, c.recordingFps);
        int held = 0;
        // The clock ends on exactly 10000 ms: 250 frames at 40 ms, or 125 at 80 ms, which leaves
        // 125 of the promised 250 as sourceLate.
        for (uint32_t t = 0; t < 10000; t += c.stepMs) {
            m_clock.advance(c.stepMs);
            if (held < c.heldFrames && t >= 5000) {
                ++held;
                // This thread holds the canvas lock while it delivers the frame, so FrameArrived
                // has to give the frame up and count it as callbackBusy; if it waited for the lock
                // here, the test would never return.
                std::lock_guard canvas(camera.frameBitmap().canvasLock());
                camera.FrameArrived(0, m_frame.data(), m_frame.imageSize());
                continue;
            }
            camera.FrameArrived(0, m_frame.data(), m_frame.imageSize());
        }
        const CameraCounters counters = camera.counters();
        EXPECT_EQ(counters.expected, c.expected);
        EXPECT_EQ(counters.delivered, c.delivered);
        EXPECT_EQ(counters.handled, c.handled);
        EXPECT_NEAR(static_cast<double>(counters.recorded), static_cast<double>(c.recorded), 1.0);
        EXPECT_EQ(counters.skipped.sourceLate, c.skipped.sourceLate);
        EXPECT_EQ(counters.skipped.callbackBusy, c.skipped.callbackBusy);
        EXPECT_EQ(counters.skipped.encoderBusy, c.skipped.encoderBusy);
        EXPECT_NEAR(static_cast<double>(counters.skipped.recorderSchedule),
            static_cast<double>(c.skipped.recorderSchedule), 1.0);
    }
}

// A frame that opens a film between two due ones (an alarm's start, a
// split) is recorded and so not thinned: every frame is in one count only.
TEST_F(CameraCountersTest, CountsAddUpWhenAFilmOpensBetweenDueFrames)
{
    struct Case {
        const char* name;
        int zapis;
        uint32_t fileMs;            // continuous film length
        std::vector<int> motionFlips; // frames at which motion starts or ends
    };
    // Films at 5 a second of a 25 a second capture: one frame in five is due.
    const Case cases[] = {
        { "continuous, split off the schedule", 1, 1020, {} },
        { "triggered, alarm starts off the schedule", 2, 600000, { 77, 161 } },
        { "triggered, two alarms", 2, 600000, { 33, 54, 118, 190 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_set.reset();
        RecordingDefaults defaults;
        // Films of 1020 ms end off the 200 ms grid of due frames, which puts the split between two
        // of them; 600000 ms outlasts the ten seconds of frames, so the triggered cases do not
        // split by length.
        defaults.continuousFileMs = c.fileMs;
        defaults.postRecordMs = 1000;
        SetDefaults(defaults);
        TObrazKam& camera = recordingCamera(c.zapis, 5);
        bool moving = false;
        for (int frame = 0; frame < 250; ++frame) {
            // Each listed frame toggles the state before that frame is delivered: 33, 54, 118, 190
            // means motion from 33 to 54 and again from 118 to 190.
            if (std::find(c.motionFlips.begin(), c.motionFlips.end(), frame) != c.motionFlips.end()) {
                moving = !moving;
                moving ? camera.MotionStart() : camera.MotionEnd();
            }
            m_clock.advance(40);
            camera.FrameArrived(0, m_frame.data(), m_frame.imageSize());
        }
        const CameraCounters n = camera.counters();
        EXPECT_EQ(n.expected, n.delivered + n.skipped.sourceLate);
        EXPECT_EQ(n.delivered, n.handled + n.skipped.callbackBusy);
        EXPECT_EQ(n.handled,
            n.recorded + n.skipped.encoderBusy + n.skipped.recorderSchedule + n.skipped.notStored);
        // One frame in five of 250 is 50, so passing needs at least one recorded frame that was
        // not due.
        EXPECT_GT(n.recorded, 50u) << "the film's rate and the frames that opened films";
    }
    SetDefaults(RecordingDefaults {});
}

TEST_F(CameraCountersTest, FallingBehindIsShownAndLoggedAtMostOncePerMinute)
{
    TObrazKam& camera = recordingCamera(1, 25);
    pushFrames(camera, 20000, 40);
    EXPECT_EQ(camera.statusText(kFallingBehindPanel), "");
    EXPECT_FALSE(camera.counters().fallingBehind);

    // Half the frames stop coming for a minute and a half.
    pushFrames(camera, 90000, 80);
    EXPECT_TRUE(camera.counters().fallingBehind);
    // The figures cover about ten seconds, not the whole run: 125 delivered of 250 expected, where
    // totals since the start would be 1625 of 2750.
    EXPECT_THAT(camera.statusText(kFallingBehindPanel), ::testing::MatchesRegex("! 12[0-9]/25[0-9]"));
    const std::string log = logText();
    // Ninety seconds of falling behind has room for one line and another a minute later; a third
    // would need two minutes.
    EXPECT_EQ(Occurrences(log, " Kam1 nie nadaza: "), 2u) << log;
    EXPECT_THAT(log,
        ::testing::ContainsRegex(" Kam1 nie nadaza: oczekiwane 25[0-9], dostarczone 12[0-9], obsluzone 12[0-9], "
                                 "nagrane 12[0-9]; pominiete: zrodlo 12[0-9], zajete wywolanie 0, zajety koder 0, "
                                 "harmonogram zapisu 0 "));

    pushFrames(camera, 20000, 40);
    EXPECT_FALSE(camera.counters().fallingBehind);
    EXPECT_EQ(camera.statusText(kFallingBehindPanel), "") << "a camera that caught up shows nothing";
}

TEST(FrameTally, RestartCountsFromNothing)
{
    FrameTally tally;
    tally.restart(1000, 25);
    tally.frameDelivered();
    tally.callbackBusy();
    tally.restart(5000, 10);
    // One second after the second restart, at 10 a second, gives 10 expected; a start time left at
    // 1000 would give 50. Nothing was delivered since, so all 10 are sourceLate.
    const CameraCounters c = tally.snapshot(6000);
    EXPECT_EQ(c.expected, 10u);
    EXPECT_EQ(c.delivered, 0u);
    EXPECT_EQ(c.skipped.callbackBusy, 0u);
    EXPECT_EQ(c.skipped.sourceLate, 10u);
}

}

namespace vistrel {

// Pictures that did not decode are counted; a camera is failing once a
// quarter of a window's pictures did not decode, and well again after a
// window without that.
TEST(FrameTally, PicturesThatKeepFailingMarkTheCamera)
{
    struct Case {
        const char* name;
        int decodedPerSecond;
        int failedPerSecond;
        bool failing;
    };
    const Case cases[] = {
        { "every other picture fails", 5, 5, true },
        { "nothing decodes", 0, 10, true },
        { "a damaged picture now and then", 10, 0, false },
        { "one in ten fails", 9, 1, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameTally tally;
        tally.restart(1000, 10);
        uint32_t now = 1000;
        for (int second = 0; second < 11; ++second) {
            for (int i = 0; i < c.decodedPerSecond; ++i) {
                tally.frameDelivered();
                bool recovered = false;
                (void)tally.checkWindow(now, recovered);
            }
            for (int i = 0; i < c.failedPerSecond; ++i)
                tally.pictureUndecodable(now);
            now += 1000;
        }
        tally.pictureUndecodable(now);
        const CameraCounters counters = tally.snapshot(now);
        EXPECT_EQ(counters.undecodable, static_cast<uint64_t>(c.failedPerSecond) * 11 + 1);
        EXPECT_EQ(counters.picturesFailing, c.failing);
    }

    FrameTally tally;
    tally.restart(0, 10);
    for (int i = 0; i < 10; ++i)
        tally.pictureUndecodable(5000);
    tally.pictureUndecodable(10000);
    ASSERT_TRUE(tally.snapshot(10000).picturesFailing);
    for (int i = 0; i < 100; ++i)
        tally.frameDelivered();
    bool recovered = false;
    (void)tally.checkWindow(20000, recovered);
    EXPECT_FALSE(tally.snapshot(20000).picturesFailing) << "a whole window of good pictures";
    tally.restart(20000, 10);
    EXPECT_EQ(tally.snapshot(20000).undecodable, 0u);
}

}
