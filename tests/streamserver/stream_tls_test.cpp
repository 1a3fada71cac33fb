// The same messages inside TLS on a port of their own.
#include "stream_test_support.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <numeric>

namespace vistrel::test {
namespace {

using Result = StreamClient::ReadResult;

class StreamTlsTest : public StreamServerTest {
protected:
    void SetUp() override
    {
        m_withTls = true;
        StreamServerTest::SetUp();
    }
};

TEST_F(StreamTlsTest, ALoginAndItsFramesTravelInsideTlsAndStopWithTheServer)
{
    std::string error;
    auto client = connectTls(m_certificate.fingerprint, &error);
    ASSERT_NE(client, nullptr) << error;
    StreamClient::Received message;
    ASSERT_EQ(receive(*client, message), Result::Ok);
    EXPECT_EQ(message.header.Command, tcp_command::kWelcome);
    EXPECT_EQ(message.header.ClientIP, "127.0.0.1");
    EXPECT_EQ(m_server.UserCount(), 0);

    // The request right behind the login must survive the hand-over from
    // the loop to the connection's thread.
    client->login("admin", "Secret1");
    ASSERT_TRUE(client->send(tcp_command::kNextImage, 2));
    ASSERT_EQ(receive(*client, message), Result::Ok);
    EXPECT_EQ(message.header.Command, tcp_command::kLoginAccepted);
    ASSERT_TRUE(WaitUntil([&] { return m_server.hasClient(2); }));
    EXPECT_EQ(m_server.UserCount(), 1);

    // Larger than a TLS record, so the bridge carries it in pieces.
    std::vector<uint8_t> frame(100000);
    std::iota(frame.begin(), frame.end(), uint8_t { 3 });
    const BitmapInfoHeader format = FakeCameras::compressingFormat();
    m_server.sendFrame(2, frame.data(), static_cast<uint32_t>(frame.size()), format, true);
    ASSERT_EQ(receive(*client, message), Result::Ok);
    EXPECT_EQ(message.header.Command, tcp_command::kImage);
    EXPECT_EQ(message.header.Value1, 1);
    EXPECT_EQ(message.payload, frame);
    EXPECT_EQ(message.format, format.toBytes());
    ASSERT_TRUE(client->send(tcp_command::kFormatRequest, 1));
    expectNextIsFormatReply(*client);

    EXPECT_EQ(m_server.SetActive(false), 0);
    EXPECT_EQ(client->receive(message, kReceiveTimeout), Result::Closed);
    EXPECT_EQ(m_server.UserCount(), 0);
}

TEST_F(StreamTlsTest, AClientThatCannotTrustTheCertificateGoesNoFurther)
{
    struct Case {
        const char* name;
        std::string fingerprint;
    };
    const std::vector<Case> cases {
        { "another certificate's fingerprint", std::string(64, 'a') },
        // The test's certificate is in no system store.
        { "the system's store", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto failure = StreamClient::Failure::None;
        EXPECT_EQ(connectTls(c.fingerprint, &error, &failure), nullptr);
        EXPECT_EQ(failure, StreamClient::Failure::Certificate) << error;
    }
    // Written with colons and in capitals, the right one is still right.
    std::string pinned;
    for (size_t i = 0; i < m_certificate.fingerprint.size(); i += 2)
        pinned += (i ? ":" : "") + m_certificate.fingerprint.substr(i, 2);
    for (auto& c : pinned)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string error;
    EXPECT_NE(connectTls(pinned, &error), nullptr) << error;
}

// A TLS 1.1 client, with every old cipher allowed on its side.
bool OldTlsHandshakeSucceeds(int port)
{
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    SSL_CTX_set_security_level(context.get(), 0);
    SSL_CTX_set_min_proto_version(context.get(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(context.get(), TLS1_1_VERSION);
    SSL_CTX_set_cipher_list(context.get(), "ALL:@SECLEVEL=0");
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
    SSL_set_fd(ssl.get(), socket.get());
    return SSL_connect(ssl.get()) == 1;
}

TEST_F(StreamTlsTest, OldProtocolsAndPlainMessagesOnTheTlsPortAreRefusedAndThePlainPortGoesOn)
{
    EXPECT_FALSE(OldTlsHandshakeSucceeds(m_server.tlsListeningPort()));

    auto plain = StreamClient::connectTo("127.0.0.1", m_server.tlsListeningPort());
    ASSERT_NE(plain, nullptr);
    plain->login("admin", "Secret1");
    StreamClient::Received message;
    EXPECT_EQ(receive(*plain, message), Result::Closed);
    EXPECT_TRUE(WaitUntil([&] { return m_server.gateFigures().tlsHandshakeFailures >= 1; }));

    EXPECT_NE(loggedIn(), nullptr);
}

}
}
