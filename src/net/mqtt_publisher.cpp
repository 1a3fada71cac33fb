#include "net/mqtt_publisher.h"

#include "base/datetime.h"
#include "base/log.h"
#include "images/jpeg_writer.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace vistrel {

namespace {

constexpr auto kFirstRetry = std::chrono::milliseconds(500);
constexpr auto kLongestRetry = std::chrono::seconds(10);
constexpr int kKeepAliveSeconds = 30;
constexpr int kSnapshotQuality = 85;

void InitialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string JsonText(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

const char* StateText(CameraEventState state)
{
    switch (state) {
    case CameraEventState::Running:
        return "running";
    case CameraEventState::Lost:
        return "lost";
    case CameraEventState::Off:
        return "off";
    }
    return "off";
}

// Local time with its offset, which a dashboard in another zone can read.
std::string IsoTime(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const std::tm local = LocalTime(seconds);
    char text[40];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string iso(text, length);
    if (iso.size() >= 5)
        iso.insert(iso.size() - 2, ":");
    return iso;
}

// A topic level for the discovery topics, which allow only [a-zA-Z0-9_-].
std::string NodeIdFor(const std::string& topic)
{
    std::string id;
    for (const char c : topic)
        id += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return id;
}

}

std::unique_ptr<MqttPublisher> MqttPublisher::create(const MqttSettings& settings, std::string* error)
{
    if (!settings.enabled()) {
        if (error)
            *error = "no MQTT host";
        return nullptr;
    }
    InitialiseLibrary();
    std::unique_ptr<MqttPublisher> publisher(new MqttPublisher(settings));
    const std::string clientId = "vistrel-" + publisher->m_nodeId + "-" + std::to_string(::getpid());
    publisher->m_client = mosquitto_new(clientId.c_str(), true, publisher.get());
    publisher->m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!publisher->m_client || publisher->m_wakeFd < 0) {
        if (error)
            *error = "cannot create the MQTT client";
        return nullptr;
    }
    mosquitto* client = publisher->m_client;
    int rc = MOSQ_ERR_SUCCESS;
    if (!settings.user.empty())
        rc = mosquitto_username_pw_set(
            client, settings.user.c_str(), settings.password.empty() ? nullptr : settings.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && settings.tls)
        rc = mosquitto_tls_set(client, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
    const std::string availability = settings.topic + "/availability";
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_will_set(client, availability.c_str(), 7, "offline", 1, true);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_max_inflight_messages_set(client, kMaxInFlight);
    if (rc != MOSQ_ERR_SUCCESS) {
        if (error)
            *error = std::string("MQTT client set-up: ") + mosquitto_strerror(rc);
        return nullptr;
    }
    mosquitto_connect_callback_set(client, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(client, &MqttPublisher::onDisconnect);
    mosquitto_publish_callback_set(client, &MqttPublisher::onPublish);
    publisher->m_thread = std::thread([p = publisher.get()] { p->run(); });
    return publisher;
}

MqttPublisher::MqttPublisher(const MqttSettings& settings)
    : m_settings(settings)
    , m_nodeId(NodeIdFor(settings.topic))
{
}

MqttPublisher::~MqttPublisher()
{
    {
        std::lock_guard lock(m_queueLock);
        m_stopping = true;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
    if (m_client)
        mosquitto_destroy(m_client);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void MqttPublisher::wake()
{
    const uint64_t one = 1;
    if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0) {
        // The counter is already non-zero: the thread wakes anyway.
    }
}

std::string MqttPublisher::cameraTopic(int number, const char* leaf) const
{
    return m_settings.topic + "/camera/" + std::to_string(number) + "/" + leaf;
}

void MqttPublisher::enqueue(Message message)
{
    {
        std::lock_guard lock(m_queueLock);
        // A camera's newer snapshot replaces one still waiting: the topic is
        // retained, only the last picture counts, and pictures are the bulk.
        if (message.picture) {
            const auto older = std::find_if(m_queue.begin(), m_queue.end(),
                [&](const Message& queued) { return queued.picture && queued.topic == message.topic; });
            if (older != m_queue.end()) {
                m_queueBytes -= older->bytes();
                m_queue.erase(older);
                m_dropped.fetch_add(1);
            }
        }
        m_queueBytes += message.bytes();
        m_queue.push_back(std::move(message));
        while (m_queue.size() > 1 && (m_queue.size() > kQueueMessages || m_queueBytes > kQueueBytes)) {
            m_queueBytes -= m_queue.front().bytes();
            m_queue.pop_front();
            m_dropped.fetch_add(1);
        }
    }
    wake();
}

void MqttPublisher::cameraStateChanged(int number, const std::string& name, CameraEventState state)
{
    bool firstSeen = false;
    CameraRecord record;
    {
        std::lock_guard lock(m_queueLock);
        auto [it, inserted] = m_cameras.try_emplace(number);
        // An empty name keeps the one known (callers off the main thread
        // cannot read the camera's name).
        firstSeen = inserted || (!name.empty() && it->second.name != name);
        if (!name.empty())
            it->second.name = name;
        it->second.state = state;
        if (state != CameraEventState::Running)
            it->second.moving = false;
        record = it->second;
    }
    if (firstSeen) {
        enqueue({ "homeassistant/binary_sensor/" + m_nodeId + "/camera" + std::to_string(number) + "_motion/config",
            discoveryBinarySensor(number, record), nullptr, 1, true });
        enqueue({ "homeassistant/camera/" + m_nodeId + "/camera" + std::to_string(number) + "/config",
            discoveryCamera(number, record), nullptr, 1, true });
    }
    enqueue({ cameraTopic(number, "state"), StateText(state), nullptr, 1, true });
}

void MqttPublisher::motionChanged(int number, bool moving, std::shared_ptr<const Bitmap> picture)
{
    {
        // The detector reports "no motion" on every quiet tick; only changes go out.
        std::lock_guard lock(m_queueLock);
        auto [it, inserted] = m_cameras.try_emplace(number);
        if (!inserted && it->second.moving == moving)
            return;
        it->second.moving = moving;
    }
    enqueue({ cameraTopic(number, "motion"), moving ? "ON" : "OFF", nullptr, 1, true });
    if (moving && picture && !picture->isEmpty())
        enqueue({ cameraTopic(number, "snapshot"), {}, std::move(picture), 1, true });
}

void MqttPublisher::filmClosed(int number, const ClosedFilm& film)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto size = fs::file_size(film.path, ec);
    char length[32];
    std::snprintf(length, sizeof length, "%.3f", static_cast<double>(film.length.count()) / 1000.0);
    std::string json = "{\"name\":" + JsonText(fs::path(film.path).filename().string())
        + ",\"kind\":" + JsonText(film.kind) + ",\"start\":" + JsonText(IsoTime(film.start))
        + ",\"length\":" + length + ",\"size\":" + std::to_string(ec ? 0 : size) + "}";
    enqueue({ cameraTopic(number, "film"), std::move(json), nullptr, 1, false });
}

std::string MqttPublisher::deviceJson() const
{
    return "{\"identifiers\":[" + JsonText(m_nodeId) + "],\"name\":" + JsonText("Vistrel " + m_settings.topic)
        + ",\"manufacturer\":\"Vistrel\",\"model\":\"Vistrel station\",\"sw_version\":" + JsonText(VISTREL_VERSION)
        + "}";
}

std::string MqttPublisher::discoveryBinarySensor(int number, const CameraRecord& camera) const
{
    const std::string n = std::to_string(number);
    const std::string label = camera.name.empty() ? "Camera " + n : camera.name;
    return "{\"name\":" + JsonText(label + " motion") + ",\"unique_id\":" + JsonText(m_nodeId + "_camera" + n + "_motion")
        + ",\"device_class\":\"motion\",\"state_topic\":" + JsonText(cameraTopic(number, "motion"))
        + ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\",\"availability_topic\":"
        + JsonText(m_settings.topic + "/availability")
        + ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\",\"device\":" + deviceJson() + "}";
}

std::string MqttPublisher::discoveryCamera(int number, const CameraRecord& camera) const
{
    const std::string n = std::to_string(number);
    const std::string label = camera.name.empty() ? "Camera " + n : camera.name;
    return "{\"name\":" + JsonText(label) + ",\"unique_id\":" + JsonText(m_nodeId + "_camera" + n)
        + ",\"topic\":" + JsonText(cameraTopic(number, "snapshot"))
        + ",\"availability_topic\":" + JsonText(m_settings.topic + "/availability")
        + ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\",\"device\":" + deviceJson() + "}";
}

void MqttPublisher::onConnect(mosquitto*, void* self, int rc)
{
    auto* publisher = static_cast<MqttPublisher*>(self);
    if (rc != 0) {
        WriteLogNow(std::string(" MQTT: the broker refused the connection: ") + mosquitto_connack_string(rc));
        return;
    }
    publisher->m_connected.store(true);
    publisher->m_needsBirth = true;
    publisher->m_connections.fetch_add(1);
}

void MqttPublisher::onDisconnect(mosquitto*, void* self, int)
{
    auto* publisher = static_cast<MqttPublisher*>(self);
    publisher->m_connected.store(false);
    publisher->m_inFlight = 0;
}

void MqttPublisher::onPublish(mosquitto*, void* self, int)
{
    auto* publisher = static_cast<MqttPublisher*>(self);
    publisher->m_inFlight = std::max(0, publisher->m_inFlight - 1);
    publisher->m_delivered.fetch_add(1);
}

void MqttPublisher::publishNow(const Message& message)
{
    std::vector<uint8_t> jpeg;
    const void* data = message.payload.data();
    size_t size = message.payload.size();
    if (message.picture) {
        if (EncodeJpeg(*message.picture, kSnapshotQuality, jpeg) != 0)
            return;
        data = jpeg.data();
        size = jpeg.size();
    }
    const int rc = mosquitto_publish(m_client, nullptr, message.topic.c_str(), static_cast<int>(size), data,
        message.qos, message.retain);
    if (rc == MOSQ_ERR_SUCCESS)
        ++m_inFlight;
}

// Everything a dashboard needs after the broker (or the station) restarted.
void MqttPublisher::connectionUp()
{
    m_needsBirth = false;
    WriteLogNow(" MQTT: connected to " + m_settings.host + ":" + std::to_string(m_settings.port));
    std::map<int, CameraRecord> cameras;
    {
        std::lock_guard lock(m_queueLock);
        cameras = m_cameras;
    }
    publishNow({ m_settings.topic + "/availability", "online", nullptr, 1, true });
    for (const auto& [number, camera] : cameras) {
        const std::string n = std::to_string(number);
        publishNow({ "homeassistant/binary_sensor/" + m_nodeId + "/camera" + n + "_motion/config",
            discoveryBinarySensor(number, camera), nullptr, 1, true });
        publishNow({ "homeassistant/camera/" + m_nodeId + "/camera" + n + "/config", discoveryCamera(number, camera),
            nullptr, 1, true });
        publishNow({ cameraTopic(number, "state"), StateText(camera.state), nullptr, 1, true });
        publishNow({ cameraTopic(number, "motion"), camera.moving ? "ON" : "OFF", nullptr, 1, true });
    }
}

void MqttPublisher::publishQueued()
{
    while (m_connected.load() && m_inFlight < kMaxInFlight) {
        Message message;
        {
            std::lock_guard lock(m_queueLock);
            if (m_queue.empty())
                return;
            message = std::move(m_queue.front());
            m_queue.pop_front();
            m_queueBytes -= message.bytes();
        }
        publishNow(message);
    }
}

void MqttPublisher::run()
{
    using Clock = std::chrono::steady_clock;
    bool socketUp = false;
    bool everConnected = false;
    bool lossReported = false;
    auto retry = std::chrono::milliseconds(kFirstRetry);
    auto nextAttempt = Clock::now();
    auto connectionFailed = [&](int rc) {
        socketUp = false;
        m_connected.store(false);
        m_inFlight = 0;
        if (!lossReported) {
            WriteLogNow(" MQTT: no connection to " + m_settings.host + ":" + std::to_string(m_settings.port) + " ("
                + mosquitto_strerror(rc) + "), trying again");
            lossReported = true;
        }
        nextAttempt = Clock::now() + retry;
        retry = std::min<std::chrono::milliseconds>(retry * 2, kLongestRetry);
    };

    for (;;) {
        {
            std::lock_guard lock(m_queueLock);
            if (m_stopping)
                break;
        }
        if (!socketUp && Clock::now() >= nextAttempt) {
            const int rc = everConnected
                ? mosquitto_reconnect_async(m_client)
                : mosquitto_connect_async(m_client, m_settings.host.c_str(), m_settings.port, kKeepAliveSeconds);
            everConnected = true;
            if (rc == MOSQ_ERR_SUCCESS)
                socketUp = true;
            else
                connectionFailed(rc);
        }
        if (m_connected.load()) {
            if (m_needsBirth) {
                connectionUp();
                lossReported = false;
                retry = kFirstRetry;
            }
            publishQueued();
        }

        pollfd fds[2] { { m_wakeFd, POLLIN, 0 }, { -1, 0, 0 } };
        const int socket = socketUp ? mosquitto_socket(m_client) : -1;
        if (socket >= 0)
            fds[1] = { socket, static_cast<short>(POLLIN | (mosquitto_want_write(m_client) ? POLLOUT : 0)), 0 };
        int timeout = 1000;
        if (!socketUp) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextAttempt - Clock::now());
            timeout = static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 1000));
        }
        if (::poll(fds, socket >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            if (::read(m_wakeFd, &count, sizeof count) < 0) {
                // Nothing to read: another wake-up already took it.
            }
        }
        if (!socketUp)
            continue;
        int rc = MOSQ_ERR_SUCCESS;
        if (fds[1].revents & (POLLIN | POLLERR | POLLHUP))
            rc = mosquitto_loop_read(m_client, 1);
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(m_client))
            rc = mosquitto_loop_write(m_client, 1);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop_misc(m_client);
        if (rc != MOSQ_ERR_SUCCESS)
            connectionFailed(rc);
    }

    if (!m_connected.load())
        return;
    // What is still queued goes out first, then a clean goodbye: the last
    // will is only for a station that vanished.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    auto pending = [&] {
        std::lock_guard lock(m_queueLock);
        return !m_queue.empty() || m_inFlight > 0;
    };
    while (Clock::now() < deadline && m_connected.load() && pending()) {
        publishQueued();
        if (mosquitto_loop(m_client, 50, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
    publishNow({ m_settings.topic + "/availability", "offline", nullptr, 1, true });
    while (Clock::now() < deadline && m_connected.load() && m_inFlight > 0) {
        if (mosquitto_loop(m_client, 50, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
    mosquitto_disconnect(m_client);
    mosquitto_loop(m_client, 50, 1);
}

}
