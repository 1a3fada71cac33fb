#include "camera/camera_fixture.h"
#include "support/ffprobe.h"

#include "base/language.h"

namespace vistrel::test {

namespace {

using RecordingControlTest = CameraFixture;

}

TEST_F(RecordingControlTest, TriggeredEventGivesEventFilmAndEarlierPreRecordingFilm)
{
    TObrazKam& camera = recordingCamera(2, 10);
    pushFrames(camera, 8000, 100); // the FIFO fills, then rotates
    EXPECT_TRUE(films().empty());
    camera.MotionStart();
    pushFrames(camera, 2000, 100);
    camera.MotionEnd();
    pushFrames(camera, 6000, 100);

    const auto names = films();
    ASSERT_EQ(names.size(), 2u);
    // Named by their first frame: the pre-recording sorts first.
    const std::string& preRecording = names[0];
    const std::string& event = names[1];
    const long preFrames = FfprobeFrameCount(preRecording);
    const long eventFrames = FfprobeFrameCount(event);
    EXPECT_NEAR(preFrames, 50, 2);
    EXPECT_NEAR(eventFrames, 70, 2); // 2 s of motion and 5 s after it
    EXPECT_TRUE(DecodesCleanly(preRecording));
    EXPECT_TRUE(DecodesCleanly(event));
    EXPECT_EQ(camera.modeWyzw(), ModeWyzw::Pre);
    EXPECT_TRUE(camera.currentFilmName().empty());
}

// Motion in the second the FIFO began (a camera restarted with motion in
// view, or motion again just after an event) gives the event film and its
// pre-recording the same second; neither may be opened over the other.
TEST_F(RecordingControlTest, PreRecordingOfTheSameSecondNeverWipesTheEventFilm)
{
    struct Case {
        const char* name;
        uint32_t beforeMotionMs;
    };
    const Case cases[] = { { "motion within the FIFO's first second", 300 },
        { "motion again within a second of the event's end", 0 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_set.reset();
        for (const auto& film : films())
            std::filesystem::remove(film);
        TObrazKam& camera = recordingCamera(2, 10);
        if (c.beforeMotionMs == 0) {
            // A first event whose end leaves the FIFO starting anew.
            camera.MotionStart();
            pushFrames(camera, 1000, 100);
            camera.MotionEnd();
            pushFrames(camera, 5000, 100);
            pushFrames(camera, 100, 100);
        } else {
            pushFrames(camera, c.beforeMotionMs, 100);
        }
        const auto before = films();
        camera.MotionStart();
        pushFrames(camera, 2000, 100);
        camera.MotionEnd();
        pushFrames(camera, 6000, 100);

        std::vector<std::string> added;
        for (const auto& film : films())
            if (std::find(before.begin(), before.end(), film) == before.end())
                added.push_back(film);
        ASSERT_EQ(added.size(), 2u);
        EXPECT_LT(FfprobeFrameCount(added[0]), 10) << "the short pre-recording sorts first";
        EXPECT_NEAR(FfprobeFrameCount(added[1]), 70, 2) << "the event film is whole";
        EXPECT_TRUE(DecodesCleanly(added[1]));
    }
}

TEST_F(RecordingControlTest, LongEventSplitsAtTenMinutesAndWritesFifoAtFirstSplit)
{
    TObrazKam& camera = recordingCamera(2, 1);
    pushFrames(camera, 6000, 1000);
    camera.MotionStart();
    pushFrames(camera, 15 * 60 * 1000, 1000);
    camera.MotionEnd();
    pushFrames(camera, 6000, 1000);

    const auto names = films();
    ASSERT_EQ(names.size(), 3u) << "pre-recording, first 600 s part, the rest of the event";
    EXPECT_NEAR(FfprobeFrameCount(names[0]), 5, 1);
    EXPECT_NEAR(FfprobeFrameCount(names[1]), 600, 2);
    EXPECT_NEAR(FfprobeFrameCount(names[2]), 305, 3);
}

TEST_F(RecordingControlTest, ContinuousRecordingSplitsEveryTenMinutes)
{
    TObrazKam& camera = recordingCamera(1, 1);
    pushFrames(camera, 25 * 60 * 1000, 1000);
    camera.ResetRecording();

    const auto names = films();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_NEAR(FfprobeFrameCount(names[0]), 600, 2);
    EXPECT_NEAR(FfprobeFrameCount(names[1]), 600, 2);
    EXPECT_NEAR(FfprobeFrameCount(names[2]), 300, 2);
}

TEST_F(RecordingControlTest, ResetDuringEventClosesFilmAndWritesPreRecording)
{
    TObrazKam& camera = recordingCamera(2, 10);
    pushFrames(camera, 6000, 100);
    camera.MotionStart();
    pushFrames(camera, 1000, 100);
    ASSERT_FALSE(camera.currentFilmName().empty());

    camera.ResetRecording();

    const auto names = films();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_GT(FfprobeFrameCount(names[0]), 40);
    EXPECT_GT(FfprobeFrameCount(names[1]), 5);
    EXPECT_TRUE(camera.currentFilmName().empty());
    EXPECT_FALSE(camera.ruch());
}

TEST_F(RecordingControlTest, FullDiskWithOnlyInUseFilmsRecordsNothing)
{
    TObrazKam& camera = recordingCamera(1, 10);
    pushFrames(camera, 1000, 100);
    const auto before = films();
    ASSERT_EQ(before.size(), 1u);
    const auto sizeBefore = std::filesystem::file_size(before[0]);

    m_disk.free = 1024; // far below the minimum; the only film is being written
    pushFrames(camera, 1000, 100);

    EXPECT_EQ(camera.RecordFrame(), 253);
    EXPECT_EQ(camera.statusText(1), Text(132));
    EXPECT_EQ(films(), before) << "the current film is never cleaned up";
    EXPECT_EQ(std::filesystem::file_size(before[0]), sizeBefore);
}

TEST_F(RecordingControlTest, FullDiskDeletesOldestFilmThatIsNotInUse)
{
    const std::string old = Paths().filmsFolder + "Cam1 2020_01_01 00_00_00.avi";
    std::ofstream(old) << "old film";
    std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
    TObrazKam& camera = recordingCamera(1, 10);

    // The disk has room again once the old film is gone.
    struct Recovering : DiskSpaceQuery {
        std::string film;
        std::optional<uint64_t> freeBytes(const std::string&) const override
        {
            return std::filesystem::exists(film) ? 1024 : (uint64_t { 100 } << 30);
        }
    } disk;
    disk.film = old;
    SetDiskSpaceQuery(&disk);
    pushFrames(camera, 1000, 100);
    SetDiskSpaceQuery(&m_disk);

    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_EQ(films().size(), 1u);
    EXPECT_NE(camera.statusText(1), Text(132));
}

}

namespace vistrel::test {

// Capture frames come with jitter; one that is a few milliseconds early must
// not cost a frame of the film, and a faster capture is thinned to the rate.
TEST_F(RecordingControlTest, FilmKeepsItsRateWhateverTheCaptureJitter)
{
    struct Case {
        int fps;
        std::vector<uint32_t> steps; // capture intervals, repeated
        long expectedFrames;         // over 20 s
    };
    const Case cases[] = {
        { 10, { 97, 103 }, 200 },
        { 10, { 99, 100, 101 }, 200 },
        { 10, { 40 }, 200 },
        { 5, { 38, 42 }, 100 },
        // A frame late by more than a period (one skipped by the source):
        // the next one, on time, still counts.
        { 10, { 100, 100, 230, 70 }, 160 },
    };
    for (const Case& c : cases) {
        m_set.reset();
        for (const auto& film : films())
            std::filesystem::remove(film);
        TObrazKam& camera = recordingCamera(1, c.fps);
        uint32_t elapsed = 0;
        for (size_t i = 0; elapsed < 20000; ++i) {
            const uint32_t step = c.steps[i % c.steps.size()];
            m_clock.advance(step);
            elapsed += step;
            camera.FrameArrived(0, m_frame.data(), m_frame.imageSize());
        }
        camera.ResetRecording();
        const auto names = films();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_NEAR(FfprobeFrameCount(names[0]), c.expectedFrames, 2) << "fps " << c.fps;
    }
}

}
