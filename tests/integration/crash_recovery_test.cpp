#include "integration/station_process.h"

#include <cstdio>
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

    {
        StationProcess station(home.path(), home.path() + "first.txt");
        ASSERT_TRUE(WaitFor([&] { return Films(films).size() == 2; }, std::chrono::seconds(30)))
            << ReadFile(home.path() + "first.txt");
        std::this_thread::sleep_for(std::chrono::seconds(10));
        station.signal(SIGKILL);
        station.wait(std::chrono::seconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(home.path() + "Run.vl"));
    // About 10 s at 10 frames per second were captured before the kill.
    constexpr long kFramesBeforeKill = 10 * 10;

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
        std::printf("%s: %ld frames\n", name.c_str(), frames);
        EXPECT_TRUE(DecodesCleanly(name)) << name;
        if (frames >= kFramesBeforeKill - 10 - 5)
            ++longFilms;
    }
    EXPECT_GE(longFilms, 2) << "both films cut by the kill keep what was captured, less about a second";
}

}
