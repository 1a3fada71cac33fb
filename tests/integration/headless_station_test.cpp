#include "integration/station_process.h"

#include <gtest/gtest.h>

namespace vistrel::test {

namespace {

// Without a line end, find returns npos and the whole text comes back.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// Line ends at the close of the text are cut first, since the last line would otherwise be empty:
// "a", "b", each with its line end, gives "b".
std::string LastLine(const std::string& text)
{
    std::string trimmed = text;
    while (trimmed.size() >= 2 && trimmed.compare(trimmed.size() - 2, 2, "\r\n") == 0)
        trimmed.resize(trimmed.size() - 2);
    const auto start = trimmed.rfind("\r\n");
    return start == std::string::npos ? trimmed : trimmed.substr(start + 2);
}

}

TEST(HeadlessStation, RecordsStopsInOrderAndRefusesSecondCopy)
{
    TempHome home;
    const std::string device = TestPatternDevice(1);
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", device, "Format", "dword", "0", "System Fps", "dword", "10",
                   "Fps", "dword", "10", "Zapis", "dword", "1" } } });

    StationProcess station(home.path(), home.path() + "out.txt");
    const std::string films = home.path() + "Films/";
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto names = Films(films);
            return !names.empty() && std::filesystem::file_size(names[0]) > 320 * 240 * 3 * 15;
        },
        std::chrono::seconds(30)))
        << ReadFile(home.path() + "out.txt");
    EXPECT_TRUE(std::filesystem::exists(home.path() + "Run.vl"));

    {
        StationProcess second(home.path(), home.path() + "second.txt");
        EXPECT_NE(second.wait(std::chrono::seconds(20)), 0);
        EXPECT_NE(ReadFile(home.path() + "second.txt").find("Vistrel is already running in this home."), std::string::npos);
    }

    station.signal(SIGTERM);
    ASSERT_EQ(station.wait(std::chrono::seconds(60)), 0);
    // Each event once on the console.
    const std::string console = ReadFile(home.path() + "out.txt");
    const std::string ending = "Please wait. The cameras are finishing their work.";
    const auto first = console.find(ending);
    ASSERT_NE(first, std::string::npos) << console;
    EXPECT_EQ(console.find(ending, first + 1), std::string::npos) << console;

    const std::string log = ReadFile(home.path() + "Vistrel.log");
    EXPECT_NE(FirstLine(log).find(" --- Uruchomienie "), std::string::npos) << FirstLine(log);
    EXPECT_NE(LastLine(log).find(" --- Zamknięcie --- "), std::string::npos) << LastLine(log);
    EXPECT_FALSE(std::filesystem::exists(home.path() + "Run.vl"));
    const auto names = Films(films);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_GT(FfprobeFrameCount(names[0]), 10);
    EXPECT_TRUE(DecodesCleanly(names[0]));

    // Footage is nobody else's business on a shared machine.
    using std::filesystem::perms;
    const perms forOthers = perms::others_all | perms::group_write;
    for (const char* folder : { "Films", "Pictures", "WWW", "WAP" })
        EXPECT_EQ(std::filesystem::status(home.path() + folder).permissions() & forOthers, perms::none) << folder;
    EXPECT_EQ(std::filesystem::status(names[0]).permissions() & (forOthers | perms::owner_exec | perms::group_exec),
        perms::none);
}

// Started as a service is: no login session, so no runtime folder, and no
// sound set up for it. The journal must not fill with what nobody can act on.
TEST(HeadlessStation, AServiceStartSaysNothingOfTheRuntimeFolderAndSoundInOneLine)
{
    TempHome home;
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", TestPatternDevice(1), "Format", "dword", "0", "Zapis", "dword",
                   "1" } } });
    const std::string outPath = home.path() + "out.txt";
    {
        // HOME is moved to the temporary folder, so sound settings kept in the tester's own home
        // are not picked up through it.
        StationProcess station(home.path(), outPath, {}, [&] {
            unsetenv("XDG_RUNTIME_DIR");
            unsetenv("SDL_AUDIODRIVER"); // the drivers a service would try
            setenv("HOME", home.path().c_str(), 1);
        });
        // A film proves that the station got as far as recording, so a quiet output cannot come
        // from an early exit.
        ASSERT_TRUE(WaitFor([&] { return !Films(home.path() + "Films/").empty(); }, std::chrono::seconds(30)))
            << ReadFile(outPath);
        station.signal(SIGTERM);
        ASSERT_EQ(station.wait(std::chrono::seconds(60)), 0) << ReadFile(outPath);
    }
    const std::string output = ReadFile(outPath);
    for (const char* noise : { "XDG_RUNTIME_DIR", "QStandardPaths", "ALSA lib", "QSocketNotifier", "QObject::" })
        EXPECT_EQ(output.find(noise), std::string::npos) << noise << " in:\n" << output;
    std::istringstream lines(output);
    // Counts lines, not words: one line that mentions both ALSA and audio counts once.
    int soundLines = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find("sound") != std::string::npos || line.find("ALSA") != std::string::npos
            || line.find("audio") != std::string::npos)
            ++soundLines;
    EXPECT_LE(soundLines, 1) << output;
}

TEST(HeadlessStation, HomeWithoutCredentialsClosesInOrder)
{
    // PrepareHome is left out on purpose, so the station finds no credentials here.
    TempHome home;
    StationProcess station(home.path(), home.path() + "out.txt");
    // A service manager must see that the station did not start.
    EXPECT_EQ(station.wait(std::chrono::seconds(30)), 2);
    // The message must give the command with this very home, so that it can be copied as it
    // stands.
    EXPECT_NE(ReadFile(home.path() + "out.txt").find("vistrel-reg --home " + home.path() + " set-credentials USER"),
        std::string::npos)
        << ReadFile(home.path() + "out.txt");
    // A refused start must leave neither the file that a killed station leaves behind nor a start
    // line in the log.
    EXPECT_FALSE(std::filesystem::exists(home.path() + "Run.vl"));
    EXPECT_EQ(ReadFile(home.path() + "Vistrel.log").find(" --- Uruchomienie "), std::string::npos);
}

}
