#include "integration/station_process.h"

#include "support/small_disk.h"

#include <gtest/gtest.h>
#include <set>

namespace vistrel::test {

namespace {

std::set<std::string> NamesIn(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.insert(entry.path().filename().string());
    return names;
}

// Frame chunks written so far into a film being recorded (it has no index yet).
long FramesIn(const std::string& film)
{
    const std::string bytes = ReadFile(film);
    long frames = 0;
    for (size_t at = bytes.find("00dc"); at != std::string::npos; at = bytes.find("00dc", at + 4))
        ++frames;
    return frames;
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

}

// Another program fills the disk under two recording cameras, the station
// is killed, and starts again on the still-full disk: the store opens for
// reading, nothing the crash left is deleted (not even the old films, which
// together cannot make the room), and the films the full disk kept from
// their repair are repaired once there is room.
TEST(FullDisk, ACrashOnADiskFilledBySomethingElseLosesNoFilm)
{
    // Smaller than the clean-up's floor: the station's films never make it up.
    SmallDisk disk(40u << 20);
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
    TempHome outside; // the station's console output, on a disk with room
    const std::string home = disk.path();
    const std::vector<std::string> common { "Active", "bool", "1", "Format", "dword", "0", "System Fps", "dword", "25",
        "Fps", "dword", "25", "Zapis", "dword", "1", "CodecMPEG4", "dword", "1" };
    auto with = [&](std::vector<std::string> values, const std::string& device) {
        values.insert(values.end(), { "Device", "dword", device });
        return values;
    };
    PrepareHome(home, { { 1, with(common, TestPatternDevice(1)) }, { 2, with(common, TestPatternDevice(2)) } });
    const std::string films = home + "Films/";
    std::filesystem::create_directories(films);
    // Two days old and not the cameras' newest: the clean-up may delete them,
    // but their megabyte cannot bring a full disk to the floor.
    for (const char* name : { "Cam1 2026_12_30 10_00_00.avi.damaged", "Cam2 2026_12_30 10_00_00.avi.damaged" }) {
        std::ofstream(films + name) << std::string(512 * 1024, 'o');
        std::filesystem::last_write_time(
            films + name, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    }

    const std::string first = outside.path() + "first.txt";
    const std::string shortageLine = "the disk is full and the station's own films cannot free it";
    std::set<std::string> atCrash;
    {
        StationProcess station(home, first);
        ASSERT_TRUE(WaitFor([&] { return FilmsOf(films, 1).size() == 1 && FilmsOf(films, 2).size() == 1; },
            std::chrono::seconds(30)))
            << ReadFile(first);
        // Recording goes on while the space left above the reserve lasts;
        // long enough that a film's index no longer fits in the room its
        // last page has left, so the full disk keeps its repair from it.
        ASSERT_TRUE(WaitFor(
            [&] { return FramesIn(FilmsOf(films, 1).front()) >= 400 && FramesIn(FilmsOf(films, 2).front()) >= 400; },
            std::chrono::seconds(60)))
            << ReadFile(first);
        ASSERT_GT(disk.fill(), 0u);
        ASSERT_TRUE(WaitFor([&] { return ReadFile(first).find(shortageLine) != std::string::npos; },
            std::chrono::seconds(30)))
            << ReadFile(first);
        atCrash = NamesIn(films);
        station.signal(SIGKILL);
        station.wait(std::chrono::seconds(10));
    }
    ASSERT_EQ(atCrash.size(), 4u);
    // The other program takes what the station's cut writes gave back, too.
    disk.fill();

    const std::string second = outside.path() + "second.txt";
    {
        StationProcess station(home, second);
        // Started on the full disk: the store was read, the cameras run,
        // and the clean-up has looked and refused.
        ASSERT_TRUE(WaitFor([&] { return ReadFile(second).find(shortageLine) != std::string::npos; },
            std::chrono::seconds(60)))
            << ReadFile(second);
        EXPECT_NE(ReadFile(second).find("Settings store: the disk is full or cannot be written"), std::string::npos)
            << ReadFile(second);
        EXPECT_EQ(NamesIn(films), atCrash);

        // The other program lets go: the films held from their repair are
        // repaired now, not at the start.
        const size_t logBefore = ReadFile(home + "Vistrel.log").size();
        disk.release();
        const auto repairedSince
            = [&] { return CountOf(ReadFile(home + "Vistrel.log").substr(logBefore), " Naprawiono film "); };
        ASSERT_TRUE(WaitFor([&] { return repairedSince() == 2; }, std::chrono::seconds(60)))
            << ReadFile(home + "Vistrel.log") << ReadFile(second);
        for (const std::string& name : atCrash)
            EXPECT_TRUE(std::filesystem::exists(films + name)) << name;
        station.signal(SIGTERM);
        ASSERT_EQ(station.wait(std::chrono::seconds(60)), 0) << ReadFile(second);
    }

    for (const std::string& name : atCrash) {
        if (!name.ends_with(".avi"))
            continue;
        EXPECT_GT(FfprobeFrameCount(films + name), 0) << name;
        EXPECT_TRUE(DecodesCleanly(films + name)) << name;
    }
    EXPECT_EQ(CountOf(ReadFile(home + "Vistrel.log"), " Clean-up: deleted "), 0u) << ReadFile(home + "Vistrel.log");
}

}
