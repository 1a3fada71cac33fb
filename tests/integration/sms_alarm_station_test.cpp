#include "integration/station_process.h"

#include <gtest/gtest.h>

// Built and run only in a station built with -DSmsAlarmsEnabled=ON.
#if VISTREL_SMS_ALARMS

namespace vistrel::test {
namespace {

using namespace std::chrono_literals;


// A PSWinCom stand-in that confirms every message and records its form. It
// takes a free port itself and writes it into a file once it listens.
const char* const kGateway = R"PY(
import http.server, os, sys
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
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
with open(sys.argv[1] + '.tmp', 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + '.tmp', sys.argv[1])
server.serve_forever()
)PY";

// A station built with the SMS channel: one message per alarm, to the
// camera's gateway with the camera's account, saying which camera.
TEST(SmsAlarmStation, EachAlarmSendsOneSmsThroughTheCamerasGateway)
{
    TempHome home;
    std::ofstream(home.path() + "gateway.py") << kGateway;
    const std::string posts = home.path() + "posts";
    const std::string portFile = home.path() + "gateway.port";
    const pid_t gateway = fork();
    if (gateway == 0) {
        execl("/usr/bin/python3", "python3", (home.path() + "gateway.py").c_str(), portFile.c_str(), posts.c_str(),
            nullptr);
        _exit(127);
    }
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(portFile); }, 30s));
    const std::string gatewayPort = ReadFile(portFile);
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", TestPatternDevice(1), "Format", "dword", "0",
                   "DR-czułość", "dword", "5", "Zezw SMS", "bool", "1", "SMS Bramka", "dword", "3", "SMS tel",
                   "sz", "4790000000", "SMS User", "sz", "camuser", "NazwaKam", "sz", "Gate" } } });
    RunTool({ kReg, "--home", home.path(), "set", "Kamera 1", "SMS Pass", "sz", "-" }, "campass");
    SetDirectModeOnFreePorts(home.path());
    RunTool({ kReg, "--home", home.path(), "set", "", "SMS PSWinCom URL", "sz",
        "http://127.0.0.1:" + gatewayPort });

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
