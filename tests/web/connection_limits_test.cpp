#include "web/serwer_http.h"

#include "base/language.h"
#include "base/station_paths.h"
#include "support/loopback_socket.h"
#include "support/temp_home.h"

#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using test::LoopbackSocket;
using test::StatusOf;

class NoCameras : public CameraAccess {
public:
    int cameraCount() override { return 0; }
    bool isRunning(int) override { return false; }
    double systemFps(int) override { return 25; }
    bool inMotion(int) override { return false; }
    bool makesImages(int, ClientClass) override { return false; }
};

class ConnectionLimitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLanguage(LanguageId::Polish);
        StationPaths paths = StationPaths::forHome(m_home.path(), LanguageId::Polish);
        std::filesystem::create_directories(paths.wwwFolder);
        std::filesystem::create_directories(paths.wapFolder);
        SetPaths(paths);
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
    void start(const ConnectionLimits& limits = {})
    {
        m_server->setConnectionLimits(limits);
        ASSERT_TRUE(m_server->SetActive(true));
    }
    int port() const { return m_server->listeningPort(); }

    // The owner's request from its own address: 200 or 404 for a page.
    int ownerRequest(const std::string& from = "127.0.0.1")
    {
        LoopbackSocket owner(port(), from);
        owner.send("GET /login_ok.html HTTP/1.1\r\nHost: station\r\nAuthorization: Basic b3duZXI6czNjcmV0\r\n"
                   "Connection: close\r\n\r\n");
        return StatusOf(owner.receiveAll());
    }

    test::TempHome m_home;
    NoCameras m_cameras;
    std::unique_ptr<TSerwerHttp> m_server;
};

TEST_F(ConnectionLimitsTest, OversizedOrBodyCarryingRequestsAreRefusedAndClosed)
{
    start();
    const std::string bigHeader = "X-Filler: " + std::string(20000, 'a') + "\r\n";
    std::string manyHeaders;
    for (int i = 0; i < 100; ++i)
        manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        { "one huge header", "GET / HTTP/1.1\r\n" + bigHeader + "\r\n", 431 },
        { "header block without end", "GET / HTTP/1.1\r\n" + std::string(64 * 1024, 'b'), 431 },
        { "too many headers", "GET / HTTP/1.1\r\n" + manyHeaders + "\r\n", 431 },
        { "request line too long", "GET /" + std::string(10000, 'c') + " HTTP/1.1\r\n\r\n", 414 },
        { "announced body", "GET / HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n" + std::string(4096, 'd'), 413 },
        { "chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n", 413 },
        { "header without colon", "GET / HTTP/1.1\r\nno colon here\r\n\r\n", 400 },
        { "length that is no number", "GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackSocket client(port());
        ASSERT_TRUE(client.connected());
        client.send(c.request);
        const std::string answer = client.receiveAll();
        EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 80);
        EXPECT_TRUE(client.closedByPeer());
    }
    // The refusals cost the owner nothing.
    EXPECT_EQ(ownerRequest(), 200);
}

TEST_F(ConnectionLimitsTest, HeaderFloodIsCutOffAfterTheLimit)
{
    start();
    LoopbackSocket attacker(port());
    // 128 MB of one header line: the server stops reading long before.
    const std::string line = "GET / HTTP/1.1\r\nX-Flood: ";
    attacker.send(line);
    const std::string chunk(64 * 1024, 'f');
    size_t sent = 0;
    while (sent < 128u * 1024 * 1024 && attacker.send(chunk))
        sent += chunk.size();
    EXPECT_LT(sent, 128u * 1024 * 1024);
    EXPECT_EQ(ownerRequest(), 200);
}

TEST_F(ConnectionLimitsTest, DrippingHeadIsAnsweredWithATimeOutAtItsDeadline)
{
    ConnectionLimits limits;
    limits.headDeadline = 300ms;
    start(limits);
    LoopbackSocket slow(port());
    slow.send("GET / HTTP/1.1\r\n");
    for (int i = 0; i < 20 && slow.send("X"); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(StatusOf(slow.receiveAll()), 408);
    EXPECT_TRUE(slow.closedByPeer());
}

TEST_F(ConnectionLimitsTest, OwnerIsAnsweredWhileAnotherAddressHoldsEveryConnectionItMay)
{
    // Deadlines far away: the attacker keeps its connections for the whole test.
    ConnectionLimits limits;
    limits.headDeadline = 60s;
    start(limits);
    std::vector<std::unique_ptr<LoopbackSocket>> slow;
    for (int i = 0; i < 200; ++i) {
        slow.push_back(std::make_unique<LoopbackSocket>(port(), "127.0.0.2"));
        slow.back()->send("GET / HTTP/1.1\r\nX-Slow: ");
    }
    // What the address may hold is held; the next one is turned away at once.
    LoopbackSocket oneMore(port(), "127.0.0.2");
    oneMore.send("GET /login_ok.html HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StatusOf(oneMore.receiveAll()), 503);

    EXPECT_EQ(ownerRequest("127.0.0.1"), 200);
    EXPECT_EQ(ownerRequest("127.0.0.3"), 200);
}

TEST_F(ConnectionLimitsTest, StoppingDoesNotWaitForSlowClients)
{
    ConnectionLimits limits;
    limits.headDeadline = 120s;
    start(limits);
    std::vector<std::unique_ptr<LoopbackSocket>> slow;
    for (int i = 0; i < 3; ++i) {
        slow.push_back(std::make_unique<LoopbackSocket>(port()));
        slow.back()->send("GET / HTTP/1.1\r\nX-Drip: ");
    }
    // Each keeps sending a byte now and then, so no read ever times out.
    std::atomic<bool> dripping { true };
    std::thread drip([&] {
        while (dripping) {
            for (auto& connection : slow)
                connection->send("x");
            std::this_thread::sleep_for(200ms);
        }
    });
    EXPECT_EQ(ownerRequest(), 200);
    auto stopped = std::async(std::launch::async, [&] { return m_server->SetActive(false); });
    // Far below the head deadline: a server that waited would still be stopping.
    const auto status = stopped.wait_for(30s);
    dripping = false;
    drip.join();
    ASSERT_EQ(status, std::future_status::ready);
    EXPECT_FALSE(stopped.get());
    for (auto& connection : slow)
        EXPECT_TRUE(connection->closedByPeer());
}

TEST_F(ConnectionLimitsTest, KeptAliveConnectionHasEveryRequestChecked)
{
    start();
    LoopbackSocket client(port());
    const std::string good = "GET /login_ok.html HTTP/1.1\r\nAuthorization: Basic b3duZXI6czNjcmV0\r\n\r\n";
    client.send(good + good + "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello");
    const std::string answers = client.receiveAll();
    size_t oks = 0;
    for (size_t at = answers.find("HTTP/1.1 200"); at != std::string::npos; at = answers.find("HTTP/1.1 200", at + 1))
        ++oks;
    EXPECT_EQ(oks, 2u);
    EXPECT_NE(answers.find("HTTP/1.1 413"), std::string::npos);
    EXPECT_TRUE(client.closedByPeer());
}

TEST_F(ConnectionLimitsTest, WrongPasswordsMakeTheirAddressWaitButNotTheOwner)
{
    start();
    const auto attempt = [&](const std::string& credentials) {
        LoopbackSocket guesser(port(), "127.0.0.4");
        guesser.send("GET /login_ok.html HTTP/1.1\r\nAuthorization: Basic " + credentials
            + "\r\nConnection: close\r\n\r\n");
        return StatusOf(guesser.receiveAll());
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(attempt("b3duZXI6Z3Vlc3M="), 401) << "owner:guess";
    // The right password is not even looked at from that address now.
    EXPECT_EQ(attempt("b3duZXI6czNjcmV0"), 429);
    EXPECT_EQ(ownerRequest("127.0.0.1"), 200);
}

}
}
