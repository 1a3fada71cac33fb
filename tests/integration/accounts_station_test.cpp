#include "integration/station_process.h"

#include <gtest/gtest.h>

namespace vistrel::test {

// An account the owner adds with vistrel-reg reaches a running station's web
// server within a second or so, limited to its cameras, and a removed one is
// shut out again.
TEST(StationAccounts, AnAccountAddedWhileRunningWatchesItsCameraOnly)
{
    TempHome home;
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", TestPatternDevice(1), "Format", "dword", "0",
                   "System Fps", "dword", "10" } },
            { 2, { "Active", "bool", "1", "Device", "dword", TestPatternDevice(2), "Format", "dword", "0",
                     "System Fps", "dword", "10" } } });
    SetDirectModeOnFreePorts(home.path());
    StationProcess station(home.path(), home.path() + "out.txt");
    int port = 0;
    int streamPort = 0;
    const auto answer = [&](const std::string& credentials, const std::string& path) {
        return CommandOutput("curl -s -m 5 -o /dev/null -w '%{http_code}' -u " + credentials + " http://127.0.0.1:"
            + std::to_string(port) + "/" + path + " 2>/dev/null");
    };
    ASSERT_TRUE(WaitFor([&] { return ReadServerPorts(station, port, streamPort) && answer("admin:secret1", "app/api/status") == "200"; },
        std::chrono::seconds(40)))
        << ReadFile(home.path() + "out.txt");
    EXPECT_EQ(answer("anna:ogrodowa-7", "app/api/status"), "401");

    ASSERT_EQ(RunTool({ kReg, "--home", home.path(), "add-user", "anna", "viewer", "1" }, "ogrodowa-7"), 0);
    EXPECT_TRUE(WaitFor([&] { return answer("anna:ogrodowa-7", "app/api/status") == "200"; }, std::chrono::seconds(10)));
    EXPECT_EQ(answer("anna:ogrodowa-7", "kam2.html"), "403");
    EXPECT_EQ(answer("anna:ogrodowa-7", "2x320x240x50.jpg"), "403");
    EXPECT_EQ(answer("anna:ogrodowa-7", "1x320x240x50.jpg"), "200");
    EXPECT_EQ(answer("admin:secret1", "2x320x240x50.jpg"), "200") << "the owner keeps every camera";

    ASSERT_EQ(RunTool({ kReg, "--home", home.path(), "remove-user", "anna" }), 0);
    EXPECT_TRUE(WaitFor([&] { return answer("anna:ogrodowa-7", "app/api/status") == "401"; }, std::chrono::seconds(10)))
        << answer("anna:ogrodowa-7", "app/api/status") << " " << CommandOutput(kReg + " --home " + home.path() + " list-users");
    const std::string log = ReadFile(home.path() + "Vistrel.log");
    EXPECT_EQ(log.find("ogrodowa"), std::string::npos) << "a password reached the log";
}

}
