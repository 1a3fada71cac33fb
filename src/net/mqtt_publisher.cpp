#include "net/mqtt_publisher.h"

#include "base/datetime.h"
#include "base/log.h"
#include "images/jpeg_writer.h"

#include <mosquitto.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <filesystem>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace vistrel {

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kSnapshotQuality = 85;

void InitialiseLibrary()
{
    // Library set-up must happen once per process, also when several threads create publishers at
    // the same moment.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// Returns the text as a JSON string, surrounding quotes included, so callers join it in as it is.
// Bytes from 0x80 up pass unchanged, which keeps UTF-8 intact.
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
    // Reached only by a value outside the enumeration.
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
    // strftime writes the offset without a colon; inserting one before the last two digits turns
    // "+0200" into "+02:00".
    if (iso.size() >= 5)
        iso.insert(iso.size() - 2, ":");
    return iso;
}

// A topic level for the discovery topics, which allow only [a-zA-Z0-9_-].
std::string NodeIdFor(const std::string& topic)
{
    // Each other character becomes an underscore, so "home/yard" gives "home_yard". The result
    // also goes into the client id and the unique ids.
    std::string id;
    for (const char c : topic)
        id += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return id;
}

}

MqttPublisher::Client::~Client()
{
    if (handle)
        mosquitto_destroy(handle);
}

MqttPublisher::ConnectAttempt::~ConnectAttempt()
{
    // This descriptor is the attempt's own duplicate, closed when the last of the publisher and
    // the connect thread lets go of the attempt.
    if (wakeFd >= 0)
        ::close(wakeFd);
}

std::unique_ptr<MqttPublisher> MqttPublisher::create(const MqttSettings& settings, std::string* error)
{
    return create(settings, error, ConnectStep {});
}

std::unique_ptr<MqttPublisher> MqttPublisher::create(const MqttSettings& settings, std::string* error, ConnectStep step)
{
    if (!settings.enabled()) {
        if (error)
            *error = "no MQTT host";
        return nullptr;
    }
    InitialiseLibrary();
    // A caller can supply its own connect function; without one the library's call is used.
    if (!step.connect)
        step.connect = [](mosquitto* client, const std::string& host, int port, int keepAlive) {
            return mosquitto_connect_async(client, host.c_str(), port, keepAlive);
        };
    std::unique_ptr<MqttPublisher> publisher(new MqttPublisher(settings, std::move(step)));
    // Non-blocking, so that reading it in run can never stall the loop. It has to exist before the
    // thread starts, as does the client, because run uses both at once. On an early return the
    // destructor copes with whatever was not yet made.
    publisher->m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (publisher->m_wakeFd < 0) {
        if (error)
            *error = "cannot create the MQTT client";
        return nullptr;
    }
    publisher->m_client = publisher->makeClient(error);
    if (!publisher->m_client)
        return nullptr;
    publisher->m_thread = std::thread([p = publisher.get()] { p->run(); });
    return publisher;
}

std::shared_ptr<MqttPublisher::Client> MqttPublisher::makeClient(std::string* error)
{
    auto client = std::make_shared<Client>();
    client->publisher = this;
    const std::string clientId = "vistrel-" + m_identity.nodeId + "-" + std::to_string(::getpid());
    client->handle = mosquitto_new(clientId.c_str(), true, client.get());
    if (!client->handle) {
        if (error)
            *error = "cannot create the MQTT client";
        return nullptr;
    }
    mosquitto* handle = client->handle;
    int rc = MOSQ_ERR_SUCCESS;
    if (!m_settings.user.empty())
        rc = mosquitto_username_pw_set(
            handle, m_settings.user.c_str(), m_settings.password.empty() ? nullptr : m_settings.password.c_str());
    // The broker's certificate must chain to the CA and name the host.
    if (rc == MOSQ_ERR_SUCCESS && m_settings.tls)
        rc = m_settings.caFile.empty()
            ? mosquitto_tls_set(handle, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
            : mosquitto_tls_set(handle, m_settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    const std::string availability = m_settings.topic + "/availability";
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_will_set(handle, availability.c_str(), 7, "offline", 1, true);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_max_inflight_messages_set(handle, kMaxInFlight);
    if (rc != MOSQ_ERR_SUCCESS) {
        if (error)
            *error = std::string("MQTT client set-up: ") + mosquitto_strerror(rc);
        return nullptr;
    }
    mosquitto_connect_callback_set(handle, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(handle, &MqttPublisher::onDisconnect);
    mosquitto_publish_callback_set(handle, &MqttPublisher::onPublish);
    mosquitto_log_callback_set(handle, &MqttPublisher::onLog);
    return client;
}

MqttPublisher::MqttPublisher(const MqttSettings& settings, ConnectStep step)
    : m_step(std::move(step))
    , m_settings(settings)
    , m_identity { settings.topic, NodeIdFor(settings.topic) }
{
}

MqttPublisher::Identity MqttPublisher::identity() const
{
    std::lock_guard lock(m_queueLock);
    return m_identity;
}

std::string MqttPublisher::topic() const { return identity().topic; }

void MqttPublisher::reconfigure(const MqttSettings& settings)
{
    {
        std::lock_guard lock(m_queueLock);
        m_pendingSettings = settings;
    }
    wake();
}

MqttPublisher::~MqttPublisher()
{
    {
        // Set under the lock under which run reads it; the wake-up then ends a poll that may
        // otherwise last up to a second.
        std::lock_guard lock(m_queueLock);
        m_stopping = true;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
    // A connect attempt still running keeps its client and frees it itself.
    m_attempt.reset();
    m_abandoned.clear();
    m_client.reset();
    // Closed only after the join, because run polls this descriptor. Connect threads still running
    // write to their own duplicate and are not affected.
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

// Starts the connect call on a thread of its own, since the name lookup inside it can block for
// long. The thread captures the attempt and copies of the settings but not this, because it may
// outlive the publisher.
void MqttPublisher::startConnect()
{
    auto attempt = std::make_shared<ConnectAttempt>();
    attempt->client = m_client;
    // The duplicate shares the eventfd's counter, so a write to it wakes run's poll, yet it stays
    // valid after the publisher closes m_wakeFd. Should duplication fail, the poll's timeout of at
    // most a second still gets the result noticed.
    attempt->wakeFd = ::fcntl(m_wakeFd, F_DUPFD_CLOEXEC, 0);
    m_attempt = attempt;
    m_attemptDeadline = std::chrono::steady_clock::now() + m_step.deadline;
    std::thread([attempt, connect = m_step.connect, host = m_settings.host, port = m_settings.port] {
        const int rc = connect(attempt->client->handle, host, port, kKeepAliveSeconds);
        {
            // Both fields change under one lock, so run cannot see done together with an old
            // result.
            std::lock_guard lock(attempt->lock);
            attempt->done = true;
            attempt->result = rc;
        }
        // An eventfd takes eight-byte values and adds them to its counter, hence the uint64_t.
        const uint64_t one = 1;
        if (attempt->wakeFd >= 0 && ::write(attempt->wakeFd, &one, sizeof one) < 0) {
            // The counter is already non-zero: the publisher wakes anyway.
        }
    }).detach();
}

void MqttPublisher::wake()
{
    const uint64_t one = 1;
    if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0) {
        // The counter is already non-zero: the thread wakes anyway.
    }
}

std::string MqttPublisher::cameraTopic(const Identity& names, int number, const char* leaf)
{
    return names.topic + "/camera/" + std::to_string(number) + "/" + leaf;
}

// Adds a message and keeps the queue within its limits, counting in m_dropped whatever is thrown
// out. m_queueBytes must change with each insertion and removal, or the byte limit drifts.
void MqttPublisher::enqueue(Message message)
{
    {
        std::lock_guard lock(m_queueLock);
        // A camera's newer snapshot replaces one still waiting: the topic is
        // retained, only the last picture counts, and pictures are the bulk.
        if (message.picture) {
            const auto older = std::find_if(m_queue.begin(), m_queue.end(),
                [&](const Message& queued) { return queued.picture && queued.topic == message.topic; });
            // The new snapshot goes to the back of the queue, not into the old one's place, and so
            // keeps its order behind the motion message queued before it.
            if (older != m_queue.end()) {
                m_queueBytes -= older->bytes();
                m_queue.erase(older);
                m_dropped.fetch_add(1);
            }
        }
        // Counted before the move, because afterwards the message no longer holds its payload.
        m_queueBytes += message.bytes();
        m_queue.push_back(std::move(message));
        // The oldest messages go first, but the newest is kept even when it alone exceeds
        // kQueueBytes; without the size test such a message would empty the queue.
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
    bool announce = false;
    bool stoppedMoving = false;
    CameraRecord record;
    Identity names;
    {
        std::lock_guard lock(m_queueLock);
        names = m_identity;
        auto [it, inserted] = m_cameras.try_emplace(number);
        CameraRecord& camera = it->second;
        const bool firstUse = !camera.inUse && state != CameraEventState::Off;
        // An empty name keeps the one known (callers off the main thread
        // cannot read the camera's name).
        const bool renamed = !name.empty() && camera.name != name;
        if (!name.empty())
            camera.name = name;
        camera.state = state;
        camera.inUse = camera.inUse || firstUse;
        announce = firstUse || (renamed && camera.inUse);
        if (state != CameraEventState::Running && camera.moving) {
            camera.moving = false;
            stoppedMoving = true;
        }
        record = camera;
    }
    if (announce) {
        enqueue({ "homeassistant/binary_sensor/" + names.nodeId + "/camera" + std::to_string(number) + "_motion/config",
            discoveryBinarySensor(names, number, record), nullptr, 1, true });
        enqueue({ "homeassistant/camera/" + names.nodeId + "/camera" + std::to_string(number) + "/config",
            discoveryCamera(names, number, record), nullptr, 1, true });
    }
    // A camera that stops in motion must not leave a retained ON behind.
    if (stoppedMoving)
        enqueue({ cameraTopic(names, number, "motion"), "OFF", nullptr, 1, true });
    enqueue({ cameraTopic(names, number, "state"), StateText(state), nullptr, 1, true });
}

void MqttPublisher::motionChanged(int number, bool moving, std::shared_ptr<const Bitmap> picture)
{
    Identity names;
    {
        // The detector reports "no motion" on every quiet tick; only changes go out.
        std::lock_guard lock(m_queueLock);
        names = m_identity;
        auto [it, inserted] = m_cameras.try_emplace(number);
        if (!inserted && it->second.moving == moving)
            return;
        it->second.moving = moving;
        it->second.inUse = it->second.inUse || moving;
    }
    enqueue({ cameraTopic(names, number, "motion"), moving ? "ON" : "OFF", nullptr, 1, true });
    if (moving && picture && !picture->isEmpty())
        enqueue({ cameraTopic(names, number, "snapshot"), {}, std::move(picture), 1, true });
}

void MqttPublisher::filmClosed(int number, const ClosedFilm& film)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto size = fs::file_size(film.path, ec);
    char length[32];
    std::snprintf(length, sizeof length, "%.3f", static_cast<double>(film.length.count()) / 1000.0);
    std::string json = "{\"name\":" + JsonText(fs::path(film.path).filename().string())
        + ",\"kind\":" + JsonText(film.kind) + (film.event.empty() ? "" : ",\"event\":" + JsonText(film.event))
        + ",\"start\":" + JsonText(IsoTime(film.start))
        + ",\"length\":" + length + ",\"size\":" + std::to_string(ec ? 0 : size) + "}";
    enqueue({ cameraTopic(identity(), number, "film"), std::move(json), nullptr, 1, false });
}

void MqttPublisher::offlineAlertChanged(int number, bool offline)
{
    Identity names;
    {
        std::lock_guard lock(m_queueLock);
        names = m_identity;
        m_cameras[number].offlineAlert = offline;
    }
    enqueue({ cameraTopic(names, number, "offline"), offline ? "ON" : "OFF", nullptr, 1, true });
}

void MqttPublisher::diskShortageChanged(bool shortage, const std::string& reason)
{
    std::string json = std::string("{\"shortage\":") + (shortage ? "true" : "false")
        + ",\"reason\":" + JsonText(reason) + "}";
    std::string topic;
    {
        std::lock_guard lock(m_queueLock);
        m_diskState = json;
        topic = m_identity.topic + "/disk";
    }
    enqueue({ std::move(topic), std::move(json), nullptr, 1, true });
}

std::string MqttPublisher::deviceJson(const Identity& names)
{
    return "{\"identifiers\":[" + JsonText(names.nodeId) + "],\"name\":" + JsonText("Vistrel " + names.topic)
        + ",\"manufacturer\":\"Vistrel\",\"model\":\"Vistrel station\",\"sw_version\":" + JsonText(VISTREL_VERSION)
        + "}";
}

std::string MqttPublisher::discoveryBinarySensor(const Identity& names, int number, const CameraRecord& camera)
{
    const std::string n = std::to_string(number);
    const std::string label = camera.name.empty() ? "Camera " + n : camera.name;
    return "{\"name\":" + JsonText(label + " motion") + ",\"unique_id\":" + JsonText(names.nodeId + "_camera" + n + "_motion")
        + ",\"device_class\":\"motion\",\"state_topic\":" + JsonText(cameraTopic(names, number, "motion"))
        + ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\",\"availability_topic\":"
        + JsonText(names.topic + "/availability")
        + ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\",\"device\":" + deviceJson(names) + "}";
}

std::string MqttPublisher::discoveryCamera(const Identity& names, int number, const CameraRecord& camera)
{
    const std::string n = std::to_string(number);
    const std::string label = camera.name.empty() ? "Camera " + n : camera.name;
    return "{\"name\":" + JsonText(label) + ",\"unique_id\":" + JsonText(names.nodeId + "_camera" + n)
        + ",\"topic\":" + JsonText(cameraTopic(names, number, "snapshot"))
        + ",\"availability_topic\":" + JsonText(names.topic + "/availability")
        + ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\",\"device\":" + deviceJson(names) + "}";
}

// Runs inside the library's loop calls on the publisher's thread. It only records the new state;
// run sees m_needsBirth on its next round and does the publishing there.
void MqttPublisher::onConnect(mosquitto*, void* self, int rc)
{
    auto* publisher = static_cast<Client*>(self)->publisher;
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
    auto* publisher = static_cast<Client*>(self)->publisher;
    publisher->m_connected.store(false);
    // Acknowledgements for these messages may not come on this connection; a count left standing
    // could keep publishQueued blocked for good.
    publisher->m_inFlight = 0;
}

void MqttPublisher::onPublish(mosquitto*, void* self, int)
{
    auto* publisher = static_cast<Client*>(self)->publisher;
    // The floor of 0 is for an acknowledgement of a message sent before the counter was reset.
    publisher->m_inFlight = std::max(0, publisher->m_inFlight - 1);
    publisher->m_delivered.fetch_add(1);
}

// Only OpenSSL's reasons are kept: they say why a broker was not trusted.
void MqttPublisher::onLog(mosquitto*, void* self, int level, const char* text)
{
    if (level != MOSQ_LOG_ERR || !text || std::strstr(text, "OpenSSL") == nullptr)
        return;
    auto* client = static_cast<Client*>(self);
    // The text can be written by the connect thread while run reads it, and the library's pointer
    // is good only during this call, so a copy is stored under the lock.
    std::lock_guard lock(client->tlsLock);
    client->tlsError = text;
}

// Encodes a picture if there is one and hands the message to the library, which copies the data,
// so the local buffer may go afterwards. A picture that cannot be encoded is left out.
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
    const int rc = mosquitto_publish(m_client->handle, nullptr, message.topic.c_str(), static_cast<int>(size), data,
        message.qos, message.retain);
    // Only accepted messages are counted, as only they lead to the onPublish that lowers the count
    // again.
    if (rc == MOSQ_ERR_SUCCESS)
        ++m_inFlight;
}

// Everything a dashboard needs after the broker (or the station) restarted.
void MqttPublisher::connectionUp()
{
    m_needsBirth = false;
    m_link.lossReported = false;
    m_link.tlsReported.clear();
    m_link.pause = m_step.firstRetry;
    WriteLogNow(" MQTT: connected to " + m_settings.host + ":" + std::to_string(m_settings.port));
    std::map<int, CameraRecord> cameras;
    std::string diskState;
    {
        std::lock_guard lock(m_queueLock);
        cameras = m_cameras;
        diskState = m_diskState;
    }
    publishNow({ m_identity.topic + "/availability", "online", nullptr, 1, true });
    if (!diskState.empty())
        publishNow({ m_identity.topic + "/disk", diskState, nullptr, 1, true });
    for (const auto& [number, camera] : cameras) {
        const std::string n = std::to_string(number);
        // An empty retained configuration removes an entity a dashboard
        // kept from a time the place was in use.
        publishNow({ "homeassistant/binary_sensor/" + m_identity.nodeId + "/camera" + n + "_motion/config",
            camera.inUse ? discoveryBinarySensor(m_identity, number, camera) : std::string(), nullptr, 1, true });
        publishNow({ "homeassistant/camera/" + m_identity.nodeId + "/camera" + n + "/config",
            camera.inUse ? discoveryCamera(m_identity, number, camera) : std::string(), nullptr, 1, true });
        if (!camera.inUse)
            continue;
        publishNow({ cameraTopic(m_identity, number, "state"), StateText(camera.state), nullptr, 1, true });
        publishNow({ cameraTopic(m_identity, number, "motion"), camera.moving ? "ON" : "OFF", nullptr, 1, true });
        if (camera.offlineAlert)
            publishNow(
                { cameraTopic(m_identity, number, "offline"), *camera.offlineAlert ? "ON" : "OFF", nullptr, 1, true });
    }
}

// Sends from the front of the queue until it is empty or the in-flight limit is reached;
// acknowledgements make room for a later round. Messages left in the queue remain open to
// replacement by enqueue.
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
        // Outside the lock, because encoding a JPEG here would hold up each caller of enqueue.
        publishNow(message);
    }
}

void MqttPublisher::run()
{
    m_link.broker = m_settings.host + ":" + std::to_string(m_settings.port);
    m_link.pause = m_step.firstRetry;
    for (;;) {
        std::optional<MqttSettings> pending;
        {
            std::lock_guard lock(m_queueLock);
            if (m_stopping)
                break;
            pending = std::exchange(m_pendingSettings, std::nullopt);
        }
        if (pending)
            takeSettings(std::move(*pending));
        followConnectAttempt();
        forgetEndedAttempts();
        if (isConnectDue())
            startConnect();
        if (m_connected.load()) {
            if (m_needsBirth)
                connectionUp();
            publishQueued();
        }
        if (!waitAndServe())
            break;
    }
    finish();
}

bool MqttPublisher::isConnectDue() const
{
    return m_client && !m_link.socketUp && !m_attempt && std::chrono::steady_clock::now() >= m_link.nextAttempt
        && m_abandoned.size() < kMaxAbandonedConnects;
}

void MqttPublisher::forgetEndedAttempts()
{
    std::erase_if(m_abandoned, [](const std::shared_ptr<ConnectAttempt>& attempt) {
        std::lock_guard lock(attempt->lock);
        return attempt->done;
    });
}

void MqttPublisher::followConnectAttempt()
{
    if (!m_attempt)
        return;
    bool done = false;
    int result = MOSQ_ERR_SUCCESS;
    {
        std::lock_guard lock(m_attempt->lock);
        done = m_attempt->done;
        result = m_attempt->result;
    }
    if (done) {
        m_attempt.reset();
        if (result == MOSQ_ERR_SUCCESS)
            m_link.socketUp = true;
        else
            connectionFailed(result);
        return;
    }
    if (std::chrono::steady_clock::now() < m_attemptDeadline)
        return;
    // Most likely a name server that does not answer: the call keeps its
    // client, the next attempt gets a new one.
    m_abandoned.push_back(std::move(m_attempt));
    m_attempt.reset();
    char within[48];
    std::snprintf(within, sizeof within, "no answer within %.1f s", m_step.deadline.count() / 1000.0);
    reportLoss(std::string(within) + ", the name lookup may be hanging");
    std::string error;
    m_client = makeClient(&error);
    if (!m_client)
        WriteLogNow(" MQTT: " + error);
    scheduleRetry();
}

// Sleeps until the wake-up, the socket or the next attempt is due, then
// lets libmosquitto read, write and keep the connection alive. False when
// the wait itself failed.
bool MqttPublisher::waitAndServe()
{
    using Clock = std::chrono::steady_clock;
    mosquitto* client = m_client ? m_client->handle : nullptr;
    pollfd fds[2] { { m_wakeFd, POLLIN, 0 }, { -1, 0, 0 } };
    const int socket = m_link.socketUp ? mosquitto_socket(client) : -1;
    if (socket >= 0)
        fds[1] = { socket, static_cast<short>(POLLIN | (mosquitto_want_write(client) ? POLLOUT : 0)), 0 };
    int timeout = 1000;
    if (!m_link.socketUp) {
        const auto until = m_attempt ? m_attemptDeadline : m_link.nextAttempt;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        timeout = static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 1000));
    }
    if (::poll(fds, socket >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR)
        return false;
    if (fds[0].revents & POLLIN) {
        uint64_t count = 0;
        if (::read(m_wakeFd, &count, sizeof count) < 0) {
            // Nothing to read: another wake-up already took it.
        }
    }
    if (!m_link.socketUp)
        return true;
    int rc = MOSQ_ERR_SUCCESS;
    if (fds[1].revents & (POLLIN | POLLERR | POLLHUP))
        rc = mosquitto_loop_read(client, 1);
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(client))
        rc = mosquitto_loop_write(client, 1);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_loop_misc(client);
    if (rc != MOSQ_ERR_SUCCESS)
        connectionFailed(rc);
    return true;
}

void MqttPublisher::reportLoss(const std::string& why)
{
    if (!m_link.lossReported)
        WriteLogNow(" MQTT: no connection to " + m_link.broker + " (" + why + "), trying again");
    m_link.lossReported = true;
}

void MqttPublisher::scheduleRetry()
{
    m_link.nextAttempt = std::chrono::steady_clock::now() + m_link.pause;
    m_link.pause = std::min<std::chrono::milliseconds>(m_link.pause * 2, m_step.longestRetry);
}

void MqttPublisher::connectionFailed(int rc)
{
    m_link.socketUp = false;
    m_connected.store(false);
    m_inFlight = 0;
    std::string tlsError;
    {
        std::lock_guard lock(m_client->tlsLock);
        tlsError = std::exchange(m_client->tlsError, {});
    }
    if (tlsError.empty()) {
        reportLoss(mosquitto_strerror(rc));
        scheduleRetry();
        return;
    }
    // An untrusted broker is refused aloud, once per reason.
    if (tlsError != m_link.tlsReported)
        WriteLogNow(" MQTT: refused the broker " + m_link.broker + ": TLS failed (" + tlsError
            + "); its certificate must verify against "
            + (m_settings.caFile.empty() ? std::string("the system's CA certificates")
                                         : "the CA file " + m_settings.caFile)
            + " and name the host");
    m_link.tlsReported = tlsError;
    m_link.lossReported = true;
    scheduleRetry();
}

// A new broker: the old one is told goodbye, and the next round connects
// to the new one at once.
void MqttPublisher::takeSettings(MqttSettings settings)
{
    if (m_link.socketUp && m_connected.load())
        sayGoodbye(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    if (m_attempt)
        m_abandoned.push_back(std::move(m_attempt));
    m_attempt.reset();
    m_link.socketUp = false;
    m_connected.store(false);
    m_inFlight = 0;
    m_needsBirth = false;
    const std::string oldTopic = m_identity.topic;
    {
        std::lock_guard lock(m_queueLock);
        m_settings = std::move(settings);
        m_identity = { m_settings.topic, NodeIdFor(m_settings.topic) };
        // What is retained is published again on connecting; films and
        // snapshots still waiting move to the new topic.
        std::erase_if(m_queue, [&](const Message& message) {
            return (message.retain && !message.picture) || !message.topic.starts_with(oldTopic + "/");
        });
        m_queueBytes = 0;
        for (Message& message : m_queue) {
            message.topic = m_identity.topic + message.topic.substr(oldTopic.size());
            m_queueBytes += message.bytes();
        }
    }
    m_link = {};
    m_link.broker = m_settings.host + ":" + std::to_string(m_settings.port);
    m_link.pause = m_step.firstRetry;
    m_client.reset();
    if (!m_settings.enabled()) {
        WriteLogNow(" MQTT: no broker any more, nothing is published");
        return;
    }
    std::string error;
    m_client = makeClient(&error);
    if (!m_client)
        WriteLogNow(" MQTT: " + error);
    else
        WriteLogNow(" MQTT: the broker is now " + m_link.broker);
}

// What is still queued goes out first, then a clean goodbye: the last will
// is only for a station that vanished.
void MqttPublisher::finish()
{
    if (!m_connected.load())
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto pending = [&] {
        std::lock_guard lock(m_queueLock);
        return !m_queue.empty() || m_inFlight > 0;
    };
    while (std::chrono::steady_clock::now() < deadline && m_connected.load() && pending()) {
        publishQueued();
        if (mosquitto_loop(m_client->handle, 50, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
    sayGoodbye(deadline);
}

// Nothing may stay retained as moving once the station says it is gone.
void MqttPublisher::sayGoodbye(std::chrono::steady_clock::time_point deadline)
{
    std::vector<int> moving;
    {
        std::lock_guard lock(m_queueLock);
        for (const auto& [number, camera] : m_cameras)
            if (camera.moving)
                moving.push_back(number);
    }
    for (const int number : moving)
        publishNow({ cameraTopic(m_identity, number, "motion"), "OFF", nullptr, 1, true });
    publishNow({ m_identity.topic + "/availability", "offline", nullptr, 1, true });
    while (std::chrono::steady_clock::now() < deadline && m_connected.load() && m_inFlight > 0) {
        if (mosquitto_loop(m_client->handle, 50, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
    mosquitto_disconnect(m_client->handle);
    mosquitto_loop(m_client->handle, 50, 1);
}

}
