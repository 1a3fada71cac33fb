#include "mqtt_test_support.h"
#include "net_test_support.h"

#include "config/scramble.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "config/settings_table.h"
#include "images/jpeg_writer.h"
#include "net/mqtt_publisher.h"
#include "net/mqtt_settings.h"

#include <condition_variable>

namespace vistrel::test {
namespace {

using namespace std::chrono_literals;

MqttSettings SettingsFor(int port)
{
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.topic = "vistrel/test";
    return settings;
}

std::shared_ptr<const Bitmap> Picture()
{
    auto picture = std::make_shared<Bitmap>(64, 48);
    // x counts bytes, three to a pixel, and the cast keeps the sum modulo 256. The last byte of
    // the last line is 191 * 7 + 47 * 13 = 1948, stored as 156.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64 * 3; ++x)
            picture->scanLine(y)[x] = static_cast<uint8_t>(x * 7 + y * 13);
    return picture;
}

class MqttPublisherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp() keeps the test body from running, so the tests themselves need not ask
        // for the broker program.
        if (MosquittoBinary().empty())
            GTEST_SKIP() << "mosquitto is not installed";
        SetLogFile(m_home.path() + "Vistrel.log");
    }
    // The log lies in m_home, which is destroyed after TearDown(), so logging is detached from it
    // first.
    void TearDown() override { SetLogFile({}); }

    TempHome m_home;
};

TEST_F(MqttPublisherTest, PublishesEveryFixedTopicAndRetainsWhatADashboardNeeds)
{
    Broker broker;
    ASSERT_TRUE(broker.start());
    Subscriber live(broker.port());
    ASSERT_TRUE(live.awaitSubscriptions());

    const std::string filmPath = m_home.path() + "Cam1 2026_12_21 10_00_00.avi";
    WriteFile(filmPath, std::string(12345, 'x'));
    {
        auto publisher = MqttPublisher::create(SettingsFor(broker.port()));
        ASSERT_TRUE(publisher);
        publisher->cameraStateChanged(1, "Gate \"east\"", CameraEventState::Running);
        publisher->motionChanged(1, true, Picture());
        publisher->motionChanged(1, false, nullptr);
        publisher->motionChanged(1, false, nullptr); // quiet ticks repeat it
        ClosedFilm film { filmPath, "event", std::chrono::system_clock::now(), 4500ms, "person" };
        publisher->filmClosed(1, film);
        publisher->diskShortageChanged(true, "the disk is full");

        ASSERT_TRUE(live.await("vistrel/test/availability", [](auto& p) { return p == "online"; }));
        EXPECT_TRUE(live.await("vistrel/test/camera/1/state", [](auto& p) { return p == "running"; }));
        const auto snapshot = live.await("vistrel/test/camera/1/snapshot");
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->payload.substr(0, 2), "\xFF\xD8");
        const auto filmMessage = live.await("vistrel/test/camera/1/film");
        ASSERT_TRUE(filmMessage);
        for (const char* part : { "\"name\":\"Cam1 2026_12_21 10_00_00.avi\"", "\"kind\":\"event\"", "\"event\":\"person\"", "\"length\":4.500",
                 "\"size\":12345", "\"start\":\"20" })
            EXPECT_NE(filmMessage->payload.find(part), std::string::npos) << part << " in " << filmMessage->payload;
        EXPECT_EQ(filmMessage->payload.find(m_home.path()), std::string::npos) << "no folder of the station";

        // The connection may first publish the camera's resting OFF; after
        // that each change once, the repeated quiet tick not at all.
        ASSERT_TRUE(live.await("vistrel/test/camera/1/motion", [](auto& p) { return p == "ON"; }));
        ASSERT_TRUE(AwaitTrue([&] { return live.on("vistrel/test/camera/1/motion").back().payload == "OFF"; }));
        std::string sequence;
        for (const auto& m : live.on("vistrel/test/camera/1/motion"))
            sequence += m.payload + " ";
        EXPECT_TRUE(sequence == "ON OFF " || sequence == "OFF ON OFF ") << sequence;

        const auto sensor = live.await("homeassistant/binary_sensor/vistrel_test/camera1_motion/config");
        ASSERT_TRUE(sensor);
        for (const char* part : { "\"device_class\":\"motion\"", "\"state_topic\":\"vistrel/test/camera/1/motion\"",
                 "\"availability_topic\":\"vistrel/test/availability\"", "\"name\":\"Gate \\\"east\\\" motion\"" })
            EXPECT_NE(sensor->payload.find(part), std::string::npos) << part << " in " << sensor->payload;
        const auto camera = live.await("homeassistant/camera/vistrel_test/camera1/config");
        ASSERT_TRUE(camera);
        EXPECT_NE(camera->payload.find("\"topic\":\"vistrel/test/camera/1/snapshot\""), std::string::npos);
        EXPECT_EQ(publisher->droppedCount(), 0u);
    }
    EXPECT_TRUE(live.await("vistrel/test/availability", [](auto& p) { return p == "offline"; }));

    // A dashboard that comes later still learns the last values.
    Subscriber late(broker.port());
    ASSERT_TRUE(late.awaitSubscriptions());
    struct Case {
        std::string topic;
        std::string payload;
    };
    const std::vector<Case> retained {
        { "vistrel/test/availability", "offline" },
        { "vistrel/test/camera/1/state", "running" },
        { "vistrel/test/camera/1/motion", "OFF" },
        { "vistrel/test/disk", "{\"shortage\":true,\"reason\":\"the disk is full\"}" },
    };
    for (const auto& c : retained) {
        const auto message = late.await(c.topic, {}, 5s);
        ASSERT_TRUE(message) << c.topic;
        EXPECT_EQ(message->payload, c.payload) << c.topic;
        EXPECT_TRUE(message->retained) << c.topic;
    }
    EXPECT_TRUE(late.await("vistrel/test/camera/1/snapshot", {}, 5s));
    EXPECT_TRUE(late.await("homeassistant/camera/vistrel_test/camera1/config", {}, 5s));
    EXPECT_TRUE(late.on("vistrel/test/camera/1/film").empty()) << "films are events, not states";
}

// What a dashboard keeps after an orderly stop: no camera still moving, and
// no entity for a place of the grid that never held a camera.
TEST_F(MqttPublisherTest, AnOrderlyStopLeavesNoMotionOnAndOnlyCamerasInUseAreOffered)
{
    Broker broker;
    ASSERT_TRUE(broker.start());
    {
        auto publisher = MqttPublisher::create(SettingsFor(broker.port()));
        ASSERT_TRUE(publisher);
        publisher->cameraStateChanged(1, "Yard", CameraEventState::Running);
        publisher->cameraStateChanged(2, "Door", CameraEventState::Running);
        publisher->cameraStateChanged(3, "", CameraEventState::Off);
        publisher->motionChanged(1, true, nullptr);
        publisher->motionChanged(2, true, nullptr);
        // Camera 2 is stopped in motion; camera 1 is still moving at the stop.
        publisher->cameraStateChanged(2, "Door", CameraEventState::Off);
        ASSERT_TRUE(AwaitTrue([&] { return publisher->deliveredCount() >= 8; }));
    }
    Subscriber late(broker.port());
    ASSERT_TRUE(late.awaitSubscriptions());
    ASSERT_TRUE(late.await("vistrel/test/availability", [](auto& p) { return p == "offline"; }, 5s));
    for (const char* topic : { "vistrel/test/camera/1/motion", "vistrel/test/camera/2/motion" }) {
        const auto motion = late.await(topic, {}, 5s);
        ASSERT_TRUE(motion) << topic;
        EXPECT_EQ(motion->payload, "OFF") << topic;
    }
    EXPECT_TRUE(late.await("homeassistant/camera/vistrel_test/camera2/config", {}, 5s));
    EXPECT_TRUE(late.on("homeassistant/camera/vistrel_test/camera3/config").empty());
    EXPECT_TRUE(late.on("homeassistant/binary_sensor/vistrel_test/camera3_motion/config").empty());
}

// A station that dies without a goodbye: the broker says it for it.
TEST_F(MqttPublisherTest, AStationThatVanishesIsMarkedOfflineByItsLastWill)
{
    Broker broker;
    ASSERT_TRUE(broker.start());
    Subscriber live(broker.port());
    ASSERT_TRUE(live.awaitSubscriptions());
    const pid_t child = fork();
    if (child == 0) {
        auto publisher = MqttPublisher::create(SettingsFor(broker.port()));
        AwaitTrue([&] { return publisher && publisher->isConnected() && publisher->deliveredCount() > 0; }, 10s);
        _exit(0); // no destructor: the connection just drops
    }
    ASSERT_TRUE(live.await("vistrel/test/availability", [](auto& p) { return p == "online"; }));
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(live.await("vistrel/test/availability", [](auto& p) { return p == "offline"; }));
    // The will replaces the retained "online": a dashboard started later is
    // not told the station is there.
    const auto kept = KeptOn(broker.port(), "vistrel/test/availability");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->payload, "offline");
    EXPECT_TRUE(kept->retained);
}

// A broker that stays away is tried again and again, the pause doubling
// only up to its longest: without that bound the twentieth try of this
// test would wait some seventeen minutes.
TEST_F(MqttPublisherTest, TheReconnectionPauseStopsGrowingAtItsLongest)
{
    auto attempts = std::make_shared<std::atomic<int>>(0);
    MqttPublisher::ConnectStep step;
    step.firstRetry = 1ms;
    step.longestRetry = 8ms;
    step.connect = [attempts](mosquitto*, const std::string&, int, int) {
        ++*attempts;
        return static_cast<int>(MOSQ_ERR_NO_CONN);
    };
    auto publisher = MqttPublisher::create(SettingsFor(FreeLoopbackPort()), nullptr, step);
    ASSERT_TRUE(publisher);
    EXPECT_TRUE(AwaitTrue([&] { return attempts->load() >= 20; }, 15s)) << attempts->load();
    const std::string log = ReadFile(m_home.path() + "Vistrel.log");
    const std::string lost = " MQTT: no connection to 127.0.0.1:";
    EXPECT_EQ(log.find(lost), log.rfind(lost)) << "one line for the whole outage: " << log;
}

TEST_F(MqttPublisherTest, ABrokerKilledAndRestartedGetsWhatHappenedMeanwhile)
{
    auto broker = std::make_unique<Broker>();
    const int port = broker->port();
    ASSERT_TRUE(broker->start());
    auto publisher = MqttPublisher::create(SettingsFor(port));
    ASSERT_TRUE(publisher);
    publisher->cameraStateChanged(2, "Yard", CameraEventState::Running);
    publisher->diskShortageChanged(true, "the disk is full");
    ASSERT_TRUE(AwaitTrue([&] { return publisher->isConnected(); }));

    broker->kill();
    ASSERT_TRUE(AwaitTrue([&] { return !publisher->isConnected(); }));
    // Events while the broker is away wait in the queue.
    publisher->motionChanged(2, true, Picture());
    publisher->motionChanged(2, false, nullptr);
    const std::string filmPath = m_home.path() + "Cam2 outage.avi";
    WriteFile(filmPath, "film");
    publisher->filmClosed(2, { filmPath, "event", std::chrono::system_clock::now(), 1000ms, "motion" });
    publisher->cameraStateChanged(2, "Yard", CameraEventState::Lost);

    // The restarted broker has lost every retained value (no persistence).
    broker = std::make_unique<Broker>(port);
    ASSERT_TRUE(broker->start());
    Subscriber live(port);
    ASSERT_TRUE(live.awaitSubscriptions());
    ASSERT_TRUE(AwaitTrue([&] { return publisher->connectionCount() >= 2; }, 20s));

    EXPECT_TRUE(live.await("vistrel/test/camera/2/film", [](auto& p) { return p.find("Cam2 outage.avi") != p.npos; }));
    EXPECT_TRUE(live.await("vistrel/test/camera/2/snapshot"));
    EXPECT_TRUE(live.await("vistrel/test/camera/2/state", [](auto& p) { return p == "lost"; }));
    EXPECT_TRUE(live.await("vistrel/test/camera/2/motion", [](auto& p) { return p == "OFF"; }));
    EXPECT_TRUE(live.await("vistrel/test/availability", [](auto& p) { return p == "online"; }));
    EXPECT_TRUE(live.await("vistrel/test/disk", [](auto& p) { return p.find("\"shortage\":true") != p.npos; }));
    EXPECT_TRUE(live.await("homeassistant/binary_sensor/vistrel_test/camera2_motion/config"));
    EXPECT_EQ(publisher->droppedCount(), 0u);
    EXPECT_NE(ReadFile(m_home.path() + "Vistrel.log").find("MQTT: no connection"), std::string::npos);

    // Still publishing after the reconnection.
    publisher->motionChanged(2, true, nullptr);
    EXPECT_TRUE(live.await("vistrel/test/camera/2/motion", [](auto& p) { return p == "ON"; }));
}

TEST_F(MqttPublisherTest, ANewBrokerTakesOverInPlaceWithTheCamerasState)
{
    Broker first;
    Broker second;
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(second.start());
    Subscriber old(first.port());
    Subscriber fresh(second.port());
    ASSERT_TRUE(old.awaitSubscriptions());
    ASSERT_TRUE(fresh.awaitSubscriptions());
    auto publisher = MqttPublisher::create(SettingsFor(first.port()));
    ASSERT_TRUE(publisher);
    publisher->cameraStateChanged(3, "Gate", CameraEventState::Running);
    publisher->motionChanged(3, true, nullptr);
    ASSERT_TRUE(old.await("vistrel/test/camera/3/motion", [](auto& p) { return p == "ON"; }));

    MqttSettings moved = SettingsFor(second.port());
    moved.topic = "vistrel/moved";
    publisher->reconfigure(moved);
    // Reported before the thread took the new settings: still delivered.
    const std::string filmPath = m_home.path() + "Cam3 gate.avi";
    WriteFile(filmPath, "film");
    publisher->filmClosed(3, { filmPath, "event", std::chrono::system_clock::now(), 1000ms, "motion" });

    EXPECT_TRUE(old.await("vistrel/test/availability", [](auto& p) { return p == "offline"; }));
    EXPECT_TRUE(old.await("vistrel/test/camera/3/motion", [](auto& p) { return p == "OFF"; }));
    EXPECT_TRUE(fresh.await("vistrel/moved/availability", [](auto& p) { return p == "online"; }));
    EXPECT_TRUE(fresh.await("vistrel/moved/camera/3/state", [](auto& p) { return p == "running"; }));
    EXPECT_TRUE(fresh.await("vistrel/moved/camera/3/motion", [](auto& p) { return p == "ON"; }));
    EXPECT_TRUE(fresh.await("vistrel/moved/camera/3/film", [](auto& p) { return p.find("Cam3 gate.avi") != p.npos; }));
    EXPECT_TRUE(fresh.await("homeassistant/binary_sensor/vistrel_moved/camera3_motion/config"));
    EXPECT_EQ(publisher->topic(), "vistrel/moved");

    publisher->motionChanged(3, false, nullptr);
    EXPECT_TRUE(fresh.await("vistrel/moved/camera/3/motion", [](auto& p) { return p == "OFF"; }));
    for (const Received& message : old.messages())
        EXPECT_EQ(message.topic.rfind("vistrel/moved", 0), std::string::npos) << message.topic;

    // No broker at all: the publisher idles, and comes back when given one.
    publisher->reconfigure(MqttSettings {});
    ASSERT_TRUE(AwaitTrue([&] { return !publisher->isConnected(); }));
    const uint64_t connections = publisher->connectionCount();
    publisher->reconfigure(SettingsFor(first.port()));
    EXPECT_TRUE(AwaitTrue([&] { return publisher->connectionCount() > connections && publisher->isConnected(); }));
}

TEST_F(MqttPublisherTest, AFullQueueDropsTheOldestAndCountsThem)
{
    const int port = FreeLoopbackPort();
    auto publisher = MqttPublisher::create(SettingsFor(port)); // no broker yet
    ASSERT_TRUE(publisher);
    const size_t extra = 7;
    for (size_t i = 0; i < MqttPublisher::kQueueMessages + extra; ++i)
        publisher->filmClosed(3, { m_home.path() + "film" + std::to_string(i) + ".avi", "continuous", {}, 0ms, {} });
    EXPECT_EQ(publisher->droppedCount(), extra);

    Broker broker(port);
    ASSERT_TRUE(broker.start());
    Subscriber live(port, "vistrel/test/camera/3/film");
    ASSERT_TRUE(live.awaitSubscriptions());
    const std::string newest = "film" + std::to_string(MqttPublisher::kQueueMessages + extra - 1) + ".avi";
    ASSERT_TRUE(live.await("vistrel/test/camera/3/film", [&](auto& p) { return p.find(newest) != p.npos; }, 30s));
    for (const auto& message : live.messages())
        EXPECT_EQ(message.payload.find("\"film0.avi\""), std::string::npos) << "the oldest went first";
}

// Pictures are the queue's bulk; a camera's newer one replaces its older.
TEST_F(MqttPublisherTest, AWaitingSnapshotIsReplacedByTheCamerasNewerOne)
{
    const int port = FreeLoopbackPort();
    auto publisher = MqttPublisher::create(SettingsFor(port)); // no broker yet
    ASSERT_TRUE(publisher);
    // A different size from Picture(), so that the encoded bytes tell which of the two snapshots
    // was sent.
    auto second = std::make_shared<Bitmap>(32, 24);
    publisher->motionChanged(4, true, Picture());
    publisher->motionChanged(4, false, nullptr);
    publisher->motionChanged(4, true, second);
    publisher->motionChanged(5, true, Picture());
    // The replaced picture of camera 4 counts as dropped. The one of camera 5 replaces nothing,
    // since pictures are matched by camera.
    EXPECT_EQ(publisher->droppedCount(), 1u);

    Broker broker(port);
    ASSERT_TRUE(broker.start());
    Subscriber live(port);
    ASSERT_TRUE(live.awaitSubscriptions());
    // This snapshot was queued last, so its arrival means that the messages of camera 4 are
    // already here.
    ASSERT_TRUE(live.await("vistrel/test/camera/5/snapshot"));
    const auto snapshots = live.on("vistrel/test/camera/4/snapshot");
    ASSERT_EQ(snapshots.size(), 1u);
    std::vector<uint8_t> expected;
    // The comparison is byte for byte, so the quality of 85 has to be the one the publisher
    // encodes with.
    ASSERT_EQ(EncodeJpeg(*second, 85, expected), 0);
    EXPECT_EQ(snapshots[0].payload, std::string(expected.begin(), expected.end()));
    std::string motions;
    for (const auto& m : live.on("vistrel/test/camera/4/motion"))
        motions += m.payload + " ";
    // The connection first says the camera's present value, then the queue.
    EXPECT_EQ(motions, "ON ON OFF ON ") << "the motion changes all stay";
}

TEST_F(MqttPublisherTest, LogsInWithTheAccountAndNeverLogsThePassword)
{
    const std::string password = "pa55-Secret!";
    Broker broker(FreeLoopbackPort(), std::make_pair(std::string("station"), password));
    ASSERT_TRUE(broker.start());
    Subscriber anonymous(broker.port());

    MqttSettings wrong = SettingsFor(broker.port());
    wrong.user = "station";
    // The wrong password contains the right one, so the search at the end would find either of
    // them in the log.
    wrong.password = password + "x";
    {
        auto refused = MqttPublisher::create(wrong);
        ASSERT_TRUE(AwaitTrue(
            [&] { return ReadFile(m_home.path() + "Vistrel.log").find("refused") != std::string::npos; }, 10s));
        EXPECT_FALSE(refused->isConnected());
    }
    MqttSettings right = wrong;
    right.password = password;
    auto publisher = MqttPublisher::create(right);
    EXPECT_TRUE(AwaitTrue([&] { return publisher->isConnected(); }));
    // Stopped before the log is read, so that lines written while stopping are searched too.
    publisher.reset();

    const std::string log = ReadFile(m_home.path() + "Vistrel.log");
    EXPECT_EQ(log.find(password), std::string::npos) << log;
}

// A connect call that hangs as one does on a name server that never
// answers: until the test lets it go (or a minute, the proof of a wait).
struct HangingConnect {
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        // Stays true once set, so a call that comes to hang after the release returns at once.
        bool released { false };
        int calls { 0 };
        int hanging { 0 };
        int timedOut { 0 }; // calls that were not let go: someone waited for them
    };
    // Shared with the connect lambda, because a call left behind can still be running when the
    // publisher is gone. The lambda's copy of the pointer keeps the lock and counters alive until
    // that call returns.
    std::shared_ptr<State> state = std::make_shared<State>();

    // The first `hangs` calls hang, the others connect for real.
    MqttPublisher::ConnectStep step(int hangs, std::chrono::milliseconds deadline) const
    {
        MqttPublisher::ConnectStep connect;
        connect.deadline = deadline;
        connect.connect = [state = state, hangs](mosquitto* client, const std::string& host, int port, int keepAlive) {
            std::unique_lock lock(state->lock);
            // The call is counted first and then compared. With hangs = 1 the first call gives 1 >
            // 1 and hangs; the second gives 2 > 1 and connects. The lock is let go before the real
            // connect, so it does not hold up other calls.
            if (++state->calls > hangs) {
                lock.unlock();
                return mosquitto_connect_async(client, host.c_str(), port, keepAlive);
            }
            ++state->hanging;
            state->changed.notify_all();
            // Waiting frees the lock, so several calls can hang at once. The wait gives false only
            // if the minute runs out without a release, and that is what timedOut counts.
            if (!state->changed.wait_for(lock, 60s, [&] { return state->released; }))
                ++state->timedOut;
            --state->hanging;
            state->changed.notify_all();
            // Reports a failed name lookup. The client is not touched on this path, which matters
            // because the publisher may have given it up long ago.
            return static_cast<int>(MOSQ_ERR_EAI);
        };
        return connect;
    }
    bool awaitHanging(int count) const
    {
        std::unique_lock lock(state->lock);
        // At least this many, since further attempts may start hanging meanwhile. The 20 s stay
        // well below the minute after which a hanging call gives up by itself.
        return state->changed.wait_for(lock, 20s, [&] { return state->hanging >= count; });
    }
    // Lets every hanging call go and waits until they have returned.
    bool release() const
    {
        std::unique_lock lock(state->lock);
        state->released = true;
        state->changed.notify_all();
        // Waiting for zero makes timedOut() final for the calls that were hanging, so a test reads
        // it after release().
        return state->changed.wait_for(lock, 20s, [&] { return state->hanging == 0; });
    }
    int timedOut() const
    {
        std::lock_guard lock(state->lock);
        return state->timedOut;
    }
};

TEST_F(MqttPublisherTest, AHangingNameLookupIsLeftBehindAtItsDeadline)
{
    Broker broker;
    ASSERT_TRUE(broker.start());
    Subscriber live(broker.port());
    ASSERT_TRUE(live.awaitSubscriptions());
    HangingConnect hanging;
    // One hanging call and a deadline of 300 ms, which the log shows as 0.3 s.
    auto publisher = MqttPublisher::create(SettingsFor(broker.port()), nullptr, hanging.step(1, 300ms));
    ASSERT_TRUE(publisher);
    ASSERT_TRUE(hanging.awaitHanging(1));
    publisher->cameraStateChanged(1, "Porch", CameraEventState::Running);

    // The first call still hangs; the next attempt, on a new client, gets through.
    EXPECT_TRUE(live.await("vistrel/test/camera/1/state", [](auto& p) { return p == "running"; }, 20s));
    EXPECT_TRUE(publisher->isConnected());
    EXPECT_NE(ReadFile(m_home.path() + "Vistrel.log").find("no answer within 0.3 s"), std::string::npos);
    // The first call is still hanging here. The goodbye has to go out through the second client
    // without waiting for the first, so the release comes afterwards.
    publisher.reset();
    EXPECT_TRUE(live.await("vistrel/test/availability", [](auto& p) { return p == "offline"; }));
    ASSERT_TRUE(hanging.release());
    EXPECT_EQ(hanging.timedOut(), 0);
}

TEST_F(MqttPublisherTest, StoppingNeverWaitsForAHangingNameLookup)
{
    struct Case {
        const char* what;
        std::chrono::milliseconds deadline;
        int hanging; // calls hanging when the station stops
    };
    const std::vector<Case> cases {
        { "within the deadline", 60s, 1 },
        { "past the deadline, with later attempts hanging as well", 100ms,
            static_cast<int>(MqttPublisher::kMaxAbandonedConnects) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HangingConnect hanging;
        MqttSettings settings = SettingsFor(FreeLoopbackPort());
        settings.host = "broker.invalid";
        // With 1000 hanging calls allowed, no attempt gets as far as a real connect, so neither
        // the host name nor the port is ever used.
        auto publisher = MqttPublisher::create(settings, nullptr, hanging.step(1000, c.deadline));
        ASSERT_TRUE(publisher);
        ASSERT_TRUE(hanging.awaitHanging(c.hanging));
        // Leaves a message and a picture waiting, so the stop is tried with a queue that cannot be
        // sent.
        publisher->motionChanged(1, true, Picture());
        // Were the stop to wait for a hanging call, that call would only
        // return by its minute running out, and say so.
        publisher.reset();
        ASSERT_TRUE(hanging.release());
        EXPECT_EQ(hanging.timedOut(), 0) << "the stop waited for the name lookup";
    }
}

// Certificates made here: a CA of the test's own, one broker certificate
// it signed for 127.0.0.1, one for another host, and a stranger CA.
class MqttTlsTest : public MqttPublisherTest {
protected:
    void SetUp() override
    {
        MqttPublisherTest::SetUp();
        // The skip in the base class returns only from the base SetUp(), so without this check the
        // certificates would still be made for a test that does not run.
        if (IsSkipped())
            return;
        if (::access("/usr/bin/openssl", X_OK) != 0)
            GTEST_SKIP() << "openssl is not installed";
        const std::string d = m_certs.path();
        // -nodes leaves the keys unencrypted, so neither openssl nor the broker asks for a
        // passphrase.
        const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // The unnamed stream is destroyed at the end of the statement, which writes and closes the
        // file before openssl reads it.
        std::ofstream(d + "here.ext") << "subjectAltName=IP:127.0.0.1\n";
        std::ofstream(d + "elsewhere.ext") << "subjectAltName=DNS:elsewhere.example\n";
        // The order matters: the CA must exist before it can sign. One request is signed twice
        // with different alternative names, so here.crt and elsewhere.crt share broker.key and
        // differ in the host they are made out to.
        const std::vector<std::string> commands {
            "openssl req -x509 " + key + " -keyout " + d + "ca.key -out " + d + "ca.crt -days 2 -subj /CN=TestCA",
            "openssl req -x509 " + key + " -keyout " + d + "stranger.key -out " + d
                + "stranger.crt -days 2 -subj /CN=StrangerCA",
            "openssl req " + key + " -keyout " + d + "broker.key -out " + d + "broker.csr -subj /CN=broker",
            "openssl x509 -req -in " + d + "broker.csr -CA " + d + "ca.crt -CAkey " + d + "ca.key -CAcreateserial -out "
                + d + "here.crt -days 2 -extfile " + d + "here.ext",
            "openssl x509 -req -in " + d + "broker.csr -CA " + d + "ca.crt -CAkey " + d + "ca.key -CAcreateserial -out "
                + d + "elsewhere.crt -days 2 -extfile " + d + "elsewhere.ext",
        };
        for (const auto& command : commands)
            ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }

    // A broker with a plain listener (for the subscriber) and a TLS one.
    std::unique_ptr<Broker> tlsBroker(const std::string& certificate, int tlsPort)
    {
        // The broker is returned before it is started, since the listener must be in its
        // configuration by then. The key file is the same for both broker certificates.
        auto broker = std::make_unique<Broker>();
        broker->addConfig("listener " + std::to_string(tlsPort) + " 127.0.0.1\nallow_anonymous true\ncafile "
            + m_certs.path() + "ca.crt\ncertfile " + m_certs.path() + certificate + "\nkeyfile " + m_certs.path()
            + "broker.key\n");
        return broker;
    }

    TempHome m_certs;
};

TEST_F(MqttTlsTest, TheBrokerIsTrustedOnlyWhenItsCertificateVerifies)
{
    struct Case {
        const char* what;
        std::string certificate;
        std::string caFile; // empty: the system's store
        bool trusted;
        std::string logged;
    };
    // Each refused row breaks one condition. The last has the right CA but names another host; the
    // two before it name the right host but are checked against a CA that did not sign them.
    const std::vector<Case> cases {
        { "signed by the configured CA for this host", "here.crt", "ca.crt", true, " MQTT: connected to 127.0.0.1:" },
        { "signed by a CA other than the configured one", "here.crt", "stranger.crt", false,
            "its certificate must verify against the CA file " },
        { "not in the system's store", "here.crt", "", false, "verify against the system's CA certificates" },
        { "made out to another host", "elsewhere.crt", "ca.crt", false, " MQTT: refused the broker 127.0.0.1:" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one log file. A "certificate verify failed" left by an earlier row would
        // otherwise pass for the present one.
        std::filesystem::remove(m_home.path() + "Vistrel.log");
        const int tlsPort = FreeLoopbackPort();
        auto broker = tlsBroker(c.certificate, tlsPort);
        ASSERT_TRUE(broker->start());
        // The TLS listener is tried on its own port, so that the publisher's first attempt meets
        // the certificate and not a closed port.
        ASSERT_TRUE(AwaitTrue([&] { return PortAccepts(tlsPort); }));
        // Listens on the plain port of the same broker, so it would see a message even if the
        // publisher had wrongly accepted the certificate.
        Subscriber live(broker->port());
        ASSERT_TRUE(live.awaitSubscriptions());

        MqttSettings settings = SettingsFor(tlsPort);
        settings.tls = true;
        // An empty path must stay empty to select the system's store; with the folder in front it
        // would name a directory.
        settings.caFile = c.caFile.empty() ? std::string() : m_certs.path() + c.caFile;
        auto publisher = MqttPublisher::create(settings);
        ASSERT_TRUE(publisher);
        publisher->cameraStateChanged(1, "Porch", CameraEventState::Running);
        const auto logHas = [&](const std::string& text) {
            return ReadFile(m_home.path() + "Vistrel.log").find(text) != std::string::npos;
        };
        EXPECT_TRUE(AwaitTrue([&] { return logHas(c.logged); }, 15s)) << ReadFile(m_home.path() + "Vistrel.log");
        if (c.trusted) {
            EXPECT_TRUE(live.await("vistrel/test/camera/1/state", [](auto& p) { return p == "running"; }));
        } else {
            EXPECT_TRUE(logHas("certificate verify failed")) << ReadFile(m_home.path() + "Vistrel.log");
            EXPECT_FALSE(publisher->isConnected());
            // isConnected() tells just the present state. The count also rules out a connection
            // that was made and dropped again.
            EXPECT_EQ(publisher->connectionCount(), 0u);
            EXPECT_TRUE(live.on("vistrel/test/camera/1/state").empty()) << "nothing reached the untrusted broker";
        }
    }
}

TEST(MqttSettingsTest, DefaultsAreWrittenAndThePasswordIsStoredScrambled)
{
    TempHome home;
    auto store = SettingsStore::open(StorePath(home.path()));
    ASSERT_TRUE(store);
    // Loading from an empty store gives the defaults and also writes them back, as the topic read
    // from the store below shows. With no host set, publishing stays disabled.
    auto defaults = LoadMqttSettings(*store);
    ASSERT_TRUE(defaults);
    EXPECT_FALSE(defaults->enabled());
    EXPECT_EQ(defaults->port, 1883);
    EXPECT_FALSE(defaults->tls);
    EXPECT_EQ(defaults->topic, DefaultMqttTopic());
    // rfind() from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(defaults->topic.rfind("vistrel/", 0), 0u);
    std::string stored;
    EXPECT_EQ(store->readString(kRootKey, "MQTT topic", stored), StoreStatus::Ok);

    std::string scrambled = "broker-pass";
    // Scrambles the string in place, so what is written below is the form the loader has to undo.
    ASSERT_EQ(Scramble(scrambled, kScrambleStore, kDefaultScrambleKey), 0);
    ASSERT_TRUE(store->writeString(kRootKey, "MQTT password", scrambled));
    ASSERT_TRUE(store->writeString(kRootKey, "MQTT host", "broker.example"));
    // 70000 lies above 65535, the highest port number, so the loader takes the default of 1883
    // instead.
    ASSERT_TRUE(store->writeInteger(kRootKey, "MQTT port", 70000));
    ASSERT_TRUE(store->writeString(kRootKey, "MQTT topic", "house/station/"));
    const auto loaded = LoadMqttSettings(*store);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->password, "broker-pass");
    EXPECT_EQ(loaded->port, 1883) << "out of range falls back";
    // The slash at the end is removed; kept, it would put an empty level into topics built by
    // adding "/camera/1/state".
    EXPECT_EQ(loaded->topic, "house/station");
    EXPECT_TRUE(loaded->enabled());
    EXPECT_TRUE(IsSecretValue("MQTT password")) << "listings and dumps hide it";
}

}
}
