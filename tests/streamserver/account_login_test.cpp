#include "stream_test_support.h"

#include "support/fake_accounts.h"

namespace vistrel::test {
namespace {

using Result = StreamClient::ReadResult;

// The server of the fixture with accounts beside the station's own
// credentials: "anna" watches camera 2 only, "piotr" is an admin.
class AccountLoginTest : public StreamServerTest {
protected:
    void SetUp() override
    {
        m_accounts.add("anna", "ogrodowa-7", AccountRole::Viewer, 0b10);
        m_accounts.add("piotr", "piwnica-12", AccountRole::Admin, kAllCameras);
        StreamServerTest::SetUp();
        ASSERT_EQ(m_server.SetActive(false), 0);
        m_actions = std::make_unique<StreamActions>(m_server, &m_cameras,
            [](std::string& user, std::string& pass) {
                user = "admin";
                pass = "Secret1";
                return 0;
            },
            &m_accounts);
        m_actions->attach();
        m_server.setMaxUsers(4);
        ASSERT_EQ(m_server.SetActive(true), 0);
    }

    int32_t login(StreamClient& client, const std::string& user, const std::string& password)
    {
        client.login(user, password);
        StreamClient::Received reply;
        EXPECT_EQ(receive(client, reply), Result::Ok);
        return reply.header.Command;
    }
    int32_t answerTo(StreamClient& client, int32_t command, int camera)
    {
        EXPECT_TRUE(client.send(command, camera));
        StreamClient::Received reply;
        EXPECT_EQ(receive(client, reply), Result::Ok);
        return reply.header.Command;
    }

    FakeAccounts m_accounts;
};

TEST_F(AccountLoginTest, AViewerWatchesItsOwnCamerasOnly)
{
    auto viewer = connect();
    ASSERT_NE(viewer, nullptr);
    ASSERT_EQ(login(*viewer, "anna", "ogrodowa-7"), tcp_command::kLoginAccepted);
    EXPECT_EQ(m_server.UserCount(), 1);

    // Camera 1 compresses, but it is not hers: neither its format nor a frame.
    EXPECT_EQ(answerTo(*viewer, tcp_command::kFormatRequest, 1), tcp_command::kFailed);
    EXPECT_EQ(answerTo(*viewer, tcp_command::kNextImage, 1), tcp_command::kFailed);
    EXPECT_FALSE(m_server.IsWanted(std::nullopt, 1));
    ASSERT_TRUE(viewer->send(tcp_command::kNextImage, 2));
    EXPECT_TRUE(WaitUntil([&] { return m_server.IsWanted(std::nullopt, 2); }));

    // The owner and an admin see every camera on the same server.
    for (const auto& [user, password] : { std::pair { "admin", "Secret1" }, std::pair { "piotr", "piwnica-12" } }) {
        SCOPED_TRACE(user);
        auto other = connect();
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(login(*other, user, password), tcp_command::kLoginAccepted);
        ASSERT_TRUE(other->send(tcp_command::kFormatRequest, 1));
        expectNextIsFormatReply(*other);
    }
}

TEST_F(AccountLoginTest, AnAccountGuessedFromManyAddressesIsHeldUpForAll)
{
    auto wrong = connect();
    ASSERT_NE(wrong, nullptr);
    EXPECT_EQ(login(*wrong, "anna", "ogrodowa-8"), tcp_command::kLoginRefused);
    EXPECT_EQ(login(*wrong, "nobody", "ogrodowa-7"), tcp_command::kLoginRefused);

    // Four failures from each address: none of them waits on its own.
    const int failures = LoginThrottle::Policy {}.accountFreeFailures;
    for (int i = 1; i < failures; ++i) {
        if (i % 4 == 0 || i == 1)
            wrong = connect("127.0.0." + std::to_string(20 + i / 4));
        ASSERT_NE(wrong, nullptr);
        EXPECT_EQ(login(*wrong, "anna", "guess" + std::to_string(i)), tcp_command::kLoginRefused);
    }
    auto fresh = connect("127.0.0.99");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(login(*fresh, "anna", "ogrodowa-7"), tcp_command::kLoginRefused) << "the account waits";
    EXPECT_EQ(login(*fresh, "admin", "Secret1"), tcp_command::kLoginAccepted) << "the owner does not";
}

TEST_F(AccountLoginTest, ALoginAgainOnTheSameConnectionTakesItsCameras)
{
    auto client = connect();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(login(*client, "admin", "Secret1"), tcp_command::kLoginAccepted);
    ASSERT_TRUE(client->send(tcp_command::kNextImage, 1));
    ASSERT_TRUE(WaitUntil([&] { return m_server.IsWanted(std::nullopt, 1); }));
    ASSERT_EQ(login(*client, "anna", "ogrodowa-7"), tcp_command::kLoginAccepted);
    EXPECT_FALSE(m_server.IsWanted(std::nullopt, 1)) << "the owner's wish went with the owner's login";
    EXPECT_EQ(answerTo(*client, tcp_command::kFormatRequest, 1), tcp_command::kFailed);
    EXPECT_EQ(m_server.UserCount(), 1);
}

}
}
