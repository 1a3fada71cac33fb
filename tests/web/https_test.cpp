#include "web/serwer_http.h"

#include "web/https_redirect.h"

#include "base/language.h"
#include "base/station_paths.h"
#include "platform/tls_identity.h"
#include "support/await.h"
#include "support/loopback_socket.h"
#include "support/temp_home.h"
#include "support/web_server_doubles.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/time.h>

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using test::LoopbackSocket;
using test::NoCameras;
using test::StatusOf;
using test::ThreadCount;

constexpr const char* kOwnerRequest
    = "GET /login_ok.html HTTP/1.1\r\nHost: station\r\nAuthorization: Basic b3duZXI6czNjcmV0\r\n\r\n";

// A browser's side of TLS over a blocking loopback socket; it takes any
// certificate and lets the test check the fingerprint itself.
class TlsClient {
public:
    explicit TlsClient(int port)
        : m_socket(port)
        , m_context(SSL_CTX_new(TLS_client_method()))
    {
        timeval timeout { 10, 0 };
        setsockopt(m_socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        SSL_CTX_set_verify(m_context.get(), SSL_VERIFY_NONE, nullptr);
        m_ssl.reset(SSL_new(m_context.get()));
        SSL_set_fd(m_ssl.get(), m_socket.fd());
        m_connected = SSL_connect(m_ssl.get()) == 1;
        ERR_clear_error();
    }

    bool connected() const { return m_connected; }
    std::string version() const { return SSL_get_version(m_ssl.get()); }
    std::string fingerprint() const
    {
        X509* certificate = SSL_get1_peer_certificate(m_ssl.get());
        const std::string text = certificate ? CertificateFingerprint(certificate, FingerprintForm::Colons) : "";
        X509_free(certificate);
        return text;
    }

    bool send(const std::string& bytes)
    {
        size_t sent = 0;
        return SSL_write_ex(m_ssl.get(), bytes.data(), bytes.size(), &sent) == 1 && sent == bytes.size();
    }

    // One whole response: its head, and its body by its length.
    std::string receiveResponse()
    {
        std::string response;
        char byte = 0;
        size_t got = 0;
        while (response.find("\r\n\r\n") == std::string::npos && SSL_read_ex(m_ssl.get(), &byte, 1, &got) == 1)
            response += byte;
        const size_t length = response.find("Content-Length: ");
        if (length == std::string::npos)
            return response;
        std::string body(std::stoul(response.substr(length + 16)), '\0');
        size_t at = 0;
        while (at < body.size() && SSL_read_ex(m_ssl.get(), body.data() + at, body.size() - at, &got) == 1)
            at += got;
        return response + body.substr(0, at);
    }

private:
    struct Free {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    LoopbackSocket m_socket;
    std::unique_ptr<SSL_CTX, Free> m_context;
    std::unique_ptr<SSL, Free> m_ssl;
    bool m_connected { false };
};

class HttpsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A test client's write after the server closed must fail, not kill the run.
        std::signal(SIGPIPE, SIG_IGN);
        SetLanguage(LanguageId::Polish);
        StationPaths paths = StationPaths::forHome(m_home.path(), LanguageId::Polish);
        std::filesystem::create_directories(paths.wwwFolder);
        std::filesystem::create_directories(paths.wapFolder);
        SetPaths(paths);
        std::string error;
        m_identity = TlsIdentity::forStation(m_home.path(), "", "", &error);
        ASSERT_TRUE(m_identity) << error;
        m_server = std::make_unique<TSerwerHttp>(m_cameras);
        m_server->setBindAddress("127.0.0.1");
        m_server->setPort(0);
        m_server->setLogin(true, "owner", "s3cret");
    }
    void TearDown() override
    {
        m_server.reset();
        SetPaths(StationPaths {});
    }
    void start(bool strictTransportSecurity = false, const ConnectionLimits& limits = {})
    {
        m_server->setConnectionLimits(limits);
        m_server->setHttps(0, m_identity->makeServerContext(), strictTransportSecurity, false, m_identity->fingerprint());
        ASSERT_TRUE(m_server->SetActive(true));
        ASSERT_GT(m_server->httpsListeningPort(), 0);
    }
    int httpsPort() const { return m_server->httpsListeningPort(); }

    // The owner's request on the plain port.
    std::string plainRequest()
    {
        LoopbackSocket client(m_server->listeningPort());
        client.send("GET /login_ok.html HTTP/1.1\r\nAuthorization: Basic b3duZXI6czNjcmV0\r\nConnection: close\r\n\r\n");
        return client.receiveAll();
    }

    test::TempHome m_home;
    NoCameras m_cameras;
    std::unique_ptr<TlsIdentity> m_identity;
    std::unique_ptr<TSerwerHttp> m_server;
};

TEST_F(HttpsTest, SameRoutesAnswerOverTlsWithTheStationsCertificate)
{
    start();
    TlsClient client(httpsPort());
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(client.version() == "TLSv1.2" || client.version() == "TLSv1.3") << client.version();
    EXPECT_EQ(client.fingerprint(), m_identity->fingerprint());
    // Kept alive: the connection waits for its next head on the loop, its
    // TLS state with it.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.send(kOwnerRequest));
        const std::string answer = client.receiveResponse();
        EXPECT_EQ(StatusOf(answer), 200) << "request " << i;
        // The station's own certificate is trusted by no browser: no HSTS.
        EXPECT_EQ(answer.find("Strict-Transport-Security"), std::string::npos);
    }
    ASSERT_TRUE(client.send("GET /login_ok.html HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(StatusOf(client.receiveResponse()), 401);
    EXPECT_EQ(StatusOf(plainRequest()), 200);
}

TEST_F(HttpsTest, TrustedCertificateSendsStrictTransportSecurityOverTlsOnly)
{
    start(true);
    TlsClient client(httpsPort());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(kOwnerRequest));
    EXPECT_NE(client.receiveResponse().find("\r\nStrict-Transport-Security: max-age="), std::string::npos);
    EXPECT_EQ(plainRequest().find("Strict-Transport-Security"), std::string::npos);
}

TEST_F(HttpsTest, HandshakesThatNeverFinishHoldNoThreadAndPlainHttpGetsNoAnswer)
{
    ConnectionLimits limits;
    limits.headDeadline = 120s;
    start(false, limits);
    {
        TlsClient warm(httpsPort());
        ASSERT_TRUE(warm.send(kOwnerRequest));
        ASSERT_EQ(StatusOf(warm.receiveResponse()), 200);
    }
    const int before = ThreadCount();
    std::vector<std::unique_ptr<LoopbackSocket>> silent;
    for (int i = 0; i < 40; ++i)
        silent.push_back(std::make_unique<LoopbackSocket>(httpsPort(), "127.0.9." + std::to_string(1 + i / 20)));
    EXPECT_TRUE(test::AwaitTrue([&] { return m_server->connectionCounters().waiting.load() == 40; }));
    EXPECT_LT(ThreadCount() - before, 5);

    TlsClient owner(httpsPort());
    ASSERT_TRUE(owner.send(kOwnerRequest));
    EXPECT_EQ(StatusOf(owner.receiveResponse()), 200);

    // Plain HTTP on the TLS port is no handshake: closed, nothing said.
    LoopbackSocket plain(httpsPort());
    plain.send(kOwnerRequest);
    EXPECT_EQ(plain.receiveAll(), "");
    EXPECT_TRUE(plain.closedByPeer());
}

TEST(HttpsRedirectTest, PlainRequestsFromOutsideGoToTheSamePathOverHttps)
{
    const struct {
        const char* remote;
        const char* host;
        const char* target;
        std::optional<std::string> location;
    } cases[] = {
        { "203.0.113.5", "station.example:30056", "/app/?x=1", "https://station.example:30057/app/?x=1" },
        { "203.0.113.5", "[2001:db8::1]:30056", "/kam1.html", "https://[2001:db8::1]:30057/kam1.html" },
        { "2001:db8::7", "", "/", "https://192.0.2.1:30057/" },
        // A Host that is no name is not written into the answer.
        { "203.0.113.5", "evil\"><script>", "/", "https://192.0.2.1:30057/" },
        { "192.168.1.20", "station.example", "/", std::nullopt },
        { "127.0.0.1", "localhost", "/", std::nullopt },
        { "fe80::1", "station.local", "/", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        httplib::Request request;
        request.remote_addr = c.remote;
        request.local_addr = "192.0.2.1";
        request.target = c.target;
        if (*c.host)
            request.headers.emplace("Host", c.host);
        EXPECT_EQ(HttpsRedirectLocation(request, 30057), c.location);
    }
    httplib::Request request;
    request.remote_addr = "203.0.113.5";
    EXPECT_EQ(HttpsRedirectLocation(request, 0), std::nullopt) << "HTTPS off";
}

}
}
