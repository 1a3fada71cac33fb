#include "integration/station_process.h"

#include <gtest/gtest.h>

namespace vistrel::test {

namespace {

uintmax_t SizeOf(const std::string& path)
{
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

}

// A camera set up from the browser records at once, and the camera beside
// it goes on recording into the same film.
TEST(SettingsApply, ACameraAddedThroughTheApiRecordsWhileAnotherKeepsItsFilm)
{
    TempHome home;
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", TestPatternDevice(1), "Format", "dword", "0",
                   "System Fps", "dword", "10", "Zapis", "dword", "1" } } });
    SetDirectModeOnFreePorts(home.path());
    const std::string output = home.path() + "out.txt";
    const std::string log = home.path() + "Vistrel.log";
    const std::string films = home.path() + "Films/";
    StationProcess station(home.path(), output);
    int web = 0;
    int stream = 0;
    ASSERT_TRUE(WaitFor([&] { return ReadServerPorts(station, web, stream); }, std::chrono::seconds(40)))
        << ReadFile(output);
    ASSERT_TRUE(WaitFor([&] { return !FilmsOf(films, 1).empty(); }, std::chrono::seconds(30))) << ReadFile(log);
    const std::string film = FilmsOf(films, 1).back();

    const std::string body = R"({"Active": true, "Device": )" + TestPatternDevice(2)
        + R"(, "Format": 0, "System Fps": 10, "Zapis": 1})";
    const std::string put = "curl -s -m 30 -o /dev/null -w '%{http_code}' -u admin:secret1 -X PUT "
                            "-H 'X-Requested-With: vistrel' -H 'Content-Type: application/json' --data "
        + Quoted(body) + " http://127.0.0.1:" + std::to_string(web) + "/app/api/cameras/2/settings";
    ASSERT_EQ(CommandOutput(put), "200") << ReadFile(log);
    EXPECT_TRUE(WaitFor([&] { return !FilmsOf(films, 2).empty(); }, std::chrono::seconds(20))) << ReadFile(log);

    // Camera 1's film is the one it had, and it still grows.
    EXPECT_EQ(FilmsOf(films, 1), std::vector<std::string> { film });
    const uintmax_t size = SizeOf(film);
    EXPECT_TRUE(WaitFor([&] { return SizeOf(film) > size; }, std::chrono::seconds(10)));
    EXPECT_NE(ReadFile(log).find("Zastosowano: Active, Device, Format, System Fps, Zapis"), std::string::npos)
        << ReadFile(log);

    const std::string get = "curl -s -m 10 -u admin:secret1 http://127.0.0.1:" + std::to_string(web)
        + "/app/api/cameras/2/settings";
    EXPECT_NE(CommandOutput(get).find(R"("Zapis":1)"), std::string::npos);
    station.signal(SIGTERM);
    EXPECT_EQ(station.wait(std::chrono::seconds(60)), 0);
}

// A fifth camera on a grid of four: the grid grows so that it records,
// and the camera already recording keeps its film.
TEST(SettingsApply, ACameraAddedBeyondTheGridGrowsIt)
{
    TempHome home;
    PrepareHome(home.path(),
        { { 1,
            { "Active", "bool", "1", "Device", "dword", TestPatternDevice(1), "Format", "dword", "0", "System Fps",
                "dword", "10", "Zapis", "dword", "1" } } });
    SetDirectModeOnFreePorts(home.path());
    const std::string log = home.path() + "Vistrel.log";
    const std::string films = home.path() + "Films/";
    StationProcess station(home.path(), home.path() + "out.txt");
    int web = 0;
    int stream = 0;
    ASSERT_TRUE(WaitFor([&] { return ReadServerPorts(station, web, stream); }, std::chrono::seconds(40)))
        << ReadFile(home.path() + "out.txt");
    ASSERT_TRUE(WaitFor([&] { return !FilmsOf(films, 1).empty(); }, std::chrono::seconds(30))) << ReadFile(log);
    const std::string film = FilmsOf(films, 1).back();
    const std::string body = R"({"Active": true, "Device": )" + TestPatternDevice(3)
        + R"(, "Format": 0, "System Fps": 10, "Zapis": 1})";
    const std::string put = "curl -s -m 30 -o /dev/null -w '%{http_code}' -u admin:secret1 -X PUT "
                            "-H 'X-Requested-With: vistrel' -H 'Content-Type: application/json' --data "
        + Quoted(body) + " http://127.0.0.1:" + std::to_string(web) + "/app/api/cameras/5/settings";
    ASSERT_EQ(CommandOutput(put), "200") << ReadFile(log);
    EXPECT_TRUE(WaitFor([&] { return !FilmsOf(films, 5).empty(); }, std::chrono::seconds(30))) << ReadFile(log);
    EXPECT_EQ(FilmsOf(films, 1), std::vector<std::string> { film });
    const uintmax_t size = SizeOf(film);
    EXPECT_TRUE(WaitFor([&] { return SizeOf(film) > size; }, std::chrono::seconds(10)));
    station.signal(SIGTERM);
    EXPECT_EQ(station.wait(std::chrono::seconds(60)), 0);
}

// `vistrel-reg set` and a reload: the running station takes the change.
TEST(SettingsApply, AReloadAppliesAChangeMadeWithVistrelReg)
{
    TempHome home;
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", TestPatternDevice(1), "Format", "dword", "0",
                   "System Fps", "dword", "10", "Zapis", "dword", "0" } } });
    const std::string output = home.path() + "out.txt";
    const std::string log = home.path() + "Vistrel.log";
    const std::string films = home.path() + "Films/";
    StationProcess station(home.path(), output);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(output).find("READY") != std::string::npos
                                  || ReadFile(log).find("Konfiguracja kamery 1") != std::string::npos; },
        std::chrono::seconds(40)))
        << ReadFile(output);
    // Nothing changed yet: a reload restarts nothing.
    station.signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("Ponowny odczyt") != std::string::npos; },
        std::chrono::seconds(10)));
    EXPECT_EQ(ReadFile(log).find("Zastosowano"), std::string::npos) << ReadFile(log);
    EXPECT_TRUE(Films(films).empty());

    ASSERT_EQ(RunTool({ kReg, "--home", home.path(), "set", "Kamera 1", "Zapis", "dword", "1" }), 0);
    station.signal(SIGHUP);
    EXPECT_TRUE(WaitFor([&] { return !FilmsOf(films, 1).empty(); }, std::chrono::seconds(20))) << ReadFile(log);
    EXPECT_NE(ReadFile(log).find("Zastosowano: Zapis"), std::string::npos) << ReadFile(log);
    station.signal(SIGTERM);
    EXPECT_EQ(station.wait(std::chrono::seconds(60)), 0);
}

}
