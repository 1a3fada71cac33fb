/*
 * Plays short films made by ffmpeg through ArchivePlayback and CaptureGraph, and checks frame
 * count, timing, picture layout and how stopping, pausing and reaching the end affect the
 * position. The films are made once for the whole suite and shared through static members; if that
 * fails, the tests are skipped. A test attaches a FrameRecorder to its graph before running it,
 * then waits on the recorder for frames or the Complete event before it looks at the results.
 * Further cases cover files that cannot be played.
 */
#include "platform/archive_playback.h"
#include "platform/capture.h"

#include "platform/frame_recorder.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace vistrel {
namespace {

// Two small films made once with ffmpeg: a moving test picture, and a still
// one whose top half is red and bottom half blue (to see orientation and
// channel order).
class ArchivePlaybackTest : public ::testing::Test {
protected:
    // Runs once before the first test. Each test gets a new fixture object, so folder, paths and
    // outcome have to be static.
    static void SetUpTestSuite()
    {
        s_folder = new test::TempFolder;
        s_moving = s_folder->file("moving.avi");
        s_halves = s_folder->file("halves.avi");
        std::string quiet = " -hide_banner -loglevel error -y ";
        std::string moving = "ffmpeg" + quiet + "-f lavfi -i testsrc=size=160x120:rate=10 -t 1 -c:v mjpeg '" + s_moving + "'";
        std::string halves = "ffmpeg" + quiet
            + "-f lavfi -i color=c=blue:s=64x48:r=5,drawbox=x=0:y=0:w=64:h=24:color=red:t=fill -t 1 -c:v mjpeg -q:v 2 '"
            + s_halves + "'";
        s_made = std::system(moving.c_str()) == 0 && std::system(halves.c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so no test opens a film that
        // was not made.
        if (!s_made)
            GTEST_SKIP() << "ffmpeg could not make the test films";
    }

    static test::TempFolder* s_folder;
    static std::string s_moving;
    static std::string s_halves;
    static bool s_made;
};

test::TempFolder* ArchivePlaybackTest::s_folder = nullptr;
std::string ArchivePlaybackTest::s_moving;
std::string ArchivePlaybackTest::s_halves;
bool ArchivePlaybackTest::s_made = false;

TEST_F(ArchivePlaybackTest, DeliversEveryFrameAtTheFilmsSizeThenCompletes)
{
    std::unique_ptr<ArchivePlayback> film;
    ASSERT_EQ(ArchivePlayback::open(s_moving, film), CaptureCode::Ok);
    EXPECT_DOUBLE_EQ(film->frameRate(), 10.0);
    // Unpaced, the film does not wait for each frame's due time. It has to be set before the film
    // is moved into the graph below.
    film->setPaced(false);
    EXPECT_EQ(film->sampleFormat(), (CaptureFormat { 0, 160, 120, 24 }));

    CaptureGraph graph;
    test::FrameRecorder recorder;
    recorder.attach(graph);
    ASSERT_EQ(graph.bindDevice(std::move(film)), CaptureCode::Ok);
    graph.activate();
    ASSERT_EQ(graph.run(), CaptureCode::Ok);
    ASSERT_TRUE(recorder.awaitEvent(GraphEvent::Complete));
    EXPECT_EQ(graph.state(), GraphState::Stopped);

    auto frames = recorder.frames();
    ASSERT_EQ(frames.size(), 10u);
    for (size_t i = 0; i < frames.size(); ++i) {
        // A row of 160 pixels at 3 bytes is 480 bytes, already a multiple of the 4 that DIB rows
        // need, so a frame has 480 * 120 = 57600 bytes.
        EXPECT_EQ(frames[i].bytes.size(), DibStride(160, 24) * 120);
        EXPECT_NEAR(frames[i].sampleTime, 0.1 * static_cast<double>(i), 1e-6);
    }
    // The test picture moves, so equal frames would mean that one picture was delivered again and
    // again.
    EXPECT_NE(frames[0].bytes, frames[5].bytes);

    // The end rewound the film: it plays again from its first frame.
    recorder.reset();
    ASSERT_EQ(graph.run(), CaptureCode::Ok);
    ASSERT_TRUE(recorder.awaitEvent(GraphEvent::Complete));
    auto again = recorder.frames();
    ASSERT_EQ(again.size(), 10u);
    EXPECT_EQ(again[0].bytes, frames[0].bytes);
}

TEST_F(ArchivePlaybackTest, PicturesArriveBottomUpInBlueGreenRedOrder)
{
    CaptureGraph graph;
    test::FrameRecorder recorder;
    recorder.attach(graph);
    graph.setMode(GraphMode::Playback);
    graph.activate();
    ASSERT_EQ(graph.renderFile(s_halves), CaptureCode::Ok);
    // The cast relies on renderFile() having just made an ArchivePlayback the graph's source.
    static_cast<ArchivePlayback*>(graph.source())->setPaced(false);
    ASSERT_EQ(graph.run(), CaptureCode::Ok);
    ASSERT_TRUE(recorder.awaitFrames(1));
    graph.stop();

    auto frame = recorder.frames().front().bytes;
    size_t stride = DibStride(64, 24);
    const uint8_t* bottom = frame.data() + 10 * stride + 30 * 3; // DIB row 10: near the bottom
    const uint8_t* top = frame.data() + 40 * stride + 30 * 3;    // DIB row 40: near the top
    EXPECT_GT(bottom[0], 200) << "blue at the bottom";
    EXPECT_LT(bottom[2], 60);
    EXPECT_GT(top[2], 200) << "red at the top";
    EXPECT_LT(top[0], 60);
}

TEST_F(ArchivePlaybackTest, PlaysAtTheFilmsRate)
{
    CaptureGraph graph;
    test::FrameRecorder recorder;
    recorder.attach(graph, false);
    graph.activate();
    ASSERT_EQ(graph.renderFile(s_moving), CaptureCode::Ok);
    // Taken before run(), so start-up time can only lengthen the measurement. The bound of 880 ms
    // leaves 20 ms of tolerance below the 0.9 s.
    auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(graph.run(), CaptureCode::Ok);
    ASSERT_TRUE(recorder.awaitEvent(GraphEvent::Complete));
    // The tenth frame is due 0.9 s after the first.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(880));
    EXPECT_EQ(recorder.frameCount(), 10u);
}

TEST_F(ArchivePlaybackTest, StoppingMidFilmRewinds)
{
    CaptureGraph graph;
    test::FrameRecorder recorder;
    recorder.attach(graph);
    graph.activate();
    ASSERT_EQ(graph.renderFile(s_moving), CaptureCode::Ok);
    ASSERT_EQ(graph.run(), CaptureCode::Ok);
    ASSERT_TRUE(recorder.awaitFrames(2));
    graph.stop();
    // Kept before the reset so that the second run can be compared with it. Equal bytes and a time
    // of 0.0 together show that the film began again.
    auto first = recorder.frames().front().bytes;
    EXPECT_TRUE(recorder.events().empty()) << "a stop is not the end of the film";

    recorder.reset();
    ASSERT_EQ(graph.run(), CaptureCode::Ok);
    ASSERT_TRUE(recorder.awaitFrames(1));
    graph.stop();
    EXPECT_EQ(recorder.frames().front().bytes, first);
    EXPECT_DOUBLE_EQ(recorder.frames().front().sampleTime, 0.0);
}

TEST_F(ArchivePlaybackTest, PausingHoldsThePositionNoFrameLostOrRepeated)
{
    CaptureGraph graph;
    test::FrameRecorder recorder;
    recorder.attach(graph, false);
    graph.activate();
    ASSERT_EQ(graph.renderFile(s_moving), CaptureCode::Ok);
    // Pausing a stopped graph cues the film without playing it.
    ASSERT_EQ(graph.pause(), CaptureCode::Ok);
    ASSERT_EQ(graph.run(), CaptureCode::Ok);
    ASSERT_TRUE(recorder.awaitFrames(3));
    ASSERT_EQ(graph.pause(), CaptureCode::Ok);
    ASSERT_EQ(graph.run(), CaptureCode::Ok);
    ASSERT_TRUE(recorder.awaitEvent(GraphEvent::Complete));

    // Ten frames at steps of 0.1 s rule out both faults: a lost frame would leave a gap in the
    // times, a repeated one would shift those after it.
    auto frames = recorder.frames();
    ASSERT_EQ(frames.size(), 10u);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_NEAR(frames[i].sampleTime, 0.1 * static_cast<double>(i), 1e-6);
}

TEST_F(ArchivePlaybackTest, UnusableFilesAreRefusedWithACode)
{
    // The text starts with the letters of a real AVI header, so looking at the first four bytes
    // alone would not be enough to refuse it.
    std::ofstream(s_folder->file("text.avi")) << "RIFF but not really";
    struct Case {
        std::string path;
        int code;
    };
    const Case cases[] = {
        { s_folder->file("missing.avi"), CaptureCode::FileOpenFailed },
        { s_folder->file("text.avi"), CaptureCode::FileOpenFailed },
    };
    // Each file is tried directly and through a graph. Both must give the same code, and a refusal
    // leaves neither a film object nor a source behind.
    for (const Case& c : cases) {
        std::unique_ptr<ArchivePlayback> film;
        EXPECT_EQ(ArchivePlayback::open(c.path, film), c.code) << c.path;
        EXPECT_EQ(film, nullptr);
        CaptureGraph graph;
        EXPECT_EQ(graph.renderFile(c.path), c.code);
        EXPECT_FALSE(graph.hasSource());
    }
}

TEST_F(ArchivePlaybackTest, ASoundOnlyFileHasNoVideo)
{
    std::string sound = s_folder->file("tone.wav");
    std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.2 '" + sound + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::unique_ptr<ArchivePlayback> film;
    // The file is valid and can be opened, so it gets a code of its own instead of FileOpenFailed.
    EXPECT_EQ(ArchivePlayback::open(sound, film), CaptureCode::NoVideoStream);
}

}
}
