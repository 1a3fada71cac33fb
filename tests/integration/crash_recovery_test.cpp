#include "integration/station_process.h"

#include <gtest/gtest.h>

namespace vistrel::test {

// The plug is pulled (kill -9) while two cameras record, one compressed and
// one raw; the next start comes up as after a crash and repairs the films.
TEST(CrashRecovery, FilmsLeftOpenByAKillArePlayableAfterTheNextStart)
{
    TempHome home;
    const std::string compressedDevice = TestPatternDevice(1);
    const std::string rawDevice = TestPatternDevice(2);
    const std::vector<std::string> common { "Active", "bool", "1", "Format", "dword", "0", "System Fps", "dword", "10",
        "Fps", "dword", "10", "Zapis", "dword", "1" };
    auto with = [&](std::vector<std::string> values, const std::string& device, const std::string& codec) {
        values.insert(values.end(), { "Device", "dword", device, "CodecMPEG4", "dword", codec });
        return values;
    };
    PrepareHome(home.path(), { { 1, with(common, compressedDevice, "1") }, { 2, with(common, rawDevice, "0") } });
    const std::string films = home.path() + "Films/";
    long framesBeforeKill = 0;

    {
        StationProcess station(home.path(), home.path() + "first.txt");
        ASSERT_TRUE(WaitFor([&] { return Films(films).size() == 2; }, std::chrono::seconds(30)))
            << ReadFile(home.path() + "first.txt");
        // What the raw film holds tells how many frames were captured (each
        // chunk: 8 bytes and the frame). The plug is pulled once it holds
        // five seconds' worth, however slowly a loaded machine records.
        const auto rawFrames = [&] {
            long rawBytes = 0;
            for (const auto& name : Films(films))
                if (name.find("Cam2") != std::string::npos)
                    rawBytes = static_cast<long>(std::filesystem::file_size(name));
            return rawBytes / (320 * 240 * 3 + 8);
        };
        ASSERT_TRUE(WaitFor([&] { return rawFrames() >= 50; }, std::chrono::seconds(60)))
            << ReadFile(home.path() + "first.txt");
        framesBeforeKill = rawFrames();
        station.signal(SIGKILL);
        station.wait(std::chrono::seconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(home.path() + "Run.vl"));
    ASSERT_GT(framesBeforeKill, 20);

    {
        StationProcess station(home.path(), home.path() + "second.txt");
        ASSERT_TRUE(WaitFor([&] { return Films(films).size() >= 4; }, std::chrono::seconds(30)))
            << ReadFile(home.path() + "second.txt");
        station.signal(SIGTERM);
        ASSERT_EQ(station.wait(std::chrono::seconds(60)), 0);
    }

    const std::string log = ReadFile(home.path() + "Vistrel.log");
    EXPECT_NE(log.find(" Naprawiono film "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home.path() + "Run.vl"));
    auto names = Films(films);
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 4u);
    int longFilms = 0;
    for (const auto& name : names) {
        const long frames = FfprobeFrameCount(name);
        EXPECT_GT(frames, 0) << name;
        EXPECT_TRUE(DecodesCleanly(name)) << name;
        // Less one second's worth (10 frames), and a little for the two
        // cameras not being cut at exactly the same frame.
        if (frames >= framesBeforeKill - 10 - 3)
            ++longFilms;
    }
    EXPECT_GE(longFilms, 2) << "both films cut by the kill keep what was captured, less about a second";
}

}
