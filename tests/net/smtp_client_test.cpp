#include "net/smtp_client.h"

#include "base/unique_fd.h"
#include "net_test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vistrel {
namespace {

// Takes connections (the kernel completes them) and never says a word.
class SilentServer {
public:
    SilentServer()
        : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // The port stays zero, so the kernel picks a free one at bind, and getsockname reads it
        // back.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Listening is enough for the client's connect to succeed; accept is not called.
        listen(m_fd.get(), 4);
        socklen_t length = sizeof address;
        getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    int port() const { return m_port; }

private:
    UniqueFd m_fd;
    int m_port { 0 };
};

TEST(SmtpClient, ServerThatNeverGreetsIsAConnectFailure)
{
    SilentServer server;
    SmtpClient client;
    client.setAccount({ "127.0.0.1", server.port(), "", "" }, SmtpAuthentication::None);
    MailMessage message;
    message.from = "station@example.com";
    message.recipients = { "owner@example.com" };
    message.subject = "Alarm";
    // The connection itself succeeds, so the 500 ms run out while the client waits for the
    // greeting.
    EXPECT_EQ(client.Send(message, std::chrono::milliseconds(500)), SmtpResult::ConnectFailed) << client.error();
}

class SmtpClientLogTest : public test::LoggedTest { };

TEST_F(SmtpClientLogTest, APlainPasswordGoesOnlyToTheStationsOwnNetworks)
{
    SilentServer local;
    // 192.0.2.1 is a documentation address: the refusal comes before any
    // packet, and a connection that is allowed finds nothing there.
    const struct {
        const char* name;
        std::string host;
        int port;
        SmtpAuthentication authentication;
        TlsMode tls;
        SmtpResult result;
        bool refused;
    } cases[] = {
        { "password, no TLS, far server", "192.0.2.1", 25, SmtpAuthentication::Login, TlsMode::Never,
            SmtpResult::TlsFailed, true },
        { "password, no TLS, far IPv6 server", "2001:db8::1", 25, SmtpAuthentication::Login, TlsMode::Never,
            SmtpResult::TlsFailed, true },
        { "no password, no TLS, far server", "192.0.2.1", 25, SmtpAuthentication::None, TlsMode::Never,
            SmtpResult::ConnectFailed, false },
        { "password, no TLS, loopback", "127.0.0.1", local.port(), SmtpAuthentication::Login, TlsMode::Never,
            SmtpResult::ConnectFailed, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(home() + "Vistrel.log");
        SmtpClient client;
        client.setAccount({ c.host, c.port, "poczta", "tajne", c.tls }, c.authentication);
        MailMessage message;
        message.from = "station@example.com";
        message.recipients = { "owner@example.com" };
        EXPECT_EQ(client.Send(message, std::chrono::milliseconds(300)), c.result) << client.error();
        const bool logged = log().find("outside the station's own networks; the password is not sent in the clear")
            != std::string::npos;
        EXPECT_EQ(logged, c.refused) << log();
    }
}

}
}
