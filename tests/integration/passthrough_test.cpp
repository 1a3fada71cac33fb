#include "integration/station_process.h"
#include "net/mqtt_test_support.h"
#include "recording/avi_inspect.h"
#include "recording/avi_repair.h"
#include "support/camera_servers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vistrel::test {

namespace {

using namespace std::chrono_literals;

// How a camera logs in and what it sends over.
struct CameraLink {
    std::string user;
    std::string password;
    bool udp { false };
};

void StoreCamera(const std::string& home, int number, const std::string& url, int zapis, int detection, int fps = 10,
    const CameraLink& link = {})
{
    const std::string rate = std::to_string(fps);
    PrepareHome(home,
        { { number,
            { "Active", "bool", "1", "Stream URL", "sz", url, "System Fps", "dword", rate, "Fps", "dword", rate,
                "Zapis", "dword", std::to_string(zapis), "DR-czułość", "dword", std::to_string(detection), "CodecMPEG4",
                "dword", "1", "Passthrough", "bool", "1", "Stream transport", "dword", link.udp ? "1" : "0" } } });
    const std::string key = "Kamera " + std::to_string(number);
    if (!link.user.empty())
        RunTool({ kReg, "--home", home, "set", key, "Stream user", "sz", link.user });
    if (!link.password.empty())
        RunTool({ kReg, "--home", home, "set", key, "Stream password", "sz", "-" }, link.password);
}

double FilmSeconds(const std::string& film)
{
    try {
        return std::stod(CommandOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quoted(film)));
    } catch (...) {
        return -1.0;
    }
}

// How long the camera really recorded into the film: from its first frame
// (the time in its name, made exact by the writer's note) to its last write.
double WallSeconds(const std::string& film)
{
    const int fd = ::open(film.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return -1.0;
    const auto header = avi::ReadHeader(fd, static_cast<uint64_t>(info.st_size));
    ::close(fd);
    const auto named = FilmStartFromName(film);
    if (!header || !named || !header->note.hasStart)
        return -1.0;
    const double start = *named + header->note.startOffsetMs / 1000.0;
    return static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9 - start;
}

}

// Each codec, and the ways real cameras differ from the test server's
// defaults: parameter sets sent once at connection, a slow rate, UDP, a
// password that must be escaped in the address.
TEST(Passthrough, FilmsHoldTheCamerasOwnCodecAndDecodeCleanly)
{
    struct Case {
        const char* script;
        std::vector<std::string> arguments;
        std::string path; // HTTP only
        const char* codec;
        const char* tag;
        const char* rate; // "" when the source states none
        int fps { 10 };   // the camera's
        CameraLink link {};
    };
    const std::vector<Case> cases {
        { "rtsp_server.py", { "h264", "320", "240", "10" }, "", "h264", "H264", "10/1" },
        { "rtsp_server.py", { "h265", "320", "240", "10" }, "", "hevc", "HEVC", "10/1" },
        { "rtsp_server.py", { "mjpeg", "320", "240", "10" }, "", "mjpeg", "MJPG", "10/1" },
        { "mjpeg_server.py", { "320", "240", "10" }, "/video.mjpg", "mjpeg", "MJPG", "" },
        { "rtsp_server.py", { "h264", "320", "240", "10", "--params-once" }, "", "h264", "H264", "10/1" },
        { "rtsp_server.py", { "h264", "320", "240", "2" }, "", "h264", "H264", "2/1", 2 },
        { "rtsp_server.py", { "h264", "320", "240", "10", "--udp-only" }, "", "h264", "H264", "10/1", 10,
            { {}, {}, true } },
        { "rtsp_server.py", { "h264", "320", "240", "10", "kam/era", "a/b#c?d%e@f" }, "", "h264", "H264", "10/1", 10,
            { "kam/era", "a/b#c?d%e@f", false } },
    };
    TempHome home;
    std::vector<std::unique_ptr<CameraServer>> servers;
    for (size_t i = 0; i < cases.size(); ++i) {
        servers.push_back(std::make_unique<CameraServer>(cases[i].script, cases[i].arguments));
        ASSERT_GT(servers.back()->port(), 0);
        const std::string url
            = cases[i].path.empty() ? RtspUrl(*servers.back()) : HttpUrl(*servers.back(), cases[i].path);
        // The station's own rate stays 10: a film takes the camera's.
        StoreCamera(home.path(), static_cast<int>(i) + 1, url, 1, 0, 10, cases[i].link);
    }
    RunTool({ kReg, "--home", home.path(), "set", "", "LastPodz", "dword", "9" });

    StationProcess station(home.path(), home.path() + "out.txt");
    const std::string films = home.path() + "Films/";
    std::string shortOne;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (size_t i = 0; i < cases.size(); ++i) {
                const auto names = FilmsOf(films, static_cast<int>(i) + 1);
                if (names.empty() || std::filesystem::file_size(names[0]) < 40000) {
                    shortOne = "camera " + std::to_string(i + 1) + " (" + cases[i].script + " "
                        + cases[i].arguments.back() + ") has no film of 40 kB yet";
                    return false;
                }
            }
            return true;
        },
        60s))
        << shortOne << "\n"
        << ReadFile(home.path() + "Vistrel.log");
    std::this_thread::sleep_for(3s);
    station.signal(SIGTERM);
    ASSERT_EQ(station.wait(60s), 0);

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.tag + std::string(" from ") + c.script + " " + c.arguments.back());
        const auto names = FilmsOf(films, static_cast<int>(i) + 1);
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(StreamField(names[0], "codec_name"), c.codec);
        EXPECT_EQ(StreamField(names[0], "codec_tag_string"), c.tag);
        EXPECT_EQ(StreamField(names[0], "width,height"), "320,240");
        if (*c.rate) {
            EXPECT_EQ(StreamField(names[0], "avg_frame_rate"), c.rate) << "the source's own rate";
        }
        EXPECT_EQ(FirstPacketFlags(names[0]), "K_");
        EXPECT_GT(FfprobeFrameCount(names[0]), 3 * c.fps);
        EXPECT_TRUE(DecodesCleanly(names[0]));
    }
}

// HTTP cameras carry no time stamps, and libavformat guesses 25 fps for
// them: their films must take the rate the pictures really came at, and say
// their true length in the film message.
TEST(Passthrough, FilmsOfHttpCamerasLastAsLongAsTheCameraRecordedThem)
{
    struct Case {
        const char* name;
        const char* path;
        int stationFps; // the snapshot camera is polled at this rate
        double cameraFps;
    };
    const Case cases[] = {
        { "MJPEG stream at 10 fps", "/video.mjpg", 25, 10.0 },
        { "JPEG snapshots polled at 5 fps", "/snapshot.jpg", 5, 5.0 },
    };
    const bool withBroker = !MosquittoBinary().empty();
    std::unique_ptr<Broker> broker;
    std::unique_ptr<Subscriber> live;
    TempHome home;
    if (withBroker) {
        broker = std::make_unique<Broker>();
        ASSERT_TRUE(broker->start());
        live = std::make_unique<Subscriber>(broker->port());
        ASSERT_TRUE(live->awaitSubscriptions());
        RunTool({ kReg, "--home", home.path(), "set", "", "MQTT host", "sz", "127.0.0.1" });
        RunTool({ kReg, "--home", home.path(), "set", "", "MQTT port", "dword", std::to_string(broker->port()) });
        RunTool({ kReg, "--home", home.path(), "set", "", "MQTT topic", "sz", "house/station" });
    }
    CameraServer server("mjpeg_server.py", { "320", "240", "10" });
    ASSERT_GT(server.port(), 0);
    for (size_t i = 0; i < std::size(cases); ++i)
        StoreCamera(home.path(), static_cast<int>(i) + 1, HttpUrl(server, cases[i].path), 1, 0, cases[i].stationFps);

    StationProcess station(home.path(), home.path() + "out.txt");
    const std::string films = home.path() + "Films/";
    // About eight seconds of each camera.
    ASSERT_TRUE(WaitFor(
        [&] {
            for (size_t i = 0; i < std::size(cases); ++i) {
                const auto names = FilmsOf(films, static_cast<int>(i) + 1);
                if (names.empty() || std::filesystem::file_size(names[0]) < cases[i].cameraFps * 8 * 17000)
                    return false;
            }
            return true;
        },
        60s))
        << ReadFile(home.path() + "Vistrel.log");
    station.signal(SIGTERM);
    ASSERT_EQ(station.wait(60s), 0);

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto names = FilmsOf(films, static_cast<int>(i) + 1);
        ASSERT_EQ(names.size(), 1u);
        const double played = FilmSeconds(names[0]);
        const double recorded = WallSeconds(names[0]);
        ASSERT_GT(recorded, 5.0);
        EXPECT_NEAR(played, recorded, recorded * 0.05) << "the film plays as long as it was recorded";
        EXPECT_NEAR(played * c.cameraFps, static_cast<double>(FfprobeFrameCount(names[0])), c.cameraFps * played * 0.05)
            << "at the camera's rate";
        EXPECT_TRUE(DecodesCleanly(names[0]));
        if (!withBroker)
            continue;
        const std::string topic = "house/station/camera/" + std::to_string(i + 1) + "/film";
        const auto film = live->await(topic, {}, 10s);
        ASSERT_TRUE(film) << "no film message";
        const size_t at = film->payload.find("\"length\":");
        ASSERT_NE(at, std::string::npos) << film->payload;
        EXPECT_NEAR(std::stod(film->payload.substr(at + 9)), played, 0.2) << film->payload;
    }
}

// A camera that sends every other picture claiming 30000 x 30000: those are
// never stored, they are counted, and the camera is marked as failing.
TEST(Passthrough, PicturesThatDoNotDecodeAreNotStoredButCounted)
{
    TempHome home;
    CameraServer server("mjpeg_server.py", { "320", "240", "10", "--bad-every", "2" });
    ASSERT_GT(server.port(), 0);
    StoreCamera(home.path(), 1, HttpUrl(server, "/video.mjpg"), 1, 0);
    SetDirectModeOnFreePorts(home.path());

    StationProcess station(home.path(), home.path() + "out.txt");
    int port = 0;
    int streamPort = 0;
    const auto status = [&] {
        return CommandOutput("curl -s -m 5 -u admin:secret1 http://127.0.0.1:" + std::to_string(port)
            + "/app/api/status 2>/dev/null");
    };
    // The pictures are judged over ten seconds.
    ASSERT_TRUE(WaitFor([&] { return ReadServerPorts(station, port, streamPort)
                                  && status().find("\"state\":\"failing\"") != std::string::npos; },
        60s))
        << status() << ReadFile(home.path() + "Vistrel.log");
    const std::string figures = status();
    const size_t at = figures.find("\"picturesUndecodable\":");
    ASSERT_NE(at, std::string::npos) << figures;
    EXPECT_GE(std::stol(figures.substr(at + 22)), 20) << figures;
    station.signal(SIGTERM);
    ASSERT_EQ(station.wait(60s), 0);
    const std::string log = ReadFile(home.path() + "Vistrel.log");
    EXPECT_NE(log.find(" Kam1 Obrazy kamery nie daja sie zdekodowac, pominiete "), std::string::npos) << log;

    // A machine short of time may see the camera lost and back, and a new
    // film begun: every film must play cleanly, however many there are.
    const auto names = FilmsOf(home.path() + "Films/", 1);
    ASSERT_FALSE(names.empty());
    long frames = 0;
    for (const auto& name : names) {
        frames += FfprobeFrameCount(name);
        EXPECT_TRUE(DecodesCleanly(name)) << CommandOutput("ffmpeg -v error -i " + Quoted(name) + " -f null - 2>&1 | head -3");
    }
    EXPECT_GT(frames, 40);
}

TEST(Passthrough, AlarmFilmsFromAnH264CameraEachStartAtAKeyFrame)
{
    // The ball moves all the time: the alarm comes a moment after the start,
    // between two key frames, and lasts. The event film then begins at the
    // FIFO's last key frame rather than at the packet of the alarm.
    TempHome home;
    CameraServer rtsp("rtsp_server.py", { "h264", "320", "240", "10", "--scene", "ball" });
    ASSERT_GT(rtsp.port(), 0);
    StoreCamera(home.path(), 1, RtspUrl(rtsp), 2, 7);

    StationProcess station(home.path(), home.path() + "out.txt");
    const std::string films = home.path() + "Films/";
    ASSERT_TRUE(WaitFor([&] { return NewestFilmBytes(films, 1) > 60000; }, 60s))
        << ReadFile(home.path() + "Vistrel.log");
    station.signal(SIGTERM);
    ASSERT_EQ(station.wait(60s), 0);

    const auto names = FilmsOf(films, 1);
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(StreamField(name, "codec_tag_string"), "H264");
        EXPECT_EQ(FirstPacketFlags(name), "K_");
        EXPECT_GT(FfprobeFrameCount(name), 0);
        EXPECT_TRUE(DecodesCleanly(name));
    }
}

TEST(Passthrough, ACodecAnAviCannotHoldIsSaidAndCompressedByTheStation)
{
    TempHome home;
    CameraServer rtsp("rtsp_server.py", { "vp8", "320", "240", "10" });
    ASSERT_GT(rtsp.port(), 0);
    StoreCamera(home.path(), 1, RtspUrl(rtsp), 1, 0);

    StationProcess station(home.path(), home.path() + "out.txt");
    const std::string films = home.path() + "Films/";
    ASSERT_TRUE(WaitFor(
        [&] {
            // Frames are counted while the station is still writing, so the wait depends on
            // ffprobe being able to read an unfinished film.
            const auto names = FilmsOf(films, 1);
            return !names.empty() && FfprobeFrameCount(names[0]) > 10;
        },
        60s))
        << ReadFile(home.path() + "Vistrel.log");
    station.signal(SIGTERM);
    ASSERT_EQ(station.wait(60s), 0);

    const std::string log = ReadFile(home.path() + "Vistrel.log");
    EXPECT_NE(log.find("Kam1 Passthrough - the camera's video (vp8) cannot be kept in an AVI film; films are "
                       "compressed by the station instead"),
        std::string::npos)
        << log;
    const auto names = FilmsOf(films, 1);
    // The change to the station's compressor must be settled before a film is opened; a film begun
    // and then given up would make two.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(StreamField(names[0], "codec_tag_string"), "MP43") << "the station's own compressor";
    EXPECT_GT(FfprobeFrameCount(names[0]), 10);
    EXPECT_TRUE(DecodesCleanly(names[0]));
}

TEST(Passthrough, AFilmCutByAKillIsRepairedAtTheNextStart)
{
    TempHome home;
    CameraServer rtsp("rtsp_server.py", { "h264", "320", "240", "10" });
    ASSERT_GT(rtsp.port(), 0);
    StoreCamera(home.path(), 1, RtspUrl(rtsp), 1, 0);
    const std::string films = home.path() + "Films/";
    {
        StationProcess station(home.path(), home.path() + "first.txt");
        ASSERT_TRUE(WaitFor(
            [&] {
                const auto names = FilmsOf(films, 1);
                return !names.empty() && std::filesystem::file_size(names[0]) > 60000;
            },
            60s))
            << ReadFile(home.path() + "Vistrel.log");
        station.signal(SIGKILL);
        station.wait(10s);
    }
    {
        StationProcess station(home.path(), home.path() + "second.txt");
        ASSERT_TRUE(WaitFor([&] { return FilmsOf(films, 1).size() >= 2; }, 60s)) << ReadFile(home.path() + "second.txt");
        station.signal(SIGTERM);
        ASSERT_EQ(station.wait(60s), 0);
    }
    EXPECT_NE(ReadFile(home.path() + "Vistrel.log").find(" Naprawiono film "), std::string::npos);
    const auto names = FilmsOf(films, 1);
    ASSERT_GE(names.size(), 2u);
    const std::string& repaired = names[0];
    EXPECT_EQ(StreamField(repaired, "codec_tag_string"), "H264");
    EXPECT_EQ(FirstPacketFlags(repaired), "K_") << "key-frame flags rebuilt from the stream";
    const long frames = FfprobeFrameCount(repaired);
    EXPECT_GT(frames, 10);
    // The connection's first frames reach the film in a burst; the repaired
    // film still plays at the camera's 10 fps.
    EXPECT_NEAR(FilmSeconds(repaired), frames / 10.0, frames / 10.0 * 0.05);
    EXPECT_TRUE(DecodesCleanly(repaired));
}

}
