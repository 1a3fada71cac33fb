/*
 * Drives TInternet against a shell script in place of the dial command and a small Python server
 * in place of the registration server. The script creates the file "up" when a dial succeeds, and
 * the address source given to TInternet looks for that same file, so a successful dial is what
 * puts the station on line. Tests then compare result codes, callbacks and the calls noted by the
 * script. RegistrationTest adds a settings store with credentials and compares the request that
 * the server saved.
 */
#include "net/internet.h"

#include "config/settings_store.h"
#include "net/server_descriptor.h"
#include "net_test_support.h"

#include <QCoreApplication>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace vistrel::test {

namespace {

// Stands in for NetworkManager: knows "Moje Polaczenie" (dials) and
// "Zepsute" (fails), keeps the line's state in a file and notes every call.
constexpr const char* kFakeDialCommand = R"SH(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls.log"
case "$*" in
  "-t -f NAME connection show") printf 'Moje Polaczenie\nZepsute\nWi\\:Fi\n' ;;
  "-t -f NAME connection show --active") [ -f "$dir/up" ] && echo "Moje Polaczenie" ;;
  "connection up id Moje Polaczenie") sleep 0.2; touch "$dir/up" ;;
  "connection up id "*) echo "Error: Connection activation failed: no carrier"; exit 4 ;;
  "connection down id "*) rm -f "$dir/up" ;;
esac
exit 0
)SH";

class InternetTest : public LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        m_command = home() + "fake-nmcli";
        WriteFile(m_command, kFakeDialCommand);
        // The script is run by its path as a program, so it needs the execute bit.
        chmod(m_command.c_str(), 0755);
        // The general settings live outside the fixture. They are reset before and after, so a
        // forwarded address or a server set by one test does not reach the next.
        SetGeneral(GeneralSettings {});
    }
    void TearDown() override
    {
        SetGeneral(GeneralSettings {});
        LoggedTest::TearDown();
    }
    // The tests use mode 1 for a permanent link, 2 for dial-up and 3 for the fallback, which dials
    // when the station is off line and is the mode where a disconnect delay matters.
    GeneralSettings settings(int mode, const std::string& entry = "Moje Polaczenie", int delay = 0) const
    {
        GeneralSettings s;
        s.connectMode = mode;
        s.dialUp = entry;
        s.disconnectDelay = delay;
        s.dialCommand = m_command;
        return s;
    }
    // The line's address shows while the fake line is up.
    TINetDetector::AddressSource addresses() const
    {
        // The path is captured by value, so the source does not depend on the fixture object. The
        // file is looked up at each call, so a dial or hang-up shows at the next check.
        return [up = home() + "up"]() -> std::vector<std::string> {
            if (std::filesystem::exists(up))
                return { "10.64.0.7" };
            return {};
        };
    }
    std::string calls() const { return ReadFile(home() + "calls.log"); }
    int countCalls(const std::string& call) const
    {
        int n = 0;
        const std::string all = calls();
        // Counts by substring, so "connection up" finds a dial of whichever entry but not the
        // "connection show" queries.
        for (size_t at = all.find(call); at != std::string::npos; at = all.find(call, at + 1))
            ++n;
        return n;
    }

    std::string m_command;
};

TEST_F(InternetTest, PermanentLinkNeitherDialsNorHangsUpNorRunsATimer)
{
    TInternet internet(settings(1), [] { return std::vector<std::string> { "192.168.1.20" }; });
    EXPECT_TRUE(internet.Online());
    EXPECT_EQ(internet.Dial(), 0);
    EXPECT_EQ(internet.HangUp(), 0);
    internet.RestartDisconnectTimer();
    // Gives a timer start that was posted to the main thread the chance to run; without this the
    // check below could pass too early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(internet.isDisconnectTimerActive());
    EXPECT_EQ(calls(), "") << "the dial command is not run";
    EXPECT_EQ(internet.GetLocalAddress(), "192.168.1.20");
}

TEST_F(InternetTest, FallbackDialsHangsUpAndReportsEachChangeOnTheMainThread)
{
    TInternet internet(settings(3), addresses());
    int changes = 0;
    int connecting = 0;
    internet.OnStateChanged = [&] { ++changes; };
    internet.OnDialUp_Connecting = [&] { ++connecting; };
    EXPECT_FALSE(internet.Online());

    EXPECT_EQ(internet.Dial(), 0);
    // No events are processed in this test: on the main thread Dial() returns with the line up and
    // the callbacks already made.
    EXPECT_TRUE(internet.isOnline());
    EXPECT_EQ(connecting, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(internet.GetLocalAddress(), "10.64.0.7");
    EXPECT_EQ(internet.Dial(), 0) << "already on line";
    EXPECT_EQ(countCalls("connection up"), 1);

    EXPECT_EQ(internet.HangUp(), 0);
    EXPECT_FALSE(internet.isOnline());
    EXPECT_EQ(changes, 2);
}

TEST_F(InternetTest, TwoAlarmJobsDiallingTogetherShareOneDial)
{
    TInternet internet(settings(3), addresses());
    // Atomic, so that a handler called on a worker thread by mistake would still be counted
    // without a data race.
    std::atomic<int> changes { 0 };
    internet.OnStateChanged = [&] { ++changes; };
    int results[2] = { -99, -99 };
    // The script sleeps 0.2 s before it creates "up", which leaves the second thread time to
    // arrive during the first dial. Both calls must return 0 from that single run.
    std::thread first([&] { results[0] = internet.Dial(); });
    std::thread second([&] { results[1] = internet.Dial(); });
    first.join();
    second.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(countCalls("connection up"), 1);
    EXPECT_TRUE(internet.isOnline());
    EXPECT_EQ(changes.load(), 0) << "a change seen on a worker thread waits for the main thread";
    EXPECT_TRUE(AwaitTrue([&] {
        QCoreApplication::processEvents();
        return changes.load() == 1;
    }));
}

TEST_F(InternetTest, DialUpEntriesAndDialFailures)
{
    // An entry the script does not list gives -2 on dialling and hanging up, while selecting an
    // empty or unknown name gives -1. The script prints "Wi\:Fi" because nmcli's terse output
    // escapes the colon, its field separator.
    TInternet missing(settings(2, "Nie ma"), addresses());
    EXPECT_EQ(missing.Dial(), -2);
    EXPECT_EQ(missing.HangUp(), -2);
    EXPECT_EQ(missing.SelectDialUpEntry(""), -1);
    EXPECT_EQ(missing.SelectDialUpEntry("Wi:Fi"), 0) << "escaped names are read back";
    EXPECT_EQ(missing.SelectDialUpEntry("moje polaczenie"), -1) << "names match exactly";

    TInternet broken(settings(2, "Zepsute"), addresses());
    int errors = 0;
    broken.OnDialUp_Error = [&] { ++errors; };
    // The 4 is the exit code of the script, passed on as the result; the line it printed ends up
    // in the log.
    EXPECT_EQ(broken.Dial(), 4);
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(broken.isOnline());
    EXPECT_NE(log().find(" Error: Connection activation failed: no carrier\r\n"), std::string::npos) << log();
}

TEST_F(InternetTest, DisconnectDelayTimerRunsOnlyInFallbackModeWithADelay)
{
    TInternet delayed(settings(3, "Moje Polaczenie", 5), addresses());
    // The calling thread has no event loop and ends at once, so the timer has to be started by the
    // main thread when it processes its events.
    std::thread([&] { delayed.RestartDisconnectTimer(); }).join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(delayed.isDisconnectTimerActive());

    TInternet immediate(settings(3, "Moje Polaczenie", 0), addresses());
    immediate.RestartDisconnectTimer();
    EXPECT_FALSE(immediate.isDisconnectTimerActive());
}

TEST_F(InternetTest, StationBaseUrlUsesTheForwardedPairWhenSet)
{
    TInternet internet(settings(1), [] { return std::vector<std::string> { "192.168.1.20" }; });
    GeneralSettings general;
    SetGeneral(general);
    EXPECT_EQ(internet.StationBaseUrl(), "http://192.168.1.20:30056/");
    general.p2pForward = true;
    general.p2pZewnIp = "83.1.2.3";
    general.p2pZewnPort = 8080;
    SetGeneral(general);
    EXPECT_EQ(internet.StationBaseUrl(), "http://83.1.2.3:8080/");
    // Forwarding changes the address and port in the URL, from 30056 to 8080, but leaves the port
    // of the stream endpoint alone.
    EXPECT_EQ(internet.streamEndpoint().port, 30055);
}

// The maker's server: the descriptor names this same server and the path
// in the file "path"; the registration script answers the file "answer"
// and keeps the request line and its User-Agent.
constexpr const char* kMakerServerScript = R"PY(
import http.server, os, sys
port_file, folder = sys.argv[1], sys.argv[2]

def read(name):
    with open(os.path.join(folder, name)) as f:
        return f.read()

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def reply(self, status, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_GET(self):
        port = self.server.server_address[1]
        if self.path == "/zdalnydostep.xml":
            return self.reply(200, '<?xml version="1.0"?><VISTREL LANG="271"><USER SERWER="127.0.0.1:%d" '
                'REGUSER="%s"/><DOWNLOAD SERWER="d"><POL VER="3.3.0.0"/></DOWNLOAD></VISTREL>' % (port, read("path")))
        if self.path.startswith("/rej.php"):
            with open(os.path.join(folder, "query"), "w") as f:
                f.write(self.path + "\n" + self.headers.get("User-Agent", ""))
            return self.reply(200, read("answer"))
        self.reply(404, "")

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)PY";

class RegistrationTest : public InternetTest {
protected:
    void SetUp() override
    {
        InternetTest::SetUp();
        // The descriptor is remembered between registrations, and one from an earlier test would
        // name a server that has stopped.
        ResetDescriptor();
        m_store = SettingsStore::open(home() + "Vistrel.reg");
        ASSERT_NE(m_store, nullptr);
        SetStore(m_store.get());
        // Both files are written before the server starts, because its handlers open them without
        // checking that they exist.
        setAnswer("*OK 1\r\n");
        setRegistrationPath("/rej.php");
        m_server = std::make_unique<ScriptServer>(kMakerServerScript, std::vector<std::string> { m_files.path() });
        ASSERT_GT(m_server->port(), 0);
        GeneralSettings general;
        general.makerHost = "127.0.0.1:" + std::to_string(m_server->port());
        SetGeneral(general);
        // The user name and password contain "&", a space and "#", which would break the query if
        // they were sent unencoded.
        WriteUserName("jan&co");
        WritePassword("ta jne#1");
    }
    void TearDown() override
    {
        m_server.reset();
        ResetDescriptor();
        // The store was handed over as a bare pointer. It is withdrawn here because m_store is
        // destroyed with the fixture, after TearDown().
        SetStore(nullptr);
        InternetTest::TearDown();
    }
    void setAnswer(const std::string& answer) { WriteFile(m_files.path() + "answer", answer); }
    void setRegistrationPath(const std::string& path) { WriteFile(m_files.path() + "path", path); }
    std::string request() const { return ReadFile(m_files.path() + "query"); }
    int registerNow()
    {
        TInternet internet(settings(1), [] { return std::vector<std::string> { "192.168.1.20" }; });
        return internet.RegisterAddress("83.1.2.3", "83.1.2.4", 30056, 30055);
    }

    TempHome m_files;
    std::unique_ptr<SettingsStore> m_store;
    std::unique_ptr<ScriptServer> m_server;
};

TEST_F(RegistrationTest, AcceptedRegistrationSendsEveryField)
{
    EXPECT_EQ(registerNow(), 0);
    EXPECT_EQ(request(),
        "/rej.php?user=jan%26co&pass=ta%20jne%231&ip=83.1.2.3&port=30056&ip2=83.1.2.4&port2=30055\n"
        "Mozilla/3.0 (compatible; Vistrel)");
    // "jne" is a stretch of the password that percent-encoding leaves unchanged, so this finds the
    // password in both its plain and its encoded form.
    EXPECT_EQ(log().find("jne"), std::string::npos) << "the password is never logged";
}

TEST_F(RegistrationTest, AnswersOfTheMakersServerGiveTheResult)
{
    // The star stands on the second line here, which shows that it counts only at the very start
    // of the reply.
    setAnswer("ERR brak\r\n*");
    EXPECT_EQ(registerNow(), -10) << "a reply without the leading star is refused";

    setRegistrationPath("/brak.php");
    // Without the reset the descriptor already fetched would still give the old path. The server
    // answers the new one with 404.
    ResetDescriptor();
    EXPECT_EQ(registerNow(), 1) << "a missing script is an unreachable server";

    GeneralSettings general = General();
    general.bezRejUser = true;
    SetGeneral(general);
    EXPECT_EQ(registerNow(), 2);

    general.bezRejUser = false;
    general.makerHost = "";
    SetGeneral(general);
    ResetDescriptor();
    EXPECT_EQ(registerNow(), 1) << "no maker's server: the servers still start";
}

TEST_F(RegistrationTest, StationWithoutCredentialsDoesNotRegister)
{
    m_store->deleteValue(kRootKey, "P");
    EXPECT_EQ(registerNow(), -1);
    // The server writes the file "query" when the script is asked for, so an empty request means
    // that nothing was sent.
    EXPECT_EQ(request(), "");
}

}

}
