#include "integration/station_process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vistrel::test {

// A camera whose films are H.264 with a key frame every 50 frames: the
// stream server's clients still get MP43 frames that each decode alone,
// and the film the station writes plays from its first frame.
TEST(KeyFrameStation, StreamClientsGetIntraFramesWhileTheFilmsAreH264)
{
    TempHome home;
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", TestPatternDevice(1), "Format", "dword", "0",
                   "System Fps", "dword", "25", "Fps", "dword", "25", "Zapis", "dword", "1", "CodecMPEG4", "dword",
                   "2", "Key frame interval", "dword", "50" } } });
    SetDirectModeOnFreePorts(home.path());

    StationProcess station(home.path(), home.path() + "out.txt");
    int port = 0;
    int streamPort = 0;
    ASSERT_TRUE(WaitFor([&] { return ReadServerPorts(station, port, streamPort); }, std::chrono::seconds(40)))
        << ReadFile(home.path() + "out.txt");

    const std::string pulled = home.path() + "remote.avi";
    const std::string client = std::string(VISTREL_BINARY_DIR) + "/tools/vistrel-client";
    const std::string pull = "VISTREL_PASSWORD=secret1 " + Quoted(client) + " --user admin --host 127.0.0.1 --port "
        + std::to_string(streamPort) + " --camera 1 --frames 8 --output " + Quoted(pulled) + " >/dev/null 2>&1";
    bool gotFrames = false;
    for (int attempt = 0; attempt < 20 && !gotFrames; ++attempt)
        gotFrames = WEXITSTATUS(std::system(pull.c_str())) == 0 && FfprobeFrameCount(pulled) == 8;
    ASSERT_TRUE(gotFrames) << ReadFile(home.path() + "out.txt");
    EXPECT_TRUE(DecodesCleanly(pulled));
    const std::string tags = CommandOutput("ffprobe -v error -select_streams v:0 -show_entries "
                                           "stream=codec_tag_string -of csv=p=0 "
        + Quoted(pulled));
    EXPECT_EQ(tags, "MP43\n");
    const std::string keys = CommandOutput("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame "
                                           "-of csv=p=0 "
        + Quoted(pulled));
    EXPECT_EQ(keys, "1\n1\n1\n1\n1\n1\n1\n1\n") << "every frame a client gets decodes alone";

    station.signal(SIGTERM);
    EXPECT_EQ(station.wait(std::chrono::seconds(60)), 0);

    std::vector<std::string> films;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
        if (entry.path().extension() == ".avi" && entry.path() != pulled)
            films.push_back(entry.path().string());
    ASSERT_EQ(films.size(), 1u);
    EXPECT_EQ(CommandOutput("ffprobe -v error -select_streams v:0 -show_entries stream=codec_tag_string -of csv=p=0 "
                  + Quoted(films[0])),
        "H264\n");
    EXPECT_TRUE(DecodesCleanly(films[0]));
}

}
