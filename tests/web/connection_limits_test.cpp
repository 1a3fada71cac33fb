#include "web/serwer_http.h"

#include "base/language.h"
#include "base/log.h"
#include "base/station_paths.h"
#include "support/loopback_socket.h"
#include "support/temp_home.h"
#include "support/await.h"
#include "support/web_server_doubles.h"

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace vistrel {
namespace {

using namespace std::chrono_literals;
using test::AwaitTrue;
using test::LoopbackSocket;
using test::NoCameras;
using test::StatusOf;
using test::ThreadCount;

constexpr const char* kOwnerRequest
    = "GET /login_ok.html HTTP/1.1\r\nHost: station\r\nAuthorization: Basic b3duZXI6czNjcmV0\r\n\r\n";

// One whole response of a kept-alive connection: its head and its body.
std::string ReceiveResponse(LoopbackSocket& socket)
{
    std::string response;
    while (response.find("\r\n\r\n") == std::string::npos) {
        const std::string byte = socket.receive(1);
        if (byte.empty())
            return response;
        response += byte;
    }
    const size_t length = response.find("Content-Length: ");
    if (length != std::string::npos)
        response += socket.receive(std::stoul(response.substr(length + 16)));
    return response;
}

// Room for a few thousand client sockets beside the server's own.
void RaiseDescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string Address(int group, int host) { return "127.0." + std::to_string(group) + "." + std::to_string(host); }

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
    const ConnectionCounters& counters() const { return m_server->connectionCounters(); }
    // Idle connections that the server has taken in, none of them refused.
    std::vector<std::unique_ptr<LoopbackSocket>> openIdle(const std::vector<std::string>& addresses)
    {
        std::vector<std::unique_ptr<LoopbackSocket>> idle;
        for (const std::string& from : addresses) {
            idle.push_back(std::make_unique<LoopbackSocket>(port(), from));
            EXPECT_TRUE(idle.back()->connected()) << from;
        }
        return idle;
    }
    bool awaitWaiting(int count)
    {
        return AwaitTrue([&] { return counters().waiting.load() == count; });
    }

    // The owner's request from its own address: 200 or 404 for a page.
    int ownerRequest(const std::string& from = "127.0.0.1")
    {
        LoopbackSocket owner(port(), from);
        // "Connection: close" makes the server end the connection after its answer, which is what
        // lets receiveAll() finish.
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
    // Each case breaks one rule: 431 is for the headers, 414 for the request line, 413 for a body
    // and 400 for malformed lines. The unfinished header block and the announced 100000000 bytes,
    // of which 4096 are sent, must be answered without waiting for the rest.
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
        // A refusal closes the connection, so each case needs a new one.
        LoopbackSocket client(port());
        ASSERT_TRUE(client.connected());
        client.send(c.request);
        const std::string answer = client.receiveAll();
        EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 80);
        // Closing matters as much as the status: unread bytes left on an open connection could be
        // taken for the next request.
        EXPECT_TRUE(client.closedByPeer());
    }
    // The refusals cost the owner nothing.
    EXPECT_EQ(ownerRequest(), 200);
}

// Each limit at its value and one past it.
TEST_F(ConnectionLimitsTest, TheLimitsHoldAtTheirExactValues)
{
    start();
    const ConnectionLimits defaults;
    // A request of the owner with this many headers in all.
    const auto withHeaders = [](size_t count) {
        std::string request
            = "GET /login_ok.html HTTP/1.1\r\nHost: station\r\nAuthorization: Basic b3duZXI6czNjcmV0\r\n"
              "Connection: close\r\n";
        for (size_t i = 3; i < count; ++i)
            request += "X-" + std::to_string(i) + ": 1\r\n";
        return request + "\r\n";
    };
    struct Case {
        const char* name;
        size_t headers; // in the owner's request
        int heldBefore; // connections of 127.0.0.5 waiting for their head
        int status;     // of one more request, from 127.0.0.5 when heldBefore > 0
    };
    const size_t headerLimit = defaults.head.maxHeaderCount;
    const int perAddress = defaults.perAddress;
    ASSERT_EQ(headerLimit, 64u);
    ASSERT_EQ(perAddress, 32);
    const Case cases[] {
        { "headers at the limit", headerLimit, 0, 200 },
        { "one header too many", headerLimit + 1, 0, 431 },
        { "one connection below the address's limit", 3, perAddress - 1, 200 },
        { "the address's limit held", 3, perAddress, 503 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<LoopbackSocket>> held;
        for (int i = 0; i < c.heldBefore; ++i) {
            held.push_back(std::make_unique<LoopbackSocket>(port(), "127.0.0.5"));
            held.back()->send("GET / HTTP/1.1\r\nX-Slow: ");
        }
        ASSERT_TRUE(awaitWaiting(c.heldBefore));
        LoopbackSocket client(port(), c.heldBefore > 0 ? "127.0.0.5" : "127.0.0.1");
        client.send(withHeaders(c.headers));
        const std::string answer = client.receiveAll();
        EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 80);
        held.clear();
        ASSERT_TRUE(awaitWaiting(0));
    }
}

// Connections that end in every way a client ends them are all given back:
// many more than the server serves at once, from many addresses, and it
// still answers.
TEST_F(ConnectionLimitsTest, EveryConnectionIsReleasedHoweverItEnds)
{
    start();
    const ConnectionLimits defaults;
    const int total = 2 * (defaults.serving + defaults.reservedServing) + 50;
    const std::string kStranger = "GET /login_ok.html HTTP/1.1\r\nHost: station\r\n\r\n";
    const std::string kStrangerClosing = "GET /login_ok.html HTTP/1.1\r\nHost: station\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < total; ++i) {
        LoopbackSocket client(port(), Address(9, 1 + i % 60));
        ASSERT_TRUE(client.connected()) << i;
        switch (i % 4) {
        case 0: // reads the answer and closes
            client.send(kStrangerClosing);
            ASSERT_EQ(StatusOf(client.receiveAll()), 401) << "connection " << i;
            break;
        case 1: // keeps the connection alive, reads one answer, hangs up
            client.send(kStranger);
            ASSERT_EQ(StatusOf(ReceiveResponse(client)), 401) << "connection " << i;
            break;
        case 2: // hangs up before the answer
            client.send(kStranger);
            break;
        case 3: // hangs up halfway through the head
            client.send("GET /login_ok.html HTTP/1.1\r\nHo");
            break;
        }
    }
    EXPECT_TRUE(AwaitTrue([&] { return counters().serving.load() == 0 && counters().waiting.load() == 0; }));
    EXPECT_EQ(ownerRequest(Address(9, 1)), 200);
    EXPECT_EQ(counters().refused.load(), 0u);
}

// The deadlines as shipped are seconds: a client that takes its time
// within them is served.
TEST_F(ConnectionLimitsTest, ASlowClientWithinTheDefaultDeadlineIsServed)
{
    start();
    LoopbackSocket slow(port());
    slow.send("GET /login_ok.html HTTP/1.1\r\n");
    std::this_thread::sleep_for(700ms); // time passing is the point here
    slow.send("Host: station\r\nAuthorization: Basic b3duZXI6czNjcmV0\r\n");
    std::this_thread::sleep_for(700ms);
    slow.send("Connection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(slow.receiveAll()), 200);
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
    // send() fails once the server has closed the connection, which ends the loop early. Without a
    // cut-off all 2048 chunks of 64 KB would go through and the check below would fail.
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
    // Twenty bytes at 50 ms last about a second, well past the 300 ms allowed. No single gap is
    // long, so only a deadline for the whole head can end this, not a time-out on each read.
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
    // Keeping the sockets here holds their connections open until the test ends; closing them
    // would free the places again.
    std::vector<std::unique_ptr<LoopbackSocket>> slow;
    for (int i = 0; i < 200; ++i) {
        slow.push_back(std::make_unique<LoopbackSocket>(port(), "127.0.0.2"));
        slow.back()->send("GET / HTTP/1.1\r\nX-Slow: ");
    }
    // What the address may hold is held; the next one is turned away at once.
    LoopbackSocket oneMore(port(), "127.0.0.2");
    oneMore.send("GET /login_ok.html HTTP/1.1\r\n\r\n");
    // The request carries no login, so 503 instead of 401 shows that it is turned away before the
    // login is looked at.
    EXPECT_EQ(StatusOf(oneMore.receiveAll()), 503);

    EXPECT_EQ(ownerRequest("127.0.0.1"), 200);
    // A third address gets through as well: the limit counts for each address and not for all
    // together.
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
    // Stopping runs on a thread of its own so that the wait for it can be limited.
    auto stopped = std::async(std::launch::async, [&] { return m_server->SetActive(false); });
    // Far below the head deadline: a server that waited would still be stopping.
    const auto status = stopped.wait_for(30s);
    dripping = false;
    drip.join();
    ASSERT_EQ(status, std::future_status::ready);
    // SetActive returns false here, as the server is no longer active.
    EXPECT_FALSE(stopped.get());
    for (auto& connection : slow)
        EXPECT_TRUE(connection->closedByPeer());
}

TEST_F(ConnectionLimitsTest, KeptAliveConnectionHasEveryRequestChecked)
{
    start();
    LoopbackSocket client(port());
    const std::string good = "GET /login_ok.html HTTP/1.1\r\nAuthorization: Basic b3duZXI6czNjcmV0\r\n\r\n";
    // Three requests go out in one piece. The first two must each get 200; the third has a valid
    // form but announces five bytes of body, and even so few are refused with 413.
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
    // Each attempt opens a new connection from the same address, so the count of failures has to
    // belong to the address and not to the connection.
    const auto attempt = [&](const std::string& credentials) {
        LoopbackSocket guesser(port(), "127.0.0.4");
        guesser.send("GET /login_ok.html HTTP/1.1\r\nAuthorization: Basic " + credentials
            + "\r\nConnection: close\r\n\r\n");
        return StatusOf(guesser.receiveAll());
    };
    // Five wrong attempts still get 401. The sixth, with the same credentials that ownerRequest()
    // sends, gets 429, while the owner's own address is not affected.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(attempt("b3duZXI6Z3Vlc3M="), 401) << "owner:guess";
    // The right password is not even looked at from that address now.
    EXPECT_EQ(attempt("b3duZXI6czNjcmV0"), 429);
    EXPECT_EQ(ownerRequest("127.0.0.1"), 200);
}


TEST_F(ConnectionLimitsTest, ManyAddressesAtTheirLimitDoNotLockTheOwnerOut)
{
    RaiseDescriptorLimit();
    ConnectionLimits limits;
    limits.headDeadline = 120s;
    start(limits);
    // Far more idle connections than threads could ever serve at once.
    constexpr int kAddresses = 24;
    std::vector<std::string> addresses;
    for (int a = 1; a <= kAddresses; ++a)
        for (int i = 0; i < limits.perAddress; ++i)
            addresses.push_back(Address(2, a));
    const auto idle = openIdle(addresses);
    ASSERT_TRUE(awaitWaiting(kAddresses * limits.perAddress));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ownerRequest("127.0.0.1"), 200) << "request " << i;
    EXPECT_EQ(counters().evicted.load(), 0u);
    // Each address is at its limit: one more is turned away, and counted.
    LoopbackSocket oneMore(port(), Address(2, 1));
    EXPECT_EQ(StatusOf(oneMore.receiveAll()), 503);
    EXPECT_EQ(counters().refused.load(), 1u);
}

TEST_F(ConnectionLimitsTest, OldestWaitingConnectionMakesWayForANewOne)
{
    ConnectionLimits limits;
    limits.headDeadline = 120s;
    limits.waiting = 4;
    start(limits);
    auto idle = openIdle({ Address(3, 1), Address(3, 2), Address(3, 3), Address(3, 4) });
    ASSERT_TRUE(awaitWaiting(4));
    LoopbackSocket newcomer(port(), Address(3, 5));
    EXPECT_TRUE(idle[0]->closedByPeer());
    EXPECT_EQ(counters().evicted.load(), 1u);
    // The newcomer and the others that waited less long are all served.
    newcomer.send(kOwnerRequest);
    EXPECT_EQ(StatusOf(ReceiveResponse(newcomer)), 200);
    for (size_t i = 1; i < idle.size(); ++i) {
        idle[i]->send(kOwnerRequest);
        EXPECT_EQ(StatusOf(ReceiveResponse(*idle[i])), 200) << "connection " << i;
    }
}

TEST_F(ConnectionLimitsTest, AddressThatLoggedInKeepsItsReserveThroughAFlood)
{
    ConnectionLimits limits;
    limits.headDeadline = 120s;
    limits.waiting = 4;
    limits.reservedWaiting = 8;
    start(limits);
    const std::string owner = "127.0.0.9";
    EXPECT_EQ(ownerRequest(owner), 200);
    auto ownerIdle = openIdle({ owner, owner, owner });
    ASSERT_TRUE(awaitWaiting(3));
    // Strangers from many addresses take every place they may, and more.
    std::vector<std::string> strangers;
    for (int a = 1; a <= 12; ++a)
        strangers.push_back(Address(4, a));
    auto flood = openIdle(strangers);
    ASSERT_TRUE(AwaitTrue([&] { return counters().evicted.load() == 8; }));
    for (size_t i = 0; i < 8; ++i)
        EXPECT_TRUE(flood[i]->closedByPeer()) << "stranger " << i;
    for (auto& connection : ownerIdle) {
        connection->send(kOwnerRequest);
        EXPECT_EQ(StatusOf(ReceiveResponse(*connection)), 200);
    }
    // A stranger with a wrong password earns no reserve.
    LoopbackSocket guesser(port(), Address(4, 100));
    guesser.send("GET /login_ok.html HTTP/1.1\r\nAuthorization: Basic b3duZXI6Z3Vlc3M=\r\n\r\n");
    EXPECT_EQ(StatusOf(ReceiveResponse(guesser)), 401);
    EXPECT_TRUE(flood[8]->closedByPeer());
}

TEST_F(ConnectionLimitsTest, AddressThatLoggedInIsServedWhileStrangersHoldEveryThread)
{
    m_cameras.holdPictures(2);
    ConnectionLimits limits;
    limits.serving = 2;
    limits.reservedServing = 1;
    start(limits);
    const std::string owner = "127.0.0.9";
    EXPECT_EQ(ownerRequest(owner), 200);
    // Both threads strangers may have wait for pictures that never come.
    std::vector<std::unique_ptr<LoopbackSocket>> waiting;
    for (int camera = 1; camera <= 2; ++camera) {
        waiting.push_back(std::make_unique<LoopbackSocket>(port(), Address(8, camera)));
        waiting.back()->send("GET /" + std::to_string(camera)
            + "x320x240x50.jpg HTTP/1.1\r\nAuthorization: Basic b3duZXI6czNjcmV0\r\n\r\n");
    }
    ASSERT_TRUE(AwaitTrue([&] { return counters().serving.load() == 2; }));
    EXPECT_EQ(ownerRequest(owner), 200);
    // The owner went past them: they still wait.
    for (auto& connection : waiting)
        EXPECT_EQ(connection->receive(1, 0ms), "");
}

TEST_F(ConnectionLimitsTest, KeptAliveConnectionIdleBetweenRequestsHoldsNoThread)
{
    ConnectionLimits limits;
    limits.headDeadline = 120s;
    start(limits);
    EXPECT_EQ(ownerRequest(), 200);
    const int before = ThreadCount();
    std::vector<std::unique_ptr<LoopbackSocket>> kept;
    for (int i = 0; i < 60; ++i) {
        kept.push_back(std::make_unique<LoopbackSocket>(port(), Address(5, 1 + i / 20)));
        kept.back()->send(kOwnerRequest);
        EXPECT_EQ(StatusOf(ReceiveResponse(*kept.back())), 200);
    }
    // Refused logins stay open too, and hold none either.
    for (int i = 0; i < 20; ++i) {
        kept.push_back(std::make_unique<LoopbackSocket>(port(), Address(5, 9)));
        kept.back()->send("GET /login_ok.html HTTP/1.1\r\n\r\n");
        EXPECT_EQ(StatusOf(ReceiveResponse(*kept.back())), 401);
    }
    ASSERT_TRUE(awaitWaiting(80));
    EXPECT_LT(ThreadCount() - before, 5);
    // Each is still open and answers its next request.
    for (size_t i = 0; i < 60; i += 7) {
        kept[i]->send(kOwnerRequest);
        EXPECT_EQ(StatusOf(ReceiveResponse(*kept[i])), 200);
    }
}

TEST_F(ConnectionLimitsTest, FloodShowsInTheMetricsAndInOneLogLineAnInterval)
{
    const std::string log = m_home.path() + "Vistrel.log";
    SetLogFile(log);
    ConnectionLimits limits;
    limits.headDeadline = 300ms;
    limits.waiting = 2;
    limits.reportInterval = 1s;
    start(limits);
    auto idle = openIdle({ Address(6, 1), Address(6, 2), Address(6, 3) });
    ASSERT_TRUE(AwaitTrue([&] { return counters().evicted.load() == 1 && counters().timedOut.load() == 2; }));
    LoopbackSocket owner(port());
    owner.send("GET /app/metrics HTTP/1.1\r\nAuthorization: Basic b3duZXI6czNjcmV0\r\nConnection: close\r\n\r\n");
    const std::string metrics = owner.receiveAll();
    EXPECT_NE(metrics.find("\nvistrel_http_connections_evicted_total 1\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("\nvistrel_http_connections_timed_out_total 2\n"), std::string::npos);
    EXPECT_NE(metrics.find("\nvistrel_http_requests_serving 1\n"), std::string::npos);

    const auto logText = [&] {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string line = " HTTP Connections turned away in the last 1000 ms: 1 oldest waiting closed for "
                             "newcomers, 0 refused (address over its limit or no thread), 2 timed out before a whole "
                             "request;";
    ASSERT_TRUE(AwaitTrue([&] { return logText().find(line) != std::string::npos; })) << logText();
    // One line for the three, not one each nor one every look at the deadlines.
    SetLogFile("");
    size_t lines = 0;
    for (size_t at = logText().find("Connections turned away"); at != std::string::npos;
         at = logText().find("Connections turned away", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u);
}

}
}
