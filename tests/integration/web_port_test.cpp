#include "integration/station_process.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vistrel::test {

// A program that held the web port while the station started must not keep
// the owner out for good: the station opens the port once it is free.
TEST(WebPort, APortHeldAtTheStartIsTakenOnceItIsFree)
{
    // Our listener holds the web port; the stream port is let go at once.
    auto listener = [](bool keep) {
        // Close-on-exec: the station started after must not inherit it.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd, 1), 0);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        if (!keep)
            close(fd);
        return std::pair { keep ? fd : -1, static_cast<int>(ntohs(address.sin_port)) };
    };
    const auto [held, port] = listener(true);
    const int streamPort = listener(false).second;

    TempHome home;
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", TestPatternDevice(1), "Format", "dword", "0",
                   "System Fps", "dword", "10" } } });
    RunTool({ kReg, "--home", home.path(), "set", "", "Connect Mode", "dword", "1" });
    RunTool({ kReg, "--home", home.path(), "set", "", "P2P_Lokal_Port", "dword", std::to_string(port) });
    RunTool({ kReg, "--home", home.path(), "set", "", "P2P_Lokal_Port_2", "dword", std::to_string(streamPort) });

    const std::string output = home.path() + "out.txt";
    const std::string log = home.path() + "Vistrel.log";
    StationProcess station(home.path(), output);
    const std::string refused = " Serwer HTTP - nie mozna otworzyc portu " + std::to_string(port);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find(refused) != std::string::npos; }, std::chrono::seconds(40)))
        << ReadFile(output);
    close(held);

    // The server watchdog looks every 10 s.
    const std::string ask = "curl -s -m 5 -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) + "/ 2>/dev/null";
    EXPECT_TRUE(WaitFor([&] { return CommandOutput(ask) == "401"; }, std::chrono::seconds(30))) << ReadFile(log);
    const std::string opened = " Serwer HTTP - port " + std::to_string(port) + " otwarty";
    EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find(opened) != std::string::npos; }, std::chrono::seconds(5)));
}

}
