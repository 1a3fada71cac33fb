// Connections that have not logged in: many of them, from many addresses,
// must neither shut the owner out nor hold threads.
#include "stream_test_support.h"

#include "base/log.h"
#include "support/temp_home.h"

#include <dirent.h>

#include <fstream>
#include <iterator>

namespace vistrel::test {
namespace {

using Result = StreamClient::ReadResult;

int TaskCount()
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (const dirent* entry = readdir(tasks))
        count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

std::string Host(int last) { return "127.0.0." + std::to_string(last); }

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

size_t Occurrences(const std::string& text, const std::string& word)
{
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

TEST_F(StreamServerTest, AddressesHoldingTheirShareOfWaitingConnectionsNeverShutTheOwnerOut)
{
    // Sixteen addresses, each at its limit: twice what once filled every place.
    std::vector<std::unique_ptr<StreamClient>> idle;
    for (int host = 0; host < 16; ++host)
        for (int i = 0; i < TTCPServer::kMaxPendingPerAddress; ++i)
            idle.push_back(connect(Host(20 + host)));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NE(loggedIn("127.0.0.1"), nullptr);
        ASSERT_TRUE(WaitUntil([&] { return m_server.UserCount() == 0; }));
    }
    EXPECT_EQ(m_server.gateFigures().pending, idle.size());
    EXPECT_EQ(m_server.gateFigures().evicted, 0u);
}

TEST_F(StreamServerTest, WaitingConnectionsHoldNoThreadAndCloseWithTheServer)
{
    const int before = TaskCount();
    std::vector<std::unique_ptr<StreamClient>> idle;
    for (int host = 0; host < 25; ++host)
        for (int i = 0; i < TTCPServer::kMaxPendingPerAddress; ++i)
            idle.push_back(connect(Host(20 + host)));
    EXPECT_LT(TaskCount() - before, 3) << "100 waiting connections";
    EXPECT_EQ(m_server.gateFigures().pending, 100u);

    EXPECT_EQ(m_server.SetActive(false), 0);
    for (auto& client : idle) {
        StreamClient::Received message;
        ASSERT_EQ(client->receive(message, kReceiveTimeout), Result::Closed);
    }
    EXPECT_EQ(m_server.gateFigures().pending, 0u);
    EXPECT_LT(TaskCount(), before) << "the loop's threads end with it";
}

// Four places, one of them kept for addresses that logged in before.
class StreamCrowdedGateTest : public StreamServerTest {
protected:
    void SetUp() override
    {
        const PendingPlaces::Limits limits { .capacity = 4, .reserve = 1, .perAddress = 4 };
        m_server.setPendingLimits(limits, limits);
        StreamServerTest::SetUp();
    }

    static bool isOpen(StreamClient& client)
    {
        StreamClient::Received message;
        return client.receive(message, 50ms) == Result::TimedOut;
    }
};

TEST_F(StreamCrowdedGateTest, TheOldestWaitingConnectionMakesWayAndTheFloodIsOneLogLine)
{
    TempHome home;
    SetLogFile(home.path() + "Vistrel.log");
    std::vector<std::unique_ptr<StreamClient>> strangers;
    for (int host = 41; host <= 43; ++host)
        strangers.push_back(connect(Host(host)));
    // Each newcomer is welcomed and the oldest one goes.
    for (int host = 44; host <= 46; ++host) {
        strangers.push_back(connect(Host(host)));
        StreamClient::Received message;
        EXPECT_EQ(receive(*strangers[static_cast<size_t>(host - 44)], message), Result::Closed);
    }
    for (size_t i = 3; i < strangers.size(); ++i)
        EXPECT_TRUE(isOpen(*strangers[i])) << i;
    strangers.back()->login("admin", "Secret1");
    StreamClient::Received reply;
    ASSERT_EQ(receive(*strangers.back(), reply), Result::Ok);
    EXPECT_EQ(reply.header.Command, tcp_command::kLoginAccepted);
    EXPECT_EQ(m_server.gateFigures().evicted, 3u);
    SetLogFile({});

    const std::string log = ReadText(home.path() + "Vistrel.log");
    EXPECT_EQ(Occurrences(log, "flood"), 1u) << log;
    EXPECT_NE(log.find("made way"), std::string::npos) << log;
}

TEST_F(StreamCrowdedGateTest, AnAddressThatLoggedInKeepsAPlaceNoStrangerCanTakeAcrossARestart)
{
    ASSERT_NE(loggedIn("127.0.0.1"), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return m_server.UserCount() == 0; }));
    // A network change restarts the server; the address is still known.
    ASSERT_EQ(m_server.SetActive(false), 0);
    ASSERT_EQ(m_server.SetActive(true), 0);

    std::vector<std::unique_ptr<StreamClient>> strangers;
    for (int host = 51; host <= 53; ++host)
        strangers.push_back(connect(Host(host)));
    auto owner = connect("127.0.0.1");
    ASSERT_NE(owner, nullptr);
    // A stream of strangers pushes out only strangers.
    for (int host = 54; host <= 60; ++host)
        strangers.push_back(connect(Host(host)));
    EXPECT_TRUE(isOpen(*owner));
    EXPECT_TRUE(isOpen(*strangers.back()));
    EXPECT_EQ(m_server.gateFigures().pending, 4u);

    owner->login("admin", "Secret1");
    StreamClient::Received reply;
    ASSERT_EQ(receive(*owner, reply), Result::Ok);
    EXPECT_EQ(reply.header.Command, tcp_command::kLoginAccepted);
}

class StreamShortLoginDeadlineTest : public StreamServerTest {
protected:
    void SetUp() override
    {
        m_server.setLoginDeadline(200ms);
        StreamServerTest::SetUp();
    }
};

TEST_F(StreamShortLoginDeadlineTest, ConnectionsLeftWaitingToTheDeadlineInNumbersAreOneFloodLine)
{
    TempHome home;
    SetLogFile(home.path() + "Vistrel.log");
    std::vector<std::unique_ptr<StreamClient>> idle;
    for (int host = 61; host <= 62; ++host)
        for (int i = 0; i < TTCPServer::kMaxPendingPerAddress; ++i)
            idle.push_back(connect(Host(host)));
    for (auto& client : idle) {
        StreamClient::Received message;
        ASSERT_EQ(receive(*client, message), Result::Closed);
    }
    EXPECT_TRUE(WaitUntil([&] { return m_server.gateFigures().loginDeadlines == idle.size(); }));
    SetLogFile({});

    const std::string log = ReadText(home.path() + "Vistrel.log");
    EXPECT_EQ(Occurrences(log, "flood"), 1u) << log;
    EXPECT_NE(log.find(" and 4 never logged in"), std::string::npos) << "one or two are no flood: " << log;
}

}
}
