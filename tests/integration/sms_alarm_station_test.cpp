#include "integration/station_process.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

// Built and run only in a station built with -DSmsAlarmsEnabled=ON.
#if VISTREL_SMS_ALARMS

namespace vistrel::test {
namespace {

using namespace std::chrono_literals;


int FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A PSWinCom stand-in that confirms every message and records its form.
const char* const kGateway = R"PY(
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        with open(sys.argv[2], 'ab') as f:
            f.write(self.path.encode() + b'\t' + body + b'\n')
        self.send_response(200)
        self.send_header('Content-Length', '4')
        self.end_headers()
        self.wfile.write(b'0 OK')
http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
)PY";

// A station built with the SMS channel: one message per alarm, to the
// camera's gateway with the camera's account, saying which camera.
TEST(SmsAlarmStation, EachAlarmSendsOneSmsThroughTheCamerasGateway)
{
    TempHome home;
    const int gatewayPort = FreePort();
    std::ofstream(home.path() + "gateway.py") << kGateway;
    const std::string posts = home.path() + "posts";
    const pid_t gateway = fork();
    if (gateway == 0) {
        execl("/usr/bin/python3", "python3", (home.path() + "gateway.py").c_str(),
            std::to_string(gatewayPort).c_str(), posts.c_str(), nullptr);
        _exit(127);
    }
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", TestPatternDevice(1), "Format", "dword", "0",
                   "DR-czułość", "dword", "5", "Zezw SMS", "bool", "1", "SMS Bramka", "dword", "3", "SMS tel",
                   "sz", "4790000000", "SMS User", "sz", "camuser", "NazwaKam", "sz", "Gate" } } });
    RunTool({ kReg, "--home", home.path(), "set", "Kamera 1", "SMS Pass", "sz", "-" }, "campass");
    RunTool({ kReg, "--home", home.path(), "set", "", "Connect Mode", "dword", "1" });
    RunTool({ kReg, "--home", home.path(), "set", "", "P2P_Lokal_Port", "dword", std::to_string(FreePort()) });
    RunTool({ kReg, "--home", home.path(), "set", "", "P2P_Lokal_Port_2", "dword", std::to_string(FreePort()) });
    RunTool({ kReg, "--home", home.path(), "set", "", "SMS PSWinCom URL", "sz",
        "http://127.0.0.1:" + std::to_string(gatewayPort) });

    {
        StationProcess station(home.path(), home.path() + "out.txt");
        // The test pattern's bursts come every 20 s and last 3 s.
        EXPECT_TRUE(WaitFor([&] { return !ReadFile(posts).empty(); }, 40s)) << ReadFile(home.path() + "out.txt");
        std::this_thread::sleep_for(4s); // the rest of that burst
        station.signal(SIGTERM);
        EXPECT_EQ(station.wait(60s), 0);
    }
    kill(gateway, SIGKILL);
    waitpid(gateway, nullptr, 0);

    const std::string sent = ReadFile(posts);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), 1) << "one SMS for one alarm:\n" << sent;
    EXPECT_EQ(sent.rfind("/http4sms/send.asp\tUSER=camuser&PW=campass&RCV=4790000000&TXT=", 0), 0u) << sent;
    EXPECT_NE(sent.find("_MotionDetected-camera1%28Gate%29"), std::string::npos) << sent;
}

}
}

#endif
