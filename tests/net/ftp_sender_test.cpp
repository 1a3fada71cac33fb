#include "net/ftp_sender.h"

#include "ftp_server_script.h"
#include "net_test_support.h"
#include "tls_test_support.h"

#include <filesystem>

namespace vistrel::test {

namespace {

class FtpSenderTest : public LoggedTest {
protected:
    void startServer(std::vector<std::string> extra = {})
    {
        std::filesystem::create_directories(m_root.path() + "alarmy");
        std::vector<std::string> arguments { m_root.path() };
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        m_server = std::make_unique<ScriptServer>(kFtpServerScript, arguments);
        ASSERT_GT(m_server->port(), 0);
    }
    // A plain server on loopback is a relay on the station's own network:
    // asked for no TLS. The TLS modes have their own test.
    ServerAccount account(const std::string& password = "haslo") const
    {
        return { "127.0.0.1", m_server->port(), "kamera", password, TlsMode::Never };
    }
    std::string remote(const std::string& name) const { return m_root.path() + name; }
    std::string localFolder() const { return home(); }
    void awaitIdle(const TFtpSender& sender)
    {
        ASSERT_TRUE(AwaitTrue([&] { return !sender.isBusy(); })) << "the job did not end";
    }

    TempHome m_root;
    std::unique_ptr<ScriptServer> m_server;
    FakeLink m_link;
};

TEST_F(FtpSenderTest, AlarmUploadStoresTheFilmAndQuits)
{
    startServer();
    WriteFile(home() + "Kam1 film.avi", std::string(50000, 'A'));
    TFtpSender sender(3, 0, m_link);
    sender.setAccount(account());

    // Held until the test has looked: a fast upload would otherwise be over
    // before the question.
    m_server->freeze();
    ASSERT_EQ(sender.SendFileAsync(localFolder(), "Kam1 film.avi", "/alarmy/"), 0);
    // Asked without waiting, so SendFileAsync must have registered the job before it returned. The
    // question takes the full local path, folder and name joined.
    EXPECT_TRUE(sender.isUploading(home() + "Kam1 film.avi"));
    m_server->thaw();
    awaitIdle(sender);

    EXPECT_EQ(ReadFile(remote("alarmy/Kam1 film.avi")), std::string(50000, 'A'));
    // The total is the file's size in bytes.
    EXPECT_EQ(sender.workTotal(), 50000);
    EXPECT_EQ(log().find("FTP Watek"), std::string::npos) << log();
}

TEST_F(FtpSenderTest, RefusedLoginLogsConnectAndUploadsNothing)
{
    startServer();
    WriteFile(home() + "film.avi", "data");
    TFtpSender sender(4, 0, m_link);
    sender.setAccount(account("zle"));

    ASSERT_EQ(sender.SendFileAsync(localFolder(), "film.avi", "/alarmy/"), 0);
    awaitIdle(sender);

    EXPECT_NE(log().find(" FTP Watek Connect 4 ("), std::string::npos) << log();
    EXPECT_FALSE(std::filesystem::exists(remote("alarmy/film.avi")));
}

TEST_F(FtpSenderTest, FailedAlarmUploadIsDeletedOnTheServerAndLogged)
{
    startServer();
    TFtpSender sender(3, 0, m_link);
    sender.setAccount(account());
    // The local film has gone (a clean-up, a crash): the put fails.
    ASSERT_EQ(sender.SendFileAsync(localFolder(), "missing.avi", "/alarmy/"), 0);
    awaitIdle(sender);

    EXPECT_NE(log().find(" FTP Watek 3 ("), std::string::npos) << log();
    EXPECT_FALSE(std::filesystem::exists(remote("alarmy/missing.avi")));
}

TEST_F(FtpSenderTest, PublishingReplacesTheVisibleFileThroughItsTemporaryCopy)
{
    startServer();
    WriteFile(remote("kam1.jpg"), "old picture");
    WriteFile(home() + "kam1.jpg", "new picture");
    TFtpSender sender(1, 0, m_link);
    sender.setAccount(account());

    ASSERT_EQ(sender.SendFileAsync(localFolder(), "kam1.jpg", "/"), 0);
    awaitIdle(sender);

    EXPECT_EQ(ReadFile(remote("kam1.jpg")), "new picture");
    // Two files bear the name kam1.jpg_. The one on the server must be gone, having become
    // kam1.jpg; the one in the local folder is the copy that was read for sending, and it stays.
    EXPECT_FALSE(std::filesystem::exists(remote("kam1.jpg_")));
    EXPECT_EQ(ReadFile(home() + "kam1.jpg_"), "new picture") << "the camera's file is sent through a copy";

    // The session stays open: a second job goes over it.
    WriteFile(home() + "kam1.jpg", "newer picture");
    // This also covers replacing both an existing remote file and a local copy left by the first
    // job.
    ASSERT_EQ(sender.SendFileAsync(localFolder(), "kam1.jpg", "/"), 0);
    awaitIdle(sender);
    EXPECT_EQ(ReadFile(remote("kam1.jpg")), "newer picture");
}

TEST_F(FtpSenderTest, ConnectionModesDecideWhetherToSendAndDial)
{
    startServer();
    struct Case {
        const char* name;
        int kind;
        int mode;
        int delay;
        bool otherBusy;
        bool sent;
        int dials;
        int hangUps;
        int timerRestarts;
    };
    // Kind 1 sends nothing in mode 3 when offline, whereas kinds 3 and 4 dial once. After a
    // dialled job the line is hung up only if no other alarm job is busy and the delay is 0; with
    // a delay of 5 the timer is restarted instead.
    const Case cases[] = {
        { "no connection", 3, 0, 0, false, false, 0, 0, 0 },
        { "publishing never dials", 1, 3, 0, false, false, 0, 0, 0 },
        { "LAN neither dials nor hangs up", 3, 1, 0, false, true, 0, 0, 0 },
        { "fallback hangs up at once", 3, 3, 0, false, true, 1, 1, 0 },
        { "fallback keeps the line for another alarm job", 4, 3, 0, true, true, 1, 0, 0 },
        { "fallback with a delay restarts the timer", 4, 3, 5, false, true, 1, 0, 1 },
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLink link;
        link.mode = c.mode;
        // Mode 0 is left online on purpose of the check: nothing is sent there although the link
        // is up, so the mode alone decides.
        link.online = c.mode != 3;
        link.delay = c.delay;
        link.otherBusy = c.otherBusy;
        // All rounds share one server root, so a repeated name would let a film from an earlier
        // round pass for this one.
        const std::string name = "f" + std::to_string(++round) + ".avi";
        WriteFile(home() + name, "film");
        TFtpSender sender(c.kind, 0, link);
        sender.setAccount(account());
        // Returns 0 even in the cases where nothing is sent: it means the job was taken, and the
        // worker decides about the connection afterwards.
        ASSERT_EQ(sender.SendFileAsync(localFolder(), name, "/alarmy/"), 0);
        awaitIdle(sender);
        EXPECT_EQ(std::filesystem::exists(remote("alarmy/" + name)), c.sent);
        EXPECT_EQ(link.dials.load(), c.dials);
        EXPECT_EQ(link.hangUps.load(), c.hangUps);
        EXPECT_EQ(link.timerRestarts.load(), c.timerRestarts);
    }
}

TEST_F(FtpSenderTest, TlsModesDecideWhetherThePasswordAndTheFilmGo)
{
    TestCertificates certificates;
    enum class CaFile { Trusting, Stranger, NotPem };
    enum class Server { Plain, ExplicitTls, ImplicitTls };
    struct Case {
        const char* name;
        Server server;
        TlsMode tls;
        CaFile caFile;
        bool sent;
        bool passwordSent;
        const char* logLine; // "" when the log stays quiet
    } cases[] = {
        { "explicit FTPS", Server::ExplicitTls, TlsMode::WhenOffered, CaFile::Trusting, true, true, "" },
        { "implicit FTPS", Server::ImplicitTls, TlsMode::Implicit, CaFile::Trusting, true, true, "" },
        { "no TLS offered while a password is set", Server::Plain, TlsMode::WhenOffered, CaFile::Trusting, false,
            false, ": the server offers no TLS; the password is not sent" },
        { "a server on the station's network asked for no TLS", Server::Plain, TlsMode::Never, CaFile::Trusting,
            true, true, "" },
        { "FTPS to a stranger", Server::ExplicitTls, TlsMode::WhenOffered, CaFile::Stranger, false, false,
            ": the server's certificate is not trusted" },
        { "implicit FTPS to a stranger", Server::ImplicitTls, TlsMode::Implicit, CaFile::Stranger, false, false,
            ": the server's certificate is not trusted" },
        { "implicit TLS to an explicit server", Server::ExplicitTls, TlsMode::Implicit, CaFile::Trusting, false,
            false, ": the TLS handshake failed" },
        { "a CA file that is not PEM", Server::ExplicitTls, TlsMode::WhenOffered, CaFile::NotPem, false, false,
            ": is not a PEM file; nothing is sent" },
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(home() + "Vistrel.log");
        const std::string passCommands = home() + "pass-commands" + std::to_string(++round);
        std::vector<std::string> options { "record=" + passCommands };
        if (c.server != Server::Plain)
            options.push_back("tls=" + certificates.certificate() + "," + certificates.key());
        if (c.server == Server::ImplicitTls)
            options.push_back("implicit");
        startServer(options);
        const std::string name = "Kam1 " + std::to_string(round) + ".avi";
        WriteFile(home() + name, std::string(30000, 'F'));
        ServerAccount tlsAccount = account();
        tlsAccount.tls = c.tls;
        switch (c.caFile) {
        case CaFile::Trusting:
            tlsAccount.caFile = certificates.certificate();
            break;
        case CaFile::Stranger:
            tlsAccount.caFile = certificates.strangerCertificate();
            break;
        case CaFile::NotPem:
            tlsAccount.caFile = certificates.notPem();
            break;
        }
        TFtpSender sender(4, 0, m_link);
        sender.setAccount(tlsAccount);
        ASSERT_EQ(sender.SendFileAsync(localFolder(), name, "/alarmy/"), 0);
        awaitIdle(sender);

        EXPECT_EQ(std::filesystem::exists(remote("alarmy/" + name)), c.sent) << log();
        if (c.sent) {
            EXPECT_TRUE(ReadFile(remote("alarmy/" + name)) == std::string(30000, 'F')) << "the whole film";
        }
        EXPECT_EQ(std::filesystem::exists(passCommands), c.passwordSent);
        if (c.sent) {
            EXPECT_EQ(log().find("FTP"), std::string::npos) << log();
            continue;
        }
        const std::string server = " FTP 127.0.0.1:" + std::to_string(m_server->port());
        EXPECT_NE(log().find(server), std::string::npos) << "the server is named: " << log();
        EXPECT_NE(log().find(c.logLine), std::string::npos) << log();
        EXPECT_NE(log().find(" FTP Watek Connect 4 ("), std::string::npos) << "the job failed: " << log();
    }
}

TEST_F(FtpSenderTest, PublishingOverTlsKeepsItsSessionAcrossJobs)
{
    TestCertificates certificates;
    const std::string passCommands = home() + "pass-commands";
    startServer({ "record=" + passCommands, "tls=" + certificates.certificate() + "," + certificates.key() });
    ServerAccount tlsAccount = account();
    tlsAccount.tls = TlsMode::WhenOffered;
    tlsAccount.caFile = certificates.certificate();
    TFtpSender sender(1, 0, m_link);
    sender.setAccount(tlsAccount);

    for (const char* picture : { "first picture", "second picture" }) {
        WriteFile(home() + "kam1.jpg", picture);
        ASSERT_EQ(sender.SendFileAsync(localFolder(), "kam1.jpg", "/"), 0);
        awaitIdle(sender);
        EXPECT_EQ(ReadFile(remote("kam1.jpg")), picture) << log();
        EXPECT_FALSE(std::filesystem::exists(remote("kam1.jpg_")));
    }
    EXPECT_EQ(ReadFile(passCommands), "PASS\n") << "one log-in for both jobs";
}

TEST_F(FtpSenderTest, APlainPasswordGoesOnlyToTheStationsOwnNetworks)
{
    // A documentation address: refused before any packet is sent.
    WriteFile(home() + "film.avi", "film");
    TFtpSender sender(3, 0, m_link);
    sender.setAccount({ "192.0.2.1", 21, "kamera", "haslo", TlsMode::Never });
    ASSERT_EQ(sender.SendFileAsync(localFolder(), "film.avi", "/alarmy/"), 0);
    awaitIdle(sender);

    EXPECT_NE(log().find(" FTP 192.0.2.1:21: no TLS is set and 192.0.2.1 is outside the station's own networks; "
                         "the password is not sent in the clear"),
        std::string::npos)
        << log();
    EXPECT_NE(log().find(" FTP Watek Connect 3 ("), std::string::npos) << log();
}

TEST_F(FtpSenderTest, SendFileNowUploadsOnTheCallersThreadAndDeletesTheLocalFile)
{
    startServer();
    WriteFile(home() + "index.html", "<html>");
    TFtpSender sender(1, 0, m_link);
    sender.setAccount(account());

    // No awaitIdle is needed, as the result is that of the finished upload.
    EXPECT_EQ(sender.SendFileNow("index.html", localFolder(), ShouldDeleteLocal::Yes, "/"), 0);
    EXPECT_EQ(ReadFile(remote("index.html")), "<html>");
    EXPECT_FALSE(std::filesystem::exists(remote("index.html_")));
    EXPECT_FALSE(std::filesystem::exists(home() + "index.html"));

    // A failed upload keeps the local file.
    WriteFile(home() + "page.html", "page");
    // This remote folder was not created, so the upload fails and the request to delete the local
    // file is not carried out. The file is used again below.
    EXPECT_EQ(sender.SendFileNow("page.html", localFolder(), ShouldDeleteLocal::Yes, "/brak/folderu/"), -1);
    EXPECT_TRUE(std::filesystem::exists(home() + "page.html"));

    m_link.mode = 3;
    EXPECT_EQ(sender.SendFileNow("page.html", localFolder(), ShouldDeleteLocal::No, "/"), -1);
    EXPECT_EQ(sender.Reconnect(), -2);
    m_link.mode = 0;
    EXPECT_EQ(sender.Disconnect(), -2);
}

class StoppedFtpSenderTest : public FtpSenderTest {
protected:
    void SetUp() override
    {
        // GoogleTest calls only the most derived SetUp, so the inherited one has to be called
        // here.
        FtpSenderTest::SetUp();
        // 20 kB a second: a 2 MB upload runs far longer than any test waits.
        startServer({ "20000" });
        WriteFile(remote("kam1.jpg"), "old picture");
        // At 20000 bytes a second these 2000000 bytes would take about 100 seconds.
        WriteFile(home() + "kam1.jpg", std::string(2000000, 'N'));
    }
};

TEST_F(StoppedFtpSenderTest, StopWithTimeOutAbortsAPublishingUploadAndKeepsTheVisibleFile)
{
    TFtpSender sender(1, 0, m_link);
    sender.setAccount(account());
    ASSERT_EQ(sender.SendFileAsync(localFolder(), "kam1.jpg", "/"), 0);
    // Waits until bytes have moved, so that the stop hits a running transfer and not the log-in.
    ASSERT_TRUE(AwaitTrue([&] { return sender.workDone() > 0; }));
    EXPECT_EQ(sender.SendFileAsync(localFolder(), "kam1.jpg", "/"), -1) << "one job at a time";

    EXPECT_EQ(sender.StopWorker(50), 1);
    EXPECT_FALSE(sender.isBusy());
    EXPECT_FALSE(sender.isTransferring());
    // The new bytes were going into the temporary remote file, and the stop came before it could
    // replace the visible one.
    EXPECT_EQ(ReadFile(remote("kam1.jpg")), "old picture");

    // The worker takes the next job after the forced stop.
    WriteFile(home() + "small.jpg", "small");
    // The old server is ended first; the new one has no throttle and serves the same root, but its
    // port may differ, hence the second setAccount.
    m_server.reset();
    startServer();
    sender.setAccount(account());
    ASSERT_EQ(sender.SendFileAsync(localFolder(), "small.jpg", "/"), 0);
    awaitIdle(sender);
    EXPECT_EQ(ReadFile(remote("small.jpg")), "small");
}

TEST_F(StoppedFtpSenderTest, WatchdogStopsAnUploadWithoutProgressFor30Seconds)
{
    // Declared before the sender, so the replaced clock is still there while the sender is being
    // destroyed.
    ManualTicks ticks;
    ScopedTickSource scoped(ticks);
    TFtpSender sender(3, 0, m_link);
    sender.setAccount(account());
    ASSERT_EQ(sender.SendFileAsync(localFolder(), "kam1.jpg", "/alarmy/"), 0);
    ASSERT_TRUE(AwaitTrue([&] { return sender.workDone() > 0; }));

    // The clock stands still until the test moves it, so progress made so far carries this same
    // tick value.
    const uint32_t lastWork = ticks.value.load();
    ticks.value = lastWork + 30000;
    EXPECT_TRUE(sender.CheckStalled()) << "30 s without progress is still allowed";
    // The upload is still running and may have stamped progress at lastWork + 30000. The extra
    // 1000000 keeps the gap far above the 30000 limit even then.
    ticks.value = lastWork + 30001 + 1000000;
    EXPECT_FALSE(sender.CheckStalled());
    // The stop holds: no reconnect for the delete, so the partial film stays.
    ASSERT_TRUE(std::filesystem::exists(remote("alarmy/kam1.jpg")));
    // An alarm film is written under its final name, so an interrupted upload leaves a shorter
    // file there.
    EXPECT_LT(std::filesystem::file_size(remote("alarmy/kam1.jpg")), 2000000u);
}

}

}
