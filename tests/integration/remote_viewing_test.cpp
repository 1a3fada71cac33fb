#include "integration/station_process.h"
#include "streamserver/stream_client.h"

#include <gtest/gtest.h>

namespace vistrel::test {

namespace {

std::string Curl(const std::string& arguments)
{
    return CommandOutput("curl -s -m 20 " + arguments + " 2>/dev/null");
}

}

// A station on a permanent link in direct mode serves its camera images to
// a browser that logs in, and nothing to one that does not; the remote
// client pulls compressed frames from its stream server.
TEST(RemoteViewing, BrowserGetsLiveImagesBehindTheLogin)
{
    TempHome home;
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", TestPatternDevice(1), "Format", "dword", "0",
                   "System Fps", "dword", "10" } } });
    SetDirectModeOnFreePorts(home.path());

    StationProcess station(home.path(), home.path() + "out.txt");
    int port = 0;
    int streamPort = 0;
    ASSERT_TRUE(WaitFor([&] { return ReadServerPorts(station, port, streamPort); }, std::chrono::seconds(40)))
        << ReadFile(home.path() + "out.txt");
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    // The servers start with the camera set, the cameras a moment later.
    const std::string image = home.path() + "image.jpg";
    const std::string fetchImage = "-u admin:secret1 -o " + Quoted(image) + " -w '%{http_code} %{content_type}' " + base
        + "1x160x120x60.jpg?123";
    ASSERT_TRUE(WaitFor([&] { return Curl(fetchImage) == "200 image/jpeg"; }, std::chrono::seconds(40)))
        << ReadFile(home.path() + "out.txt");

    EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' " + base + "1x320x240x50.jpg"), "401");
    EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' -u admin:wrong " + base + "1x320x240x50.jpg"), "401");
    EXPECT_NE(CommandOutput("file " + Quoted(image)).find("160x120"), std::string::npos);
    EXPECT_EQ(Curl("-u admin:secret1 -o /dev/null -w '%{http_code}' " + base + "../Vistrel.reg"), "404");

    // The remote client pulls compressed frames of camera 1 into a film.
    const std::string film = home.path() + "remote.avi";
    const std::string client = std::string(VISTREL_BINARY_DIR) + "/tools/vistrel-client";
    const std::string pull = "VISTREL_PASSWORD=secret1 " + Quoted(client) + " --user admin --host 127.0.0.1 --port "
        + std::to_string(streamPort) + " --camera 1 --frames 5 --output " + Quoted(film) + " >/dev/null 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system(pull.c_str())), 0);
    EXPECT_EQ(FfprobeFrameCount(film), 5);
    EXPECT_TRUE(DecodesCleanly(film));

    // Started with --address 127.0.0.1: neither server answers on another
    // local address.
    EXPECT_EQ(StreamClient::connectTo("127.0.0.2", streamPort), nullptr);
    EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' -u admin:secret1 http://127.0.0.2:" + std::to_string(port) + "/"),
        "000");

    station.signal(SIGTERM);
    EXPECT_EQ(station.wait(std::chrono::seconds(60)), 0);
}

}
