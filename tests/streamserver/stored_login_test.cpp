#include "stream_test_support.h"

#include "config/config_fixture.h"
#include "config/settings.h"

#include <QThread>

namespace vistrel::test {
namespace {

using Result = StreamClient::ReadResult;

// The login against the station's own store, which only the main thread
// may touch: the connection thread hands the read over and waits.
class StoredLoginTest : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        m_server.setPort(0);
        m_actions.attach();
        ASSERT_EQ(m_server.SetActive(true), 0);
    }
    void TearDown() override
    {
        m_server.SetActive(false);
        ConfigTest::TearDown();
    }

    int32_t loginReply(const std::string& userName, const std::string& password)
    {
        auto client = StreamClient::connectTo("127.0.0.1", m_server.listeningPort());
        EXPECT_NE(client, nullptr);
        if (!client)
            return -1;
        StreamClient::Received reply;
        EXPECT_EQ(client->receiveCommand(tcp_command::kWelcome, reply, 5s, PumpEvents), Result::Ok);
        client->login(userName, password);
        EXPECT_EQ(client->receive(reply, 5s, PumpEvents), Result::Ok);
        return reply.header.Command;
    }

    TTCPServer m_server;
    FakeCameras m_cameras;
    StreamActions m_actions { m_server, &m_cameras };
};

TEST_F(StoredLoginTest, ChecksTheStoredAccountReadOnTheMainThread)
{
    EXPECT_EQ(loginReply("owner", "pass"), tcp_command::kFailed) << "no account stored yet";

    ASSERT_EQ(WriteUserName("owner"), 0);
    ASSERT_EQ(WritePassword("zażółć"), 0);
    EXPECT_EQ(loginReply("owner", "zażółć"), tcp_command::kLoginAccepted);
    EXPECT_EQ(loginReply("owner", "zazolc"), tcp_command::kLoginRefused);

    // A changed password counts from the next login on.
    ASSERT_EQ(WritePassword("new"), 0);
    EXPECT_EQ(loginReply("owner", "zażółć"), tcp_command::kLoginRefused);
    EXPECT_EQ(loginReply("owner", "new"), tcp_command::kLoginAccepted);

    for (const std::string& line : logLines())
        EXPECT_EQ(line.find("new"), std::string::npos) << "a password reached the log: " << line;
}

TEST_F(StoredLoginTest, DeactivatingWhileALoginWaitsForTheMainThreadDoesNotHang)
{
    ASSERT_EQ(WriteUserName("owner"), 0);
    ASSERT_EQ(WritePassword("pass"), 0);
    auto client = StreamClient::connectTo("127.0.0.1", m_server.listeningPort());
    ASSERT_NE(client, nullptr);
    StreamClient::Received reply;
    ASSERT_EQ(client->receive(reply, 5s, PumpEvents), Result::Ok);
    // No events are pumped from here on, so the connection thread stays
    // waiting for the main thread until the server gives it up.
    ASSERT_TRUE(client->login("owner", "pass"));
    EXPECT_EQ(m_server.SetActive(false), 0);
    EXPECT_EQ(m_server.UserCount(), 0);
    // The abandoned read may still run now; it touches nothing of the server.
    PumpEvents();
}

}
}
