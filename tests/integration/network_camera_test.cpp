#include "integration/station_process.h"
#include "support/camera_servers.h"

#include <gtest/gtest.h>

namespace vistrel::test {

namespace {

using namespace std::chrono_literals;

// Camera n on a stream; the password, if any, goes through standard input
// as an owner would type it.
void StoreNetworkCamera(const std::string& home, int number, const std::string& url, int zapis, int detection,
    const std::string& user = {}, const std::string& password = {})
{
    // Tests with two cameras call this twice on the same home, so the second call must leave the
    // first camera's settings in place.
    PrepareHome(home,
        { { number, { "Active", "bool", "1", "Stream URL", "sz", url, "System Fps", "dword", "10", "Fps", "dword", "10",
                        "Zapis", "dword", std::to_string(zapis), "DR-czułość", "dword", std::to_string(detection) } } });
    const std::string key = "Kamera " + std::to_string(number);
    // With the default empty arguments neither setting is written, and the camera connects without
    // an account.
    if (!user.empty())
        RunTool({ kReg, "--home", home, "set", key, "Stream user", "sz", user });
    if (!password.empty())
        RunTool({ kReg, "--home", home, "set", key, "Stream password", "sz", "-" }, password);
}

}

TEST(NetworkCamera, RtspAndHttpCamerasRecordContinuousAndTriggeredFilms)
{
    TempHome home;
    CameraServer rtsp("rtsp_server.py", { "h264", "320", "240", "10", "kamera", "Tajne:1" });
    CameraServer http("mjpeg_server.py", { "320", "240", "10" });
    ASSERT_GT(rtsp.port(), 0);
    ASSERT_GT(http.port(), 0);
    // Camera 1 records continuously (Zapis 1, detection 0) and camera 2 on alarm (Zapis 2,
    // detection 7); the waits below rely on this split.
    StoreNetworkCamera(home.path(), 1, RtspUrl(rtsp), 1, 0, "kamera", "Tajne:1");
    // The HTTP camera's picture moves all the time: its alarm never ends.
    StoreNetworkCamera(home.path(), 2, HttpUrl(http, "/video.mjpg"), 2, 7);

    StationProcess station(home.path(), home.path() + "out.txt");
    const std::string films = home.path() + "Films/";
    // Film sizes stand for frame counts: a frame of 320 x 240 pixels at three bytes each is
    // 230,400 bytes, so 40 frames make 9,216,000 bytes and 20 make 4,608,000. The empty checks
    // come first because indexing an empty list would be undefined. For camera 2 the newest film
    // is measured, as an earlier one may hold just the frames before the alarm.
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto continuous = FilmsOf(films, 1);
            const auto triggered = FilmsOf(films, 2);
            return !continuous.empty() && !triggered.empty()
                && std::filesystem::file_size(continuous[0]) > 320 * 240 * 3 * 40
                && std::filesystem::file_size(triggered.back()) > 320 * 240 * 3 * 20;
        },
        60s))
        << ReadFile(home.path() + "Vistrel.log");
    station.signal(SIGTERM);
    ASSERT_EQ(station.wait(60s), 0);

    for (int camera : { 1, 2 }) {
        SCOPED_TRACE("camera " + std::to_string(camera));
        const auto names = FilmsOf(films, camera);
        ASSERT_FALSE(names.empty());
        // A pre-recording film may hold only the few frames before the alarm.
        EXPECT_GT(FfprobeFrameCount(names.back()), 15) << names.back();
        // The short films must be whole as well: at least one frame, no decoding errors and the
        // camera's own picture size.
        for (const std::string& name : names) {
            EXPECT_GT(FfprobeFrameCount(name), 0) << name;
            EXPECT_TRUE(DecodesCleanly(name)) << name;
            EXPECT_EQ(CommandOutput("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of "
                                    "csv=p=0 "
                          + Quoted(name)),
                "320,240\n");
        }
    }
    const std::string log = ReadFile(home.path() + "Vistrel.log");
    EXPECT_NE(log.find(" Stream URL - " + RtspUrl(rtsp)), std::string::npos) << "the dump names the stream";
    // The password reaches the station through its stored settings, so neither the log nor the
    // console output may repeat it.
    EXPECT_EQ(log.find("Tajne:1"), std::string::npos) << "never the password";
    EXPECT_EQ(ReadFile(home.path() + "out.txt").find("Tajne:1"), std::string::npos);
}

TEST(NetworkCamera, ServerGoneAndBackGivesAClosedFilmANewOneAndNoAlarm)
{
    TempHome home;
    CameraServer rtsp("rtsp_server.py", { "h264", "320", "240", "10" });
    ASSERT_GT(rtsp.port(), 0);
    StoreNetworkCamera(home.path(), 1, RtspUrl(rtsp), 1, 0);
    // The still picture has no motion: a triggered camera records nothing
    // unless the reconnection is taken for motion.
    StoreNetworkCamera(home.path(), 2, RtspUrl(rtsp), 2, 7);

    StationProcess station(home.path(), home.path() + "out.txt");
    const std::string films = home.path() + "Films/";
    const std::string logPath = home.path() + "Vistrel.log";
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto names = FilmsOf(films, 1);
            return !names.empty() && std::filesystem::file_size(names[0]) > 320 * 240 * 3 * 30;
        },
        60s))
        << ReadFile(logPath);

    // What the log says from the kill on (a loaded server may already have
    // refused a first connection, which the camera retried).
    const size_t killedAt = ReadFile(logPath).size();
    const auto sinceKill = [&] { return ReadFile(logPath).substr(killedAt); };
    rtsp.stop();
    ASSERT_TRUE(WaitFor([&] { return Occurrences(sinceKill(), " Zrodlo utracone - ") >= 2; }, 30s)) << ReadFile(logPath);
    const auto beforeLoss = FilmsOf(films, 1);
    ASSERT_FALSE(beforeLoss.empty());
    // Closed in order while the server is away: it plays to its end now.
    EXPECT_GT(FfprobeFrameCount(beforeLoss.back()), 25);
    EXPECT_TRUE(DecodesCleanly(beforeLoss.back()));

    // Away until each camera has tried again and failed: the outage spans a
    // refused reconnection, which must neither open a film nor raise an alarm.
    ASSERT_TRUE(WaitFor([&] { return Occurrences(sinceKill(), " Zrodlo niedostepne - cannot connect") >= 2; }, 30s))
        << ReadFile(logPath);
    ASSERT_TRUE(rtsp.restart());
    ASSERT_TRUE(WaitFor([&] { return Occurrences(sinceKill(), " Zrodlo powrocilo po ") >= 2; }, 60s))
        << ReadFile(logPath);
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto names = FilmsOf(films, 1);
            return names.size() == beforeLoss.size() + 1
                && std::filesystem::file_size(names.back()) > 320 * 240 * 3 * 30;
        },
        30s))
        << ReadFile(logPath);
    station.signal(SIGTERM);
    ASSERT_EQ(station.wait(60s), 0);

    const auto names = FilmsOf(films, 1);
    ASSERT_EQ(names.size(), beforeLoss.size() + 1) << "one new film after the return";
    EXPECT_GT(FfprobeFrameCount(names.back()), 25);
    EXPECT_TRUE(DecodesCleanly(names.back()));
    EXPECT_TRUE(FilmsOf(films, 2).empty()) << "the reconnection raised an alarm";
    const std::string log = sinceKill();
    EXPECT_EQ(Occurrences(log, "Kam1 Zrodlo utracone - the stream broke off"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "Kam1 Zrodlo powrocilo po "), 1u) << log;
    EXPECT_EQ(Occurrences(log, "Kam1 Lost: "), 0u) << "the loss is logged once\n" << log;

    // The English station's console: each event once, in English, in words.
    const std::string console = ReadFile(home.path() + "out.txt");
    EXPECT_EQ(Occurrences(console, "Cam1 source lost: the stream broke off"), 1u) << console;
    EXPECT_EQ(Occurrences(console, "Cam1 source back after "), 1u) << console;
    for (const char* foreign : { "Zrodlo", "Kam1", "Lost: ", "FilterGraph", "retry in" })
        EXPECT_EQ(console.find(foreign), std::string::npos) << foreign << " in:\n" << console;
}

TEST(NetworkCamera, WrongPasswordIsSaidAndRetriedSlowly)
{
    TempHome home;
    CameraServer rtsp("rtsp_server.py", { "h264", "160", "120", "10", "kamera", "dobre" });
    ASSERT_GT(rtsp.port(), 0);
    StoreNetworkCamera(home.path(), 1, RtspUrl(rtsp), 1, 0, "kamera", "zle");

    StationProcess station(home.path(), home.path() + "out.txt");
    const std::string logPath = home.path() + "Vistrel.log";
    ASSERT_TRUE(WaitFor(
        [&] { return ReadFile(logPath).find("the camera refused the user name or password") != std::string::npos; },
        30s))
        << ReadFile(logPath);
    const int early = rtsp.connections();
    std::this_thread::sleep_for(12s);
    const int later = rtsp.connections();
    station.signal(SIGTERM);
    ASSERT_EQ(station.wait(60s), 0);

    // Pauses of 1, 2, 4 and 8 s: at most four more attempts in 12 s.
    EXPECT_GE(later - early, 1) << "it keeps trying";
    EXPECT_LE(later - early, 4) << "a tight loop";
    const std::string log = ReadFile(logPath);
    EXPECT_EQ(Occurrences(log, "Kam1 Zrodlo niedostepne - the camera refused the user name or password"), 1u)
        << "one line for the outage, not one per attempt\n"
        << log;
    const std::string console = ReadFile(home.path() + "out.txt");
    EXPECT_EQ(Occurrences(console, "Cam1 source unavailable: the camera refused the user name or password"), 1u)
        << "the console says it once\n"
        << console;
    EXPECT_TRUE(Films(home.path() + "Films/").empty());
    EXPECT_EQ(log.find("zle"), std::string::npos);
}

}
