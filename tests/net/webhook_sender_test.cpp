#include "net/webhook_sender.h"

#include "net/net_test_support.h"
#include "net/webhook_test_server.h"

#include <nlohmann/json.hpp>

namespace vistrel::test {

namespace {

using namespace std::chrono_literals;


WebhookEvent Event(int camera)
{
    return { camera, "Brama \"wschodnia\"", "person", std::chrono::system_clock::from_time_t(1767355200),
        "Cam1 2026_01_02 12_00_00.avi" };
}

std::string Url(const ScriptServer& server) { return "http://127.0.0.1:" + std::to_string(server.port()) + "/hook"; }

WebhookSender::Limits Quick(int attempts)
{
    WebhookSender::Limits limits;
    limits.attempts = attempts;
    limits.firstPause = 20ms;
    limits.tryTimeout = 2000ms;
    return limits;
}

class WebhookSenderTest : public LoggedTest { };
}

// A failing server is tried again after a pause; the body names the event.
TEST_F(WebhookSenderTest, RetriesAFailingServerAndPostsTheEventAsJson)
{
    ScriptServer server(kHookServer, { "500,503,200" });
    ASSERT_GT(server.port(), 0);
    WebhookSender sender(1, Url(server), Quick(4));
    sender.post(Event(1));
    ASSERT_TRUE(AwaitTrue([&] { return sender.figures().delivered == 1; }));
    EXPECT_EQ(sender.figures().attempts, 3u);
    const nlohmann::json body = nlohmann::json::parse(ReadFile(server.folder() + "post3.json"));
    EXPECT_EQ(body["camera"], 1);
    EXPECT_EQ(body["name"], "Brama \"wschodnia\"");
    EXPECT_EQ(body["kind"], "person");
    EXPECT_EQ(body["time"], "2026-01-02T12:00:00Z");
    EXPECT_EQ(body["film"], "Cam1 2026_01_02 12_00_00.avi");
}

// Every way of failing ends after a bounded number of tries, and the log
// says why the event was given up.
TEST_F(WebhookSenderTest, GivesUpAfterItsTriesWhateverTheFailure)
{
    struct Case {
        const char* what;
        const char* answers;
        int attempts;
        uint64_t expectedTries;
        const char* logLine;
    };
    const Case cases[] = {
        { "always 500", "500", 3, 3, " Kam2 Webhook odrzucil zdarzenie, HTTP 500" },
        { "a refused request is not repeated", "404", 3, 1, " Kam2 Webhook odrzucil zdarzenie, HTTP 404" },
        { "a server that never answers", "hang", 2, 2, " Kam2 Webhook nie odpowiada, zdarzenie pominiete" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer server(kHookServer, { c.answers });
        ASSERT_GT(server.port(), 0);
        WebhookSender::Limits limits = Quick(c.attempts);
        limits.tryTimeout = 300ms;
        WebhookSender sender(2, Url(server), limits);
        sender.post(Event(2));
        ASSERT_TRUE(AwaitTrue([&] { return sender.figures().failed == 1; }));
        EXPECT_EQ(sender.figures().attempts, c.expectedTries);
        EXPECT_EQ(sender.figures().delivered, 0u);
        EXPECT_NE(log().find(c.logLine), std::string::npos) << log();
    }
}

// A server that hangs holds one event; later ones wait in a bounded queue,
// the oldest pushed out, and stopping the sender cuts the hung try short.
TEST_F(WebhookSenderTest, QueueIsBoundedAndStoppingCutsAHungTry)
{
    ScriptServer server(kHookServer, { "hang" });
    ASSERT_GT(server.port(), 0);
    WebhookSender::Limits limits = Quick(1);
    limits.tryTimeout = 600000ms;
    limits.queueLimit = 2;
    auto sender = std::make_unique<WebhookSender>(3, Url(server), limits);
    sender->post(Event(3));
    ASSERT_TRUE(AwaitTrue([&] { return sender->figures().attempts == 1; }));
    for (int i = 0; i < 4; ++i)
        sender->post(Event(3));
    EXPECT_EQ(sender->figures().dropped, 2u);
    sender.reset(); // returns though the try would last ten minutes
}

}
