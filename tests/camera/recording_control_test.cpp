#include "camera/camera_fixture.h"
#include "recording/video_codec.h"
#include "support/ffprobe.h"

#include "base/language.h"

#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace vistrel::test {

namespace {

using RecordingControlTest = CameraFixture;

void ExpectDiskFull(const Result<void>& recorded)
{
    ASSERT_TRUE(recorded.isError());
    EXPECT_EQ(recorded.error().codeKind(), Error::CodeKind::Errno);
    EXPECT_EQ(recorded.error().code(), ENOSPC) << recorded.error().describe();
}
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

// The steps the other tests here do not take on their own: no recording at
// all, motion again within the post-recording (the event film goes on), and
// an event after an event (the state machine is back in pre-recording).
TEST_F(RecordingControlTest, RecordingStatesFollowMotion)
{
    struct Phase {
        bool motion;
        uint32_t ms;
    };
    struct Case {
        const char* name;
        int zapis;
        std::vector<Phase> phases;
        std::vector<long> filmFrames; // oldest first
        ModeWyzw endsIn;
    };
    const Case cases[] = {
        { "off records nothing", 0, { { false, 2000 }, { true, 2000 }, { false, 6000 } }, {}, ModeWyzw::Pre },
        { "motion within the post-recording keeps one event film", 2,
            { { false, 3000 }, { true, 1000 }, { false, 3000 }, { true, 1000 }, { false, 6000 } }, { 30, 100 },
            ModeWyzw::Pre },
        { "an event after an event starts from the pre-recording again", 2,
            { { false, 3000 }, { true, 1000 }, { false, 6000 }, { false, 2000 }, { true, 1000 }, { false, 6000 } },
            { 30, 60, 30, 60 }, ModeWyzw::Pre },
        { "an event still in its post-recording", 2, { { false, 3000 }, { true, 1000 }, { false, 2000 } }, {},
            ModeWyzw::Po },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_set.reset();
        SetCameraSet(nullptr);
        for (const auto& film : films())
            std::filesystem::remove(film);
        TObrazKam& camera = recordingCamera(c.zapis, 10);
        bool moving = false;
        for (const Phase& phase : c.phases) {
            if (phase.motion && !moving)
                camera.MotionStart();
            if (!phase.motion && moving)
                camera.MotionEnd();
            moving = phase.motion;
            pushFrames(camera, phase.ms, 100);
        }
        EXPECT_EQ(camera.modeWyzw(), c.endsIn);
        if (c.endsIn == ModeWyzw::Po) {
            EXPECT_FALSE(camera.currentFilmName().empty()) << "the event film is open";
        }
        const auto names = films();
        const auto closed = c.endsIn == ModeWyzw::Po ? names.size() - 1 : names.size();
        ASSERT_EQ(closed, c.filmFrames.size());
        for (size_t i = 0; i < c.filmFrames.size(); ++i)
            EXPECT_NEAR(FfprobeFrameCount(names[i]), c.filmFrames[i], 2) << names[i];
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

    ExpectDiskFull(camera.RecordFrame());
    EXPECT_EQ(camera.statusText(1), Text(TextId::NoEnougthOfFreeDisk));
    EXPECT_EQ(films(), before) << "the current film is never cleaned up";
    EXPECT_EQ(std::filesystem::file_size(before[0]), sizeBefore);
}

// Another program took the disk below the floor and the station's films
// cannot make it up: they stay, and the camera records on into what is
// left, down to the reserve.
TEST_F(RecordingControlTest, AShortageKeepsTheFilmsAndRecordsIntoWhatIsLeftAboveTheReserve)
{
    const std::string old = Paths().filmsFolder + "Cam1 2020_01_01 00_00_00.avi";
    std::ofstream(old) << "old film";
    std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    TObrazKam& camera = recordingCamera(1, 10);
    const uint64_t floor = Defaults().minFreeDiskBytes;
    m_disk.free = ShortageReserveBytes(floor) + (uint64_t { 1 } << 20);
    pushFrames(camera, 1000, 100);
    const auto recorded = films();
    ASSERT_EQ(recorded.size(), 2u);
    const auto sizeBefore = std::filesystem::file_size(recorded.back());

    pushFrames(camera, 1000, 100);
    EXPECT_FALSE(camera.RecordFrame().isError());
    EXPECT_GT(std::filesystem::file_size(recorded.back()), sizeBefore);
    EXPECT_TRUE(std::filesystem::exists(old));
    ASSERT_TRUE(CurrentDiskShortage());

    // Below the reserve nothing more is recorded.
    m_disk.free = ShortageReserveBytes(floor) - 1;
    pushFrames(camera, 1000, 100);
    ExpectDiskFull(camera.RecordFrame());
    EXPECT_EQ(camera.statusText(1), Text(TextId::NoEnougthOfFreeDisk));
    EXPECT_EQ(films(), recorded);

    m_disk.free = uint64_t { 100 } << 30;
    pushFrames(camera, 200, 100);
    EXPECT_FALSE(CurrentDiskShortage()) << "room again ends the shortage";
}

TEST_F(RecordingControlTest, FullDiskDeletesOldestFilmThatIsNotInUse)
{
    // The camera's newest film stays whatever its age; the one before it goes.
    const std::string old = Paths().filmsFolder + "Cam1 2020_01_01 00_00_00.avi";
    const std::string newest = Paths().filmsFolder + "Cam1 2020_01_02 00_00_00.avi";
    for (const std::string& film : { old, newest }) {
        std::ofstream(film) << "old film";
        // Sparse: as large as the room the disk below lacks.
        std::filesystem::resize_file(film, uint64_t { 300 } << 20);
    }
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(old, now - std::chrono::hours(48));
    std::filesystem::last_write_time(newest, now - std::chrono::hours(24));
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
    EXPECT_TRUE(std::filesystem::exists(newest));
    EXPECT_EQ(films().size(), 2u);
    EXPECT_NE(camera.statusText(1), Text(TextId::NoEnougthOfFreeDisk));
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

namespace vistrel::test {

namespace {

// Occurrences of text in the log.
size_t CountOf(const std::string& log, const std::string& text)
{
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

}

// A film the disk refuses (the folder gone, the disk full, a write that
// fails) must never lose frames in silence: the log and the status say so
// at once, the frames count as not stored, and recording takes up again by
// itself when the disk is back.
TEST_F(RecordingControlTest, FramesTheDiskRefusesAreReportedAndRecordingResumes)
{
    struct Case {
        const char* name;
        const char* logLine;
        const char* cause; // what the line says after the film's name
        int status;
        std::function<void()> fail;
        std::function<void()> mend;
    };
    const auto folder = [] { return std::filesystem::path(Paths().filmsFolder); };
    const Case cases[] = {
        { "films folder gone", " Blad otwarcia filmu ", "creating the film: Not a directory", 133,
            [&] {
                std::filesystem::remove_all(folder());
                std::ofstream(folder().string().substr(0, folder().string().size() - 1)) << "not a folder";
            },
            [&] {
                std::filesystem::remove(folder().string().substr(0, folder().string().size() - 1));
                std::filesystem::create_directories(folder());
            } },
        { "write refused", " Blad zapisu filmu ", "writing a frame: File too large", 133,
            [this] {
                // The film may not grow: every further write is refused, as on a full disk.
                std::signal(SIGXFSZ, SIG_IGN);
                uintmax_t largest = std::filesystem::file_size(Paths().logFile);
                for (const auto& film : films())
                    largest = std::max(largest, std::filesystem::file_size(film));
                rlimit limit {};
                getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = largest + 4096;
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
            },
            [] {
                rlimit limit {};
                getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = limit.rlim_max;
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
            } },
        { "disk full", " Brak miejsca na dysku", " - zapis wstrzymany", 132, [this] { m_disk.free = 1024; },
            [this] { m_disk.free = uint64_t { 100 } << 30; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Paths().filmsFolder);
        std::filesystem::create_directories(Paths().filmsFolder);
        TObrazKam& camera = recordingCamera(2, 10);
        pushFrames(camera, 1000, 100);
        camera.MotionStart();
        if (std::string(c.name) != "films folder gone")
            pushFrames(camera, 300, 100);
        c.fail();
        const uint64_t storedBefore = camera.counters().skipped.notStored;
        pushFrames(camera, 2000, 100);

        const std::string failing = logText();
        EXPECT_EQ(CountOf(failing, c.logLine), 1u) << failing;
        EXPECT_EQ(CountOf(failing, c.cause), 1u) << failing;
        EXPECT_EQ(camera.statusText(1), Text(c.status));
        const uint64_t lost = camera.counters().skipped.notStored - storedBefore;
        EXPECT_GE(lost, 15u);
        EXPECT_LE(lost, 21u);

        c.mend();
        pushFrames(camera, 2000, 100);
        camera.MotionEnd();
        pushFrames(camera, 6000, 100);

        const std::string log = logText();
        EXPECT_EQ(CountOf(log, " Zapis filmu wznowiony po "), 1u) << log;
        EXPECT_EQ(camera.statusText(1), Text(TextId::Active));
        const auto names = films();
        ASSERT_FALSE(names.empty());
        long frames = 0;
        for (const auto& film : names) {
            EXPECT_TRUE(DecodesCleanly(film)) << film;
            frames += FfprobeFrameCount(film);
        }
        // The event's frames after the disk came back, and its pre-recording.
        EXPECT_GE(frames, 70);
        m_set.reset();
        SetCameraSet(nullptr);
        std::ofstream(Paths().logFile, std::ios::trunc).flush();
    }
}

}

namespace vistrel::test {

// A compressor that gives nothing loses the frame for the film: it counts,
// the status says so, and the log gets one line a minute instead of one a
// frame (which would push the log's history out within minutes).
TEST_F(RecordingControlTest, CompressorGivingNothingIsCountedAndLoggedOnceAMinute)
{
    TObrazKam& camera = recordingCamera(1, 10);
    BitmapInfoHeader header = m_frame.infoHeader();
    header.compression = 0x3334504D; // "MP43"
    auto started = camera.StartCompressor(header, 10);
    ASSERT_FALSE(started.isError()) << started.error().describe();
    camera.setCodecEnabled(true);
    pushFrames(camera, 1000, 100);
    const uint64_t recordedBefore = camera.counters().recorded;
    ASSERT_GE(recordedBefore, 9u);

    camera.codec().EndCompress(); // from here on every frame comes back empty
    pushFrames(camera, 120000, 100);
    const std::string log = logText();
    EXPECT_EQ(CountOf(log, " Blad kompresji"), 2u) << "at once, then a minute later";
    EXPECT_NE(log.find(" Blad kompresji: the compressor is not started (600 klatek nie zapisanych)"), std::string::npos)
        << log;
    EXPECT_EQ(camera.statusText(1), Text(TextId::CompressionSaveError));
    EXPECT_GE(camera.counters().skipped.notStored, 1195u);
    EXPECT_EQ(camera.counters().recorded, recordedBefore);

    ASSERT_FALSE(camera.codec().BeginCompress().isError());
    pushFrames(camera, 1000, 100);
    EXPECT_NE(logText().find(" Kompresja wznowiona po 1200 klatkach nie skompresowanych"), std::string::npos);
    EXPECT_EQ(camera.statusText(1), Text(TextId::Active));
    EXPECT_GT(camera.counters().recorded, recordedBefore);
}

}
