#include "integration/station_process.h"
#include "support/camera_servers.h"
#include "support/silent_listener.h"

#include <gtest/gtest.h>

namespace vistrel::test {

namespace {

using namespace std::chrono_literals;

// A camera on a main stream with a second one for everything that looks.
void StoreCamera(
    const std::string& home, const std::string& url, const std::string& detectUrl, int zapis, int detection)
{
    PrepareHome(home,
        { { 1,
            { "Active", "bool", "1", "Stream URL", "sz", url, "Detect stream URL", "sz", detectUrl, "System Fps",
                "dword", "10", "Fps", "dword", "10", "Zapis", "dword", std::to_string(zapis), "DR-czułość", "dword",
                std::to_string(detection), "CodecMPEG4", "dword", "1" } } });
}

// Every film of the camera holds the main stream as it came, from a key
// frame, and plays cleanly.
void ExpectMainStreamFilms(const std::vector<std::string>& films, const std::string& size)
{
    ASSERT_FALSE(films.empty());
    for (const std::string& film : films) {
        SCOPED_TRACE(film);
        EXPECT_EQ(StreamField(film, "codec_tag_string"), "H264");
        EXPECT_EQ(StreamField(film, "width,height"), size);
        EXPECT_EQ(FirstPacketFlags(film), "K_");
        EXPECT_GT(FfprobeFrameCount(film), 0);
        EXPECT_TRUE(DecodesCleanly(film))
            << CommandOutput("ffmpeg -v error -i " + Quoted(film) + " -f null - 2>&1 | head -3");
    }
}

}

// One server, one scene, two sizes. The ball the second stream shows is the
// motion that starts the event film, and the film is the main stream's. A
// second stream of another aspect, or larger than the main one, works and
// is said.
TEST(SecondStream, MotionSeenThroughTheSecondStreamStartsAnEventFilmOfTheMainStream)
{
    struct Case {
        const char* width;
        const char* height;
        const char* said;
    };
    const Case cases[] {
        { "320", "240",
            "Kam1 Detect stream URL - the second stream (320x240) is not of the main one's aspect (640x360): the mask "
            "and the pictures follow the second stream" },
        { "1280", "720",
            "Kam1 Detect stream URL - the second stream (1280x720) is larger than the main one (640x360): detection "
            "costs more than on the main stream" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.width) + "x" + c.height);
        TempHome home;
        CameraServer rtsp(
            "rtsp_server.py", { "h264", "640", "360", "10", "--scene", "ball", "--second", c.width, c.height });
        ASSERT_GT(rtsp.port(), 0);
        StoreCamera(home.path(), RtspUrl(rtsp), SecondRtspUrl(rtsp), 2, 7);

        StationProcess station(home.path(), home.path() + "out.txt");
        const std::string films = home.path() + "Films/";
        ASSERT_TRUE(WaitFor([&] { return NewestFilmBytes(films, 1) > 60000; }, 60s))
            << ReadFile(home.path() + "Vistrel.log");
        station.signal(SIGTERM);
        ASSERT_EQ(station.wait(60s), 0);

        ExpectMainStreamFilms(FilmsOf(films, 1), "640,360");
        const std::string log = ReadFile(home.path() + "Vistrel.log");
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        EXPECT_EQ(log.find("Zrodlo utracone"), std::string::npos) << log;
    }
}

// Each stream killed in turn, on servers of their own: without the second
// stream the continuous film goes on; without the main one the film is
// closed in order and a new one starts at a key frame when it is back.
TEST(SecondStream, EachStreamLostInTurnIsSaidAndReconnectedWhileTheOtherGoesOn)
{
    TempHome home;
    CameraServer main("rtsp_server.py", { "h264", "640", "360", "10" });
    CameraServer second("rtsp_server.py", { "h264", "320", "180", "10" });
    ASSERT_GT(main.port(), 0);
    ASSERT_GT(second.port(), 0);
    StoreCamera(home.path(), RtspUrl(main), RtspUrl(second), 1, 0);

    StationProcess station(home.path(), home.path() + "out.txt");
    const std::string films = home.path() + "Films/";
    const std::string logPath = home.path() + "Vistrel.log";
    const auto filmBytes = [&] { return NewestFilmBytes(films, 1); };
    ASSERT_TRUE(WaitFor([&] { return filmBytes() > 50000; }, 60s)) << ReadFile(logPath);

    second.stop();
    ASSERT_TRUE(
        WaitFor([&] { return ReadFile(logPath).find("Kam1 Drugi strumien utracony - ") != std::string::npos; }, 30s))
        << ReadFile(logPath);
    const size_t filmsWithoutSecond = FilmsOf(films, 1).size();
    const uintmax_t bytesAtLoss = filmBytes();
    ASSERT_TRUE(WaitFor([&] { return filmBytes() > bytesAtLoss + 50000; }, 30s)) << "the film goes on\n"
                                                                                 << ReadFile(logPath);
    ASSERT_TRUE(second.restart());
    ASSERT_TRUE(
        WaitFor([&] { return ReadFile(logPath).find("Kam1 Drugi strumien powrocil po ") != std::string::npos; }, 60s))
        << ReadFile(logPath);
    EXPECT_EQ(FilmsOf(films, 1).size(), filmsWithoutSecond) << "the continuous film was not cut";

    main.stop();
    ASSERT_TRUE(
        WaitFor([&] { return ReadFile(logPath).find("Kam1 Glowny strumien utracony - ") != std::string::npos; }, 30s))
        << ReadFile(logPath);
    const auto beforeReturn = FilmsOf(films, 1);
    ASSERT_TRUE(main.restart());
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto names = FilmsOf(films, 1);
            return names.size() == beforeReturn.size() + 1 && std::filesystem::file_size(names.back()) > 50000;
        },
        60s))
        << ReadFile(logPath);
    station.signal(SIGTERM);
    ASSERT_EQ(station.wait(60s), 0);

    ExpectMainStreamFilms(FilmsOf(films, 1), "640,360");
    const std::string log = ReadFile(logPath);
    EXPECT_NE(log.find("Kam1 Glowny strumien powrocil po "), std::string::npos) << log;
    EXPECT_EQ(log.find("Zrodlo utracone"), std::string::npos) << "one stream away is no lost camera\n" << log;
    const std::string console = ReadFile(home.path() + "out.txt");
    EXPECT_EQ(Occurrences(console, "Cam1 Detect stream lost: the stream broke off"), 1u) << console;
    EXPECT_EQ(Occurrences(console, "Cam1 Main stream lost: the stream broke off"), 1u) << console;
}

// A second stream that takes the connection and never answers: the main
// stream is recorded all the same, and the wait for the second is bounded.
TEST(SecondStream, ASecondStreamThatNeverAnswersLeavesTheMainStreamRecorded)
{
    TempHome home;
    CameraServer main("rtsp_server.py", { "h264", "640", "360", "10" });
    SilentListener silent;
    ASSERT_GT(main.port(), 0);
    ASSERT_GT(silent.port(), 0);
    StoreCamera(home.path(), RtspUrl(main), "rtsp://127.0.0.1:" + std::to_string(silent.port()) + "/cam", 1, 0);

    StationProcess station(home.path(), home.path() + "out.txt");
    const std::string films = home.path() + "Films/";
    const std::string logPath = home.path() + "Vistrel.log";
    ASSERT_TRUE(WaitFor([&] { return NewestFilmBytes(films, 1) > 50000; }, 60s)) << ReadFile(logPath);
    // Tried again once capture runs, each try bounded by the network wait.
    EXPECT_TRUE(WaitFor(
        [&] { return ReadFile(logPath).find("Kam1 Drugi strumien utracony - cannot connect") != std::string::npos; },
        40s))
        << ReadFile(logPath);
    station.signal(SIGTERM);
    ASSERT_EQ(station.wait(60s), 0);

    ExpectMainStreamFilms(FilmsOf(films, 1), "640,360");
    const std::string log = ReadFile(logPath);
    EXPECT_NE(log.find("Kam1 Detect stream URL - no answer; pictures are 640x360 until the second stream connects"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("Zrodlo utracone"), std::string::npos) << log;
}

}
