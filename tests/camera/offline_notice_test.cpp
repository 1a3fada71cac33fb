#include "camera/pluggable_camera.h"

#include "camera/offline_notice.h"
#include "camera/source_watch.h"
#include "net/camera_events.h"
#include "net/mqtt_publisher.h"
#include "net/mqtt_test_support.h"
#include "net/net_test_support.h"
#include "net/smtp_server_script.h"
#include "net/webhook_test_server.h"

#include <nlohmann/json.hpp>

namespace vistrel::test {

namespace {

using namespace std::chrono_literals;

// Camera 1 with "Notify offline" on, its mail going to aiosmtpd, its
// webhook to a loopback server answering as told, and the station's events
// to a real broker.
class OfflineNoticeTest : public PluggableCameraTest {
protected:
    void SetUp() override
    {
        PluggableCameraTest::SetUp();
        m_smtp = std::make_unique<ScriptServer>(
            kSmtpServerScript, std::vector<std::string> { m_mailbox.path(), "open", "0" });
        ASSERT_GT(m_smtp->port(), 0);
        ASSERT_TRUE(m_broker.start()) << "mosquitto is needed";
        MqttSettings mqtt;
        mqtt.host = "127.0.0.1";
        mqtt.port = m_broker.port();
        mqtt.topic = "vistrel/offline-test";
        m_publisher = MqttPublisher::create(mqtt);
        ASSERT_TRUE(m_publisher);
        SetStationEvents(m_publisher.get());
        m_subscriber = std::make_unique<Subscriber>(m_broker.port(), "vistrel/offline-test/camera/1/offline");
        ASSERT_TRUE(m_subscriber->awaitSubscriptions());
    }
    void TearDown() override
    {
        PluggableCameraTest::TearDown();
        SetStationEvents(nullptr);
    }

    void storeNotifyingCamera(const ScriptServer& hook)
    {
        storeCamera(0, 0);
        const std::string key = CameraKey(0);
        m_store->writeString(key, "NazwaKam", "Brama");
        m_store->writeBoolean(key, "Notify offline", true);
        m_store->writeString(key, "Email adres", "owner@example.com");
        m_store->writeString(key, "SMTP host", "127.0.0.1");
        m_store->writeInteger(key, "SMTP port", m_smtp->port());
        m_store->writeString(key, "Webhook URL", "http://127.0.0.1:" + std::to_string(hook.port()) + "/hook");
    }

    // Camera 1 started and delivering, its alerts going to hook.
    TObrazKam& startNotifyingCamera(const ScriptServer& hook)
    {
        storeNotifyingCamera(hook);
        buildSet(1);
        TObrazKam& camera = *m_set->camera(0);
        EXPECT_TRUE(m_device->isDelivering()) << logText();
        deliver(5, 80);
        return camera;
    }

    std::string mail(int n) const { return ReadFile(m_mailbox.path() + "mail" + std::to_string(n) + ".eml"); }
    bool hasMail(int n) const
    {
        return std::filesystem::exists(m_mailbox.path() + "mail" + std::to_string(n) + ".eml");
    }
    static bool hasPost(const ScriptServer& hook, int n)
    {
        return std::filesystem::exists(hook.folder() + "post" + std::to_string(n) + ".json");
    }
    static std::string postKind(const ScriptServer& hook, int n)
    {
        return nlohmann::json::parse(ReadFile(hook.folder() + "post" + std::to_string(n) + ".json"))["kind"];
    }
    std::vector<std::string> offlineStates()
    {
        std::vector<std::string> states;
        for (const auto& message : m_subscriber->on("vistrel/offline-test/camera/1/offline"))
            states.push_back(message.payload);
        return states;
    }

    // Pulled out, then the manual clock runs through the minute; the alert
    // is raised by the notice's own timer.
    void loseForAMinute(TObrazKam& camera)
    {
        pullOut();
        ASSERT_TRUE(AwaitWithEvents([&] { return camera.sourceWatch().isLost(); }));
        m_clock.advance(static_cast<uint32_t>(OfflineNotice::alertDelay().count()) - 1000);
        camera.sourceWatch().offlineNotice().check();
        EXPECT_FALSE(camera.sourceWatch().offlineNotice().isAlerted()) << "lost for less than a minute";
        m_clock.advance(1000);
        ASSERT_TRUE(AwaitWithEvents([&] { return camera.sourceWatch().offlineNotice().isAlerted(); }));
    }

    void plugBackIn()
    {
        const size_t returns = returnsLogged();
        AddVideoDevice(m_device);
        ASSERT_TRUE(AwaitWithEvents([&] { return m_device->isDelivering(); }, 30s)) << logText();
        deliver(5, 80);
        ASSERT_TRUE(AwaitWithEvents([&] { return returnsLogged() > returns; }));
    }
    size_t returnsLogged() const
    {
        const std::string log = logText();
        size_t count = 0;
        for (size_t at = log.find(" Zrodlo powrocilo po "); at != std::string::npos;
             at = log.find(" Zrodlo powrocilo po ", at + 1))
            ++count;
        return count;
    }

    TempHome m_mailbox;
    std::unique_ptr<ScriptServer> m_smtp;
    Broker m_broker;
    std::unique_ptr<MqttPublisher> m_publisher;
    std::unique_ptr<Subscriber> m_subscriber;
};

}

TEST_F(OfflineNoticeTest, ACameraLostForAMinuteIsToldOnEveryChannelAndSoIsItsReturn)
{
    ScriptServer hook(kHookServer, { "200" });
    ASSERT_GT(hook.port(), 0);
    TObrazKam& camera = startNotifyingCamera(hook);

    loseForAMinute(camera);
    ASSERT_TRUE(AwaitTrue([&] { return hasMail(0) && hasPost(hook, 1) && offlineStates().size() == 1; })) << logText();
    EXPECT_NE(mail(0).find("Camera lost: camera 1 (Brama), since "), std::string::npos) << mail(0);
    EXPECT_EQ(postKind(hook, 1), "offline");
    EXPECT_EQ(offlineStates(), std::vector<std::string> { "ON" });

    plugBackIn();
    ASSERT_TRUE(AwaitTrue([&] { return hasMail(1) && hasPost(hook, 2) && offlineStates().size() == 2; })) << logText();
    EXPECT_NE(mail(1).find("Camera back: camera 1 (Brama), away for "), std::string::npos) << mail(1);
    EXPECT_EQ(postKind(hook, 2), "online");
    EXPECT_EQ(offlineStates(), (std::vector<std::string> { "ON", "OFF" }));
    EXPECT_FALSE(hasMail(2));
    EXPECT_FALSE(hasPost(hook, 3));
    // The broker keeps the last word for a dashboard that starts later.
    const auto kept = KeptOn(m_broker.port(), "vistrel/offline-test/camera/1/offline");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->payload, "OFF");
    EXPECT_TRUE(kept->retained);
}

// A short outage, or one of a camera without the setting, says nothing.
TEST_F(OfflineNoticeTest, NoAlertBeforeTheMinuteOrWithoutTheSetting)
{
    ScriptServer hook(kHookServer, { "200" });
    ASSERT_GT(hook.port(), 0);
    storeNotifyingCamera(hook);
    m_store->writeBoolean(CameraKey(0), "Notify offline", false);
    buildSet(1);
    TObrazKam& camera = *m_set->camera(0);
    deliver(5, 80);
    pullOut();
    ASSERT_TRUE(AwaitWithEvents([&] { return camera.sourceWatch().isLost(); }));
    m_clock.advance(static_cast<uint32_t>(OfflineNotice::alertDelay().count()) * 2);
    camera.sourceWatch().offlineNotice().check();
    EXPECT_FALSE(camera.sourceWatch().offlineNotice().isAlerted());
    plugBackIn();
    EXPECT_FALSE(hasMail(0));
    EXPECT_FALSE(hasPost(hook, 1));
    EXPECT_TRUE(offlineStates().empty());
}

// A webhook that fails or never answers is retried on its own thread: the
// camera comes back and the other channels carry both alerts meanwhile.
TEST_F(OfflineNoticeTest, AFailingOrHangingWebhookHoldsNeitherTheCameraNorTheOtherChannels)
{
    struct Case {
        const char* what;
        const char* answers;
        int postsSeen; // what the hook has received while the camera comes back
    };
    const Case cases[] {
        { "answers 500: tried again", "500", 2 },
        { "never answers", "hang", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer hook(kHookServer, { c.answers });
        ASSERT_GT(hook.port(), 0);
        std::filesystem::remove_all(m_mailbox.path());
        std::filesystem::create_directories(m_mailbox.path());
        TObrazKam& camera = startNotifyingCamera(hook);

        loseForAMinute(camera);
        ASSERT_TRUE(AwaitTrue([&] { return hasMail(0) && hasPost(hook, c.postsSeen); })) << logText();
        plugBackIn();
        EXPECT_TRUE(AwaitTrue([&] { return hasMail(1); })) << logText();
        m_set.reset();
        SetCameraSet(nullptr);
    }
    EXPECT_EQ(offlineStates(), (std::vector<std::string> { "ON", "OFF", "ON", "OFF" }));
}

}
