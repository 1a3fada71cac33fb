#include "integration/station_process.h"
#include "support/held_port.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vistrel::test {
namespace {

using namespace std::chrono_literals;

std::string LogLineAfter(const std::string& log, const std::string& marker)
{
    const auto at = log.find(marker);
    if (at == std::string::npos)
        return {};
    const auto start = at + marker.size();
    return log.substr(start, log.find_first_of("\r\n", start) - start);
}

// A station with only its HTTPS port set: it makes its own certificate,
// names it in the log and the status, and serves the same routes over TLS.
TEST(HttpsStation, ServesItsRoutesOverTlsWithItsOwnCertificateNamedInTheStatus)
{
    TempHome home;
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", TestPatternDevice(1), "Format", "dword", "0",
                   "System Fps", "dword", "10" } } });
    SetDirectModeOnFreePorts(home.path());
    const HeldPort httpsPort;
    ASSERT_GT(httpsPort.port(), 0);
    const std::string port = std::to_string(httpsPort.port());
    RunTool({ kReg, "--home", home.path(), "set", "", "HTTPS port", "dword", port });
    StationProcess station(home.path(), home.path() + "out.txt");

    const std::string log = home.path() + "Vistrel.log";
    const std::string marker = " HTTPS port " + port + ", certificate SHA-256 ";
    ASSERT_TRUE(WaitFor([&] { return !LogLineAfter(ReadFile(log), marker).empty(); }, 40s))
        << ReadFile(home.path() + "out.txt");
    const std::string fingerprint = LogLineAfter(ReadFile(log), marker);
    struct stat key {};
    ASSERT_EQ(::stat((home.path() + "Vistrel-key.pem").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);

    const std::string url = "https://127.0.0.1:" + port + "/app/api/status";
    std::string status;
    ASSERT_TRUE(WaitFor(
        [&] {
            status = CommandOutput("curl -s -k -m 10 --tlsv1.2 -u admin:secret1 " + url + " 2>/dev/null");
            return status.find("\"fingerprint\"") != std::string::npos;
        },
        20s))
        << status;
    EXPECT_NE(status.find("\"fingerprint\":\"" + fingerprint + "\""), std::string::npos) << status;
    // What a browser is shown is what the station names.
    const std::string served = CommandOutput("openssl s_client -connect 127.0.0.1:" + port
        + " </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256 2>/dev/null");
    EXPECT_NE(served.find("=" + fingerprint), std::string::npos) << served << " against " << fingerprint;

    struct Case {
        const char* what;
        std::string options;
        std::string answer;
    };
    const Case cases[] {
        { "TLS 1.1 is refused", "--tlsv1.1 --tls-max 1.1 -u admin:secret1", "000" },
        { "a login is still asked for", "", "401" },
        { "the owner gets in", "-u admin:secret1", "200" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandOutput("curl -s -k -m 10 -o /dev/null -w '%{http_code}' " + c.options + " " + url
                      + " 2>/dev/null"),
            c.answer)
            << c.what;
    // The station's own certificate is not one a browser may be told to insist on.
    const std::string head = CommandOutput("curl -s -k -m 10 -D - -o /dev/null -u admin:secret1 " + url);
    EXPECT_EQ(head.find("Strict-Transport-Security"), std::string::npos) << head;
}

// A certificate that cannot be read leaves HTTPS off with the file named,
// and plain HTTP answering.
TEST(HttpsStation, AMissingCertificateIsNamedAndPlainHttpGoesOn)
{
    TempHome home;
    PrepareHome(home.path(),
        { { 1, { "Active", "bool", "1", "Device", "dword", TestPatternDevice(1), "Format", "dword", "0",
                   "System Fps", "dword", "10" } } });
    SetDirectModeOnFreePorts(home.path());
    const HeldPort httpsPort;
    RunTool({ kReg, "--home", home.path(), "set", "", "HTTPS port", "dword", std::to_string(httpsPort.port()) });
    const std::string missing = home.path() + "no-such-cert.pem";
    RunTool({ kReg, "--home", home.path(), "set", "", "HTTPS certificate", "sz", missing });
    RunTool({ kReg, "--home", home.path(), "set", "", "HTTPS key", "sz", home.path() + "no-such-key.pem" });
    StationProcess station(home.path(), home.path() + "out.txt");
    const std::string log = home.path() + "Vistrel.log";
    const std::string off = " HTTPS port " + std::to_string(httpsPort.port()) + " off: ";
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find(off) != std::string::npos; }, 40s))
        << ReadFile(home.path() + "out.txt");
    EXPECT_NE(LogLineAfter(ReadFile(log), off).find(missing), std::string::npos) << LogLineAfter(ReadFile(log), off);
    int web = 0;
    int stream = 0;
    ASSERT_TRUE(WaitFor([&] { return ReadServerPorts(station, web, stream); }, 30s));
    EXPECT_EQ(CommandOutput("curl -s -m 10 -o /dev/null -w '%{http_code}' -u admin:secret1 http://127.0.0.1:"
                  + std::to_string(web) + "/app/api/status"),
        "200");
}

}
}
