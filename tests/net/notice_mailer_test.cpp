#include "net/notice_mailer.h"

#include "net_test_support.h"
#include "smtp_server_script.h"

#include <filesystem>

namespace vistrel::test {

namespace {

using namespace std::chrono_literals;

class NoticeMailerTest : public LoggedTest {
protected:
    NoticeMailer::Limits quick() const
    {
        NoticeMailer::Limits limits;
        limits.attempts = 3;
        limits.firstPause = 20ms;
        limits.tryTimeout = 2000ms;
        return limits;
    }
    TempHome m_mailbox;
};

}

TEST_F(NoticeMailerTest, ANoticeReachesTheOwnersMailbox)
{
    ScriptServer server(kSmtpServerScript, { m_mailbox.path(), "open", "0" });
    ASSERT_GT(server.port(), 0);
    NoticeMailer mailer(4, { "127.0.0.1", server.port(), "", "", TlsMode::Never }, SmtpAuthentication::None,
        "owner@example.com", quick());
    mailer.post("Vistrel", "2027-01-02 10:01:00   Camera lost: camera 4 (Brama)");
    ASSERT_TRUE(AwaitTrue([&] { return mailer.figures().delivered == 1; })) << log();
    const std::string mail = ReadFile(m_mailbox.path() + "mail0.eml");
    EXPECT_NE(mail.find("To: owner@example.com"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Subject: Vistrel"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Camera lost: camera 4 (Brama)"), std::string::npos) << mail;
    EXPECT_EQ(mailer.figures().attempts, 1u);
}

// A server that is away is tried a bounded number of times; the log says
// the notice was given up and why.
TEST_F(NoticeMailerTest, AnUnreachableServerIsRetriedThenGivenUpAloud)
{
    NoticeMailer mailer(
        4, { "127.0.0.1", 1, "", "", TlsMode::Never }, SmtpAuthentication::None, "owner@example.com", quick());
    mailer.post("Vistrel", "line");
    ASSERT_TRUE(AwaitTrue([&] { return mailer.figures().failed == 1; }));
    EXPECT_EQ(mailer.figures().attempts, 3u);
    EXPECT_NE(log().find(" Kam4 Email powiadomienie pominiete ("), std::string::npos) << log();
}

}
