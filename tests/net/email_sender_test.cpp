#include "net/email_sender.h"

#include "net_test_support.h"
#include "smtp_server_script.h"
#include "tls_test_support.h"

#include <filesystem>

namespace vistrel::test {

namespace {

class EmailSenderTest : public LoggedTest {
protected:
    void startServer(const std::string& mode, const std::string& holdSeconds = "0")
    {
        m_server = std::make_unique<ScriptServer>(kSmtpServerScript,
            std::vector<std::string> { m_mailbox.path(), mode, holdSeconds, m_certificates.certificate(),
                m_certificates.key() });
        ASSERT_GT(m_server->port(), 0);
    }
    // The test's own log-in, over TLS the test's CA file vouches for.
    ServerAccount login(TlsMode tls = TlsMode::WhenOffered) const
    {
        return { "127.0.0.1", m_server->port(), "poczta", "tajne", tls, m_certificates.certificate() };
    }
    std::string authAttempts() const { return ReadFile(m_mailbox.path() + "auth-attempts.txt"); }
    std::string picture() const { return home() + "2024_05_06 Kam3_r.jpg"; }
    std::string mail(int n) const { return m_mailbox.path() + "mail" + std::to_string(n) + ".eml"; }
    void awaitIdle(const TEmailSender& sender)
    {
        ASSERT_TRUE(AwaitTrue([&] { return !sender.isBusy(); })) << "the message did not end";
    }

    TestCertificates m_certificates;
    // Members are destroyed in reverse order, so the server goes before the folder it writes to.
    // Senders are locals of the tests and therefore end before m_link, which they use.
    TempHome m_mailbox;
    std::unique_ptr<ScriptServer> m_server;
    FakeLink m_link;
};

TEST_F(EmailSenderTest, AlarmMailCarriesTheBodyAndThePictureWithLoginAuthenticationAfterStartTls)
{
    startServer("starttls");
    const std::string jpeg = "\xFF\xD8\xFF\xE0 picture bytes \xFF\xD9";
    WriteFile(picture(), jpeg);
    TEmailSender sender(2, m_link);
    sender.setAccount(login(), true);
    sender.setAddress("owner@example.com");

    const std::string body = "2024-05-06 10:11:12   Wykryto ruch - kamera 3 (Brama) Ktoś przy bramie";
    ASSERT_EQ(sender.SendAlarmMail(body, picture()), 0);
    awaitIdle(sender);

    ASSERT_TRUE(std::filesystem::exists(mail(0))) << log();
    const std::string message = ReadFile(mail(0));
    EXPECT_NE(message.find("Subject: Vistrel"), std::string::npos);
    EXPECT_NE(message.find("From: owner@example.com"), std::string::npos);
    EXPECT_NE(message.find("To: owner@example.com"), std::string::npos);
    EXPECT_NE(message.find(body), std::string::npos);
    EXPECT_NE(message.find("filename=\"2024_05_06 Kam3_r.jpg\""), std::string::npos) << "no folder in the name";
    EXPECT_NE(message.find("/9j/4CBwaWN0dXJlIGJ5dGVzIP/Z"), std::string::npos) << "the picture, base64";
    EXPECT_EQ(ReadFile(m_mailbox.path() + "auth.txt"), "LOGIN");
    EXPECT_FALSE(std::filesystem::exists(picture())) << "a sent picture is deleted";
    EXPECT_EQ(log().find("Email Watek"), std::string::npos) << log();
}

TEST_F(EmailSenderTest, UnreachableServerLogsConnectAndKeepsThePicture)
{
    startServer("open");
    const int closedPort = m_server->port();
    m_server.reset();
    WriteFile(picture(), "jpeg");
    TEmailSender sender(0, m_link);
    sender.setAccount({ "127.0.0.1", closedPort, "", "" }, false);
    sender.setAddress("owner@example.com");

    ASSERT_EQ(sender.SendAlarmMail("body", picture()), 0);
    awaitIdle(sender);

    EXPECT_NE(log().find(" Email Watek Connect 1 (Failed to connect to 127.0.0.1 port "), std::string::npos) << log();
    EXPECT_TRUE(std::filesystem::exists(picture()));
}

TEST_F(EmailSenderTest, RefusedLogInIsASendFailure)
{
    startServer("starttls");
    WriteFile(picture(), "jpeg");
    TEmailSender sender(0, m_link);
    ServerAccount account = login();
    account.password = "zle";
    sender.setAccount(account, true);
    sender.setAddress("owner@example.com");

    ASSERT_EQ(sender.SendAlarmMail("body", picture()), 0);
    awaitIdle(sender);

    EXPECT_NE(log().find(" Email Watek 1 (Login denied)"), std::string::npos) << "with the server's cause: " << log();
    EXPECT_FALSE(std::filesystem::exists(mail(0)));
}

TEST_F(EmailSenderTest, TlsModesDecideWhetherThePasswordAndTheMessageGo)
{
    enum class CaFile { Trusting, Stranger, NotPem, SystemStore };
    struct Case {
        const char* name;
        const char* serverMode;
        TlsMode tls;
        CaFile caFile;
        bool authentication;
        bool delivered;
        bool authAttempted;
        const char* logLine; // "" when the log stays quiet
    } cases[] = {
        { "STARTTLS", "starttls", TlsMode::WhenOffered, CaFile::Trusting, true, true, true, "" },
        { "implicit TLS", "smtps", TlsMode::Implicit, CaFile::Trusting, true, true, true, "" },
        { "no TLS offered while a password is set", "auth", TlsMode::WhenOffered, CaFile::Trusting, true, false,
            false, ": the server offers no TLS; the password is not sent" },
        { "no TLS offered and no log-in", "open", TlsMode::WhenOffered, CaFile::Trusting, false, true, false, "" },
        { "a relay asked for no TLS", "auth", TlsMode::Never, CaFile::Trusting, true, true, true, "" },
        { "STARTTLS to a stranger", "starttls", TlsMode::WhenOffered, CaFile::Stranger, true, false, false,
            ": the server's certificate is not trusted" },
        { "STARTTLS unknown to the system's store", "starttls", TlsMode::WhenOffered, CaFile::SystemStore, true,
            false, false, ": the server's certificate is not trusted" },
        { "STARTTLS to a stranger without a log-in", "starttls", TlsMode::WhenOffered, CaFile::Stranger, false,
            false, false, ": the server's certificate is not trusted" },
        { "implicit TLS to a stranger", "smtps", TlsMode::Implicit, CaFile::Stranger, true, false, false,
            ": the server's certificate is not trusted" },
        { "implicit TLS to a plain server", "auth", TlsMode::Implicit, CaFile::Trusting, true, false, false,
            ": the TLS handshake failed" },
        { "STARTTLS offered, then only TLS 1.1", "starttls-old", TlsMode::WhenOffered, CaFile::Trusting, true,
            false, false, ": the TLS handshake failed" },
        { "a CA file that is not PEM", "starttls", TlsMode::WhenOffered, CaFile::NotPem, true, false, false,
            ": is not a PEM file; nothing is sent" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_mailbox.path());
        std::filesystem::create_directories(m_mailbox.path());
        SetLogFile(home() + "Vistrel.log");
        std::filesystem::remove(home() + "Vistrel.log");
        startServer(c.serverMode);
        WriteFile(picture(), "jpeg");
        ServerAccount account = login(c.tls);
        switch (c.caFile) {
        case CaFile::Trusting:
            break;
        case CaFile::Stranger:
            account.caFile = m_certificates.strangerCertificate();
            break;
        case CaFile::NotPem:
            account.caFile = m_certificates.notPem();
            break;
        case CaFile::SystemStore:
            account.caFile.clear();
            break;
        }
        TEmailSender sender(0, m_link);
        sender.setAccount(account, c.authentication);
        sender.setAddress("owner@example.com");
        ASSERT_EQ(sender.SendAlarmMail("body", picture()), 0);
        awaitIdle(sender);

        EXPECT_EQ(std::filesystem::exists(mail(0)), c.delivered) << log();
        EXPECT_EQ(!authAttempts().empty(), c.authAttempted) << authAttempts();
        if (c.delivered) {
            EXPECT_EQ(log().find("Email Watek"), std::string::npos) << log();
            continue;
        }
        const std::string server = " SMTP 127.0.0.1:" + std::to_string(m_server->port());
        EXPECT_NE(log().find(server), std::string::npos) << "the server is named: " << log();
        EXPECT_NE(log().find(c.logLine), std::string::npos) << log();
        EXPECT_NE(log().find(" Email Watek 1 ("), std::string::npos) << "the job failed, saying why: " << log();
        EXPECT_TRUE(std::filesystem::exists(picture())) << "nothing was sent, the picture stays";
    }
}

TEST_F(EmailSenderTest, SecondAlarmIsRefusedWhileTheFirstRunsAndTheWatchdogStopsItAfter61Seconds)
{
    // The server waits 60 real seconds before it stores or answers a message, which keeps the job
    // running while the test moves the tick counter by hand.
    startServer("open", "60");
    WriteFile(picture(), "jpeg");
    TEmailSender sender(0, m_link);
    sender.setAccount({ "127.0.0.1", m_server->port(), "", "" }, false);
    sender.setAddress("owner@example.com");
    {
        ManualTicks ticks;
        ScopedTickSource scoped(ticks);
        ASSERT_EQ(sender.SendAlarmMail("first", picture()), 0);
        EXPECT_EQ(sender.SendAlarmMail("second", picture()), -1);

        // Ticks count milliseconds. With no extra time 61000 passes and 61001 stops the job; with
        // 1000 extra, 62000 still passes.
        const uint32_t start = ticks.value.load();
        ticks.value = start + 61000;
        EXPECT_TRUE(sender.CheckStalled(0)) << "61 s are still allowed";
        ticks.value = start + 1000 + 61000;
        EXPECT_TRUE(sender.CheckStalled(1000)) << "the caller's extra time counts";
        ticks.value = start + 61001;
        EXPECT_FALSE(sender.CheckStalled(0));
        EXPECT_FALSE(std::filesystem::exists(mail(0)));
    }

    // Free again: the next alarm is taken.
    EXPECT_EQ(sender.SendAlarmMail("third", picture()), 0);
    // The server is still holding the third message, so the worker cannot end by itself within the
    // time-out, and 1 reports the forced stop.
    EXPECT_EQ(sender.StopWorker(10), 1);
    EXPECT_FALSE(sender.isBusy());
}

TEST_F(EmailSenderTest, DialUpFallbackDialsAndHangsUpAfterTheMail)
{
    startServer("open");
    WriteFile(picture(), "jpeg");
    m_link.mode = 3;
    m_link.online = false;
    TEmailSender sender(0, m_link);
    sender.setAccount({ "127.0.0.1", m_server->port(), "", "" }, false);
    sender.setAddress("owner@example.com");

    ASSERT_EQ(sender.SendAlarmMail("body", picture()), 0);
    awaitIdle(sender);

    EXPECT_TRUE(std::filesystem::exists(mail(0)));
    EXPECT_EQ(m_link.dials.load(), 1);
    // Read straight after awaitIdle, so the sender may report idle only once it has hung up.
    EXPECT_EQ(m_link.hangUps.load(), 1);
}

}

}
