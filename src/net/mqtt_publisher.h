#pragma once

#include "net/camera_events.h"
#include "net/mqtt_settings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace vistrel {

// Publishes the station's events to an MQTT broker from a thread of its
// own. The camera side only appends to a bounded queue: a broker that is
// slow, down or gone never holds a capture thread. When the queue is full
// the oldest message goes, and is counted. The connection comes back by
// itself; on every connection the availability, Home Assistant's discovery
// and each camera's last state and motion are published again, retained,
// so a broker that lost them has them again.
class MqttPublisher final : public CameraEvents {
public:
    // libmosquitto looks the broker's name up inside its connect call, for
    // as long as the resolver takes. That call runs on a short-lived thread
    // of its own: the publisher waits for it at most this long, and a stop
    // never waits for it.
    static constexpr auto kConnectDeadline = std::chrono::seconds(15);
    // Connect calls past their deadline that may still be running; no new
    // attempt starts while this many are.
    static constexpr size_t kMaxAbandonedConnects = 3;

    // The connect call, its deadline and the pause after a failed attempt,
    // doubled each time up to the longest; tests replace them.
    struct ConnectStep {
        std::function<int(mosquitto* client, const std::string& host, int port, int keepAliveSeconds)> connect;
        std::chrono::milliseconds deadline { kConnectDeadline };
        std::chrono::milliseconds firstRetry { 500 };
        std::chrono::milliseconds longestRetry { 10000 };
    };

    static constexpr size_t kQueueMessages = 512;
    // Sixteen cameras' waiting snapshots at 640 × 480 fit with room to spare.
    static constexpr size_t kQueueBytes = 32u << 20;
    static constexpr int kMaxInFlight = 32;

    // nullptr when the settings name no broker or the client cannot be made
    // (error says why). The first connection is attempted on the thread.
    static std::unique_ptr<MqttPublisher> create(const MqttSettings& settings, std::string* error = nullptr);
    static std::unique_ptr<MqttPublisher> create(const MqttSettings& settings, std::string* error, ConnectStep step);

    // Says "offline" when connected (waiting at most a second for it), then
    // closes the connection.
    ~MqttPublisher() override;

    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    void cameraStateChanged(int number, const std::string& name, CameraEventState state) override;
    void motionChanged(int number, bool moving, std::shared_ptr<const Bitmap> picture) override;
    void filmClosed(int number, const ClosedFilm& film) override;
    // Retained on "<topic>/camera/<n>/offline": "ON", then "OFF" on return.
    void offlineAlertChanged(int number, bool offline) override;
    // Retained on "<topic>/disk": {"shortage":true,"reason":"…"}; any thread.
    void diskShortageChanged(bool shortage, const std::string& reason);

    bool isConnected() const { return m_connected.load(); }
    // Messages pushed out of a full queue before they could be sent, and
    // snapshots replaced by a newer one of the same camera.
    uint64_t droppedCount() const { return m_dropped.load(); }
    // Messages the broker has acknowledged (QoS 0 ones once written).
    uint64_t deliveredCount() const { return m_delivered.load(); }
    // Connections made, the first included.
    uint64_t connectionCount() const { return m_connections.load(); }
    std::string topic() const;

    // Takes a new broker, account or topic in place: the publishing thread
    // says goodbye to the old broker and connects to the new one, and what
    // the cameras reported is published there again. This object, which the
    // cameras hold, stays. An empty host leaves the publisher idle. Any thread.
    void reconfigure(const MqttSettings& settings);

private:
    struct Message {
        std::string topic;
        std::string payload;
        // A snapshot is compressed on the publishing thread, not the caller's.
        std::shared_ptr<const Bitmap> picture;
        int qos { 1 };
        bool retain { false };
        size_t bytes() const { return topic.size() + payload.size() + (picture ? picture->imageSize() : 0); }
    };
    struct CameraRecord {
        std::string name;
        CameraEventState state { CameraEventState::Off };
        bool moving { false };
        // Seen running or lost since the start: only such a camera is
        // offered to a dashboard, not every empty place of the grid.
        bool inUse { false };
        // The last "Notify offline" alert; none until one was raised.
        std::optional<bool> offlineAlert;
    };

    // A libmosquitto client and what its callbacks reach. The callbacks of
    // the loop calls run on the publishing thread; the log callback also on
    // a connect attempt's, so what it writes lives here, not in the publisher.
    struct Client {
        mosquitto* handle { nullptr };
        MqttPublisher* publisher { nullptr };
        std::mutex tlsLock;
        std::string tlsError; // the last TLS error logged, under tlsLock
        ~Client();
    };
    // One connect call on its thread; shared with it, so either may end first.
    struct ConnectAttempt {
        std::mutex lock;
        bool done { false }; // under lock
        int result { 0 };    // under lock
        int wakeFd { -1 };   // a duplicate of the publisher's: it outlives the publisher
        std::shared_ptr<Client> client;
        ~ConnectAttempt();
    };

    MqttPublisher(const MqttSettings& settings, ConnectStep step);
    std::shared_ptr<Client> makeClient(std::string* error);
    void startConnect();
    void enqueue(Message message);
    // The publishing thread's phases: take new settings, follow a connect
    // attempt, connect when due (after a pause that doubles up to its
    // longest), publish while connected, wait and serve the socket; at the
    // stop, finish.
    void run();
    void takeSettings(MqttSettings settings);
    void followConnectAttempt();
    void forgetEndedAttempts();
    bool isConnectDue() const;
    bool waitAndServe();
    void finish();
    void connectionFailed(int rc);
    void reportLoss(const std::string& why);
    void scheduleRetry();
    void connectionUp();
    void publishNow(const Message& message);
    void publishQueued();
    void wake();

    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onLog(mosquitto*, void* self, int level, const char* text);

    // The names a message is published under.
    struct Identity {
        std::string topic;
        std::string nodeId;
    };
    Identity identity() const;
    void sayGoodbye(std::chrono::steady_clock::time_point deadline);

    static std::string cameraTopic(const Identity& names, int number, const char* leaf);
    static std::string discoveryBinarySensor(const Identity& names, int number, const CameraRecord& camera);
    static std::string discoveryCamera(const Identity& names, int number, const CameraRecord& camera);
    static std::string deviceJson(const Identity& names);

    const ConnectStep m_step;

    // The queue and the cameras' last values: written by any thread under
    // m_queueLock, read by the publishing thread under it.
    mutable std::mutex m_queueLock;
    // Written by the publishing thread only, under m_queueLock; read by it
    // without the lock and by any other thread under it.
    MqttSettings m_settings;
    Identity m_identity;
    // Settings waiting to be taken by the publishing thread; under m_queueLock.
    std::optional<MqttSettings> m_pendingSettings;
    std::deque<Message> m_queue;
    size_t m_queueBytes { 0 };
    std::map<int, CameraRecord> m_cameras;
    std::string m_diskState; // the last "/disk" payload; empty until one
    bool m_stopping { false };

    // Owned by the publishing thread; libmosquitto calls back on it too.
    // While a connect attempt runs, only the attempt's thread touches the
    // client; one whose attempt overran is left to that thread, and the
    // publisher goes on with a new client.
    std::shared_ptr<Client> m_client;
    std::shared_ptr<ConnectAttempt> m_attempt;
    std::chrono::steady_clock::time_point m_attemptDeadline;
    std::vector<std::shared_ptr<ConnectAttempt>> m_abandoned;
    int m_inFlight { 0 };
    bool m_needsBirth { false };
    // The connection's own bookkeeping, the publishing thread's only.
    struct LinkState {
        std::string broker; // host:port, for the log
        bool socketUp { false };
        bool lossReported { false }; // one line per outage
        std::string tlsReported;     // the TLS reason last logged
        std::chrono::milliseconds pause { 0 };
        std::chrono::steady_clock::time_point nextAttempt {};
    };
    LinkState m_link;

    int m_wakeFd { -1 }; // eventfd: the queue grew or a stop was asked for
    std::atomic<bool> m_connected { false };
    std::atomic<uint64_t> m_dropped { 0 };
    std::atomic<uint64_t> m_delivered { 0 };
    std::atomic<uint64_t> m_connections { 0 };
    std::thread m_thread;
};

}
