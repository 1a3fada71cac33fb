#include "integration/station_process.h"
#include "support/held_port.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vistrel::test {

// A program that held the web port while the station started must not keep
// the owner out for good: the station opens the port once it is free.
TEST(WebPort, APortHeldAtTheStartIsTakenOnceItIsFree)
{
    // The web port stays ours for the whole test, so that nobody else takes
    // it while the station waits for it; a listener of ours keeps the
    // station out until it is closed. The stream server takes any free port.
    const HeldPort webPort;
    const int port = webPort.port();
    ASSERT_GT(port, 0);
    // Close-on-exec: the station started after must not inherit it.
    const int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(held, 1), 0);

    TempHome home;
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", TestPatternDevice(1), "Format", "dword", "0",
                   "System Fps", "dword", "10" } } });
    RunTool({ kReg, "--home", home.path(), "set", "", "Connect Mode", "dword", "1" });
    RunTool({ kReg, "--home", home.path(), "set", "", "P2P_Lokal_Port", "dword", std::to_string(port) });
    RunTool({ kReg, "--home", home.path(), "set", "", "P2P_Lokal_Port_2", "dword", "0" });

    const std::string output = home.path() + "out.txt";
    const std::string log = home.path() + "Vistrel.log";
    StationProcess station(home.path(), output);
    const std::string refused = " Serwer HTTP - nie mozna otworzyc portu " + std::to_string(port);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find(refused) != std::string::npos; }, std::chrono::seconds(40)))
        << ReadFile(output);
    // The console names the port and its holder, and never offers an
    // address somebody else answers.
    const std::string busy = "The web server cannot open port " + std::to_string(port);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(output).find(busy) != std::string::npos; }, std::chrono::seconds(5)))
        << ReadFile(output);
    const std::string console = ReadFile(output);
    EXPECT_NE(console.find("it is held by test_integration (pid " + std::to_string(getpid()) + ")"), std::string::npos)
        << console;
    const std::string offered = "Browser interface: http://127.0.0.1:" + std::to_string(port) + "/app/";
    EXPECT_EQ(console.find(offered), std::string::npos) << console;
    close(held);

    // The server watchdog looks every 10 s.
    const std::string ask = "curl -s -m 5 -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) + "/app/api/status 2>/dev/null";
    EXPECT_TRUE(WaitFor([&] { return CommandOutput(ask) == "401"; }, std::chrono::seconds(30))) << ReadFile(log);
    const std::string opened = " Serwer HTTP - port " + std::to_string(port) + " otwarty";
    EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find(opened) != std::string::npos; }, std::chrono::seconds(5)));
    EXPECT_TRUE(WaitFor([&] { return ReadFile(output).find(offered) != std::string::npos; }, std::chrono::seconds(5)))
        << ReadFile(output);
}

}

namespace vistrel::test {

// The owner who changes a leaked password on a running station shuts the old
// one out of the web pages within the server watchdog's 10 s, not at the
// next network change.
TEST(WebLogin, APasswordChangedWhileRunningShutsTheOldOneOut)
{
    TempHome home;
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", TestPatternDevice(1), "Format", "dword", "0",
                   "System Fps", "dword", "10" } } });
    SetDirectModeOnFreePorts(home.path());
    StationProcess station(home.path(), home.path() + "out.txt");
    int port = 0;
    const auto status = [&](const std::string& password) {
        return CommandOutput("curl -s -m 5 -o /dev/null -w '%{http_code}' -u admin:" + password + " http://127.0.0.1:"
            + std::to_string(port) + "/app/api/status 2>/dev/null");
    };
    int streamPort = 0;
    ASSERT_TRUE(WaitFor([&] { return ReadServerPorts(station, port, streamPort) && status("secret1") == "200"; },
        std::chrono::seconds(40)))
        << ReadFile(home.path() + "out.txt");

    RunTool({ kReg, "--home", home.path(), "set-credentials", "admin" }, "changed2");
    EXPECT_TRUE(WaitFor([&] { return status("secret1") == "401"; }, std::chrono::seconds(25)));
    EXPECT_EQ(status("changed2"), "200");
}

}
