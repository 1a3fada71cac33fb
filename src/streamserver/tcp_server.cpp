#include "streamserver/tcp_server.h"

#include "base/address_group.h"
#include "streamserver/main_thread_call.h"
#include "streamserver/tcp_connection.h"
#include "streamserver/tcp_gate.h"
#include "streamserver/tcp_log.h"

#include <QObject>

#include <sys/resource.h>

#include <algorithm>
#include <span>

namespace vistrel {

namespace {

// Waiting connections may hold this share of the descriptors the process
// may open; films, cameras and the web server need the rest.
constexpr rlim_t kPlainShare = 4;
constexpr rlim_t kTlsShare = 16;
constexpr size_t kFewestPlaces = 16;

// Log form of a message: an image of camera 3 reads "9/3".
std::string CommandText(int32_t command, int32_t camera)
{
    return std::to_string(command) + "/" + std::to_string(camera);
}

}

// One compressed frame, copied once and shared by every client it goes to.
struct TTCPServer::Frame {
    // Filled in completely before it is shared, then reachable only as const, so connection
    // threads read it without a lock.
    int32_t command { 0 };
    int32_t camera { 0 };
    int32_t value1 { 0 };
    int32_t value2 { 0 };
    std::vector<uint8_t> data;
    std::array<uint8_t, BitmapInfoHeader::kSize> format {};
};

// One logged-in connection's record. Every field is guarded by the user
// list's lock; the addresses and the connection never change after creation.
struct TTCPServer::TTCPUser {
    std::string peerAddress;
    std::string localAddress;
    std::shared_ptr<TcpConnection> connection;
    // Set by the connection's own thread when it starts.
    std::thread::id thread;
    std::array<bool, kCameraCount> Wanted {};
    bool LoggedIn { false };
    // What the login may watch; a camera outside it is never sent.
    CameraMask cameras { 0 };
    // Whole messages that other threads left for this connection's thread.
    std::deque<std::vector<uint8_t>> replies;
    // The newest unsent frame per camera.
    std::array<std::shared_ptr<const Frame>, kCameraCount> frames {};
};

struct TTCPServer::Worker {
    std::thread thread;
    // Set by the thread as its last step, so joining a worker whose flag is true hardly waits.
    std::shared_ptr<std::atomic<bool>> done;
    // Kept here so that stopping can close the connection and free a thread blocked on it.
    std::shared_ptr<TcpConnection> connection;
};

TTCPServer::TTCPServer()
    : m_gateCounters(std::make_shared<TcpGateCounters>())
    , m_knownAddresses(std::make_shared<std::list<std::string>>())
    , m_mainThreadContext(std::make_unique<QObject>())
{
}

TTCPServer::~TTCPServer() { SetActive(false); }

int TTCPServer::SetActive(bool active)
{
    if (active == Active())
        return 0;
    if (!active) {
        m_stopping = true;
        // Every waiting connection closes with the gate, at once.
        m_gate.reset();
        m_listeningPort = 0;
        m_tlsListeningPort = 0;

        std::list<Worker> workers;
        {
            std::lock_guard lock(m_workersLock);
            workers.swap(m_workers);
        }
        for (auto& worker : workers)
            worker.connection->close();
        for (auto& worker : workers)
            worker.thread.join();
        m_stopping = false;
        // The connection threads skipped the handler while stopping; one
        // call tells the owner the count is back to zero.
        if (!workers.empty() && m_onUsersChange)
            m_onUsersChange();
        return 0;
    }

    TcpGate::Settings settings;
    settings.port = m_port;
    settings.tlsPort = m_tlsPort;
    settings.tlsContext = m_tlsContext;
    settings.bindAddress = m_bindAddress;
    const Timeouts timeouts = m_timeouts.copy();
    settings.loginDeadline = timeouts.login;
    settings.writeTimeout = timeouts.write;
    limitsForDescriptors(settings.plainPlaces, settings.tlsPlaces);
    settings.counters = m_gateCounters;
    settings.knownAddresses = m_knownAddresses;

    TcpGate::Hooks hooks;
    hooks.action = [this](TTCPMessage& msg, std::vector<uint8_t>& payload, std::vector<uint8_t>& reply) {
        if (!m_onAction) {
            msg.Command = 0;
            return;
        }
        try {
            m_onAction(msg, payload, reply);
        } catch (...) {
            msg.Command = tcp_command::kFailed;
            msg.DataSize = 0;
            reply.clear();
        }
    };
    hooks.loginWait = m_loginWait;
    hooks.isFull = [this] { return m_userCount.load() >= MaxUsers(); };
    hooks.maxUsers = [this] { return MaxUsers(); };
    hooks.handOff = [this](std::shared_ptr<TcpConnection> connection, const TTCPMessage& reply) {
        return handOff(connection, reply);
    };
    m_gate = TcpGate::start(std::move(settings), std::move(hooks));
    if (!m_gate)
        return -1;
    m_listeningPort = m_gate->port();
    m_tlsListeningPort = m_gate->tlsPort();
    return 0;
}

void TTCPServer::limitsForDescriptors(PendingPlaces::Limits& plain, PendingPlaces::Limits& tls) const
{
    plain = m_plainLimits.value_or(PendingPlaces::Limits { kMaxPending, kReservedPending, kMaxPendingPerAddress });
    tls = m_tlsLimits.value_or(PendingPlaces::Limits { kMaxPendingTls, kReservedPendingTls, kMaxPendingPerAddress });
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    const auto cut = [&](PendingPlaces::Limits& limits, rlim_t share) {
        const size_t allowed = std::max(kFewestPlaces, static_cast<size_t>(limit.rlim_cur / share));
        if (limits.capacity > allowed) {
            limits.reserve = limits.reserve * allowed / limits.capacity;
            limits.capacity = allowed;
        }
    };
    cut(plain, kPlainShare);
    cut(tls, kTlsShare);
}

TTCPServer::GateFigures TTCPServer::gateFigures() const
{
    GateFigures figures;
    figures.pending = m_gateCounters->pending.load();
    figures.pendingAddresses = m_gateCounters->pendingAddresses.load();
    figures.accepted = m_gateCounters->accepted.load();
    figures.evicted = m_gateCounters->evicted.load();
    figures.loginDeadlines = m_gateCounters->loginDeadlines.load();
    figures.tlsHandshakeFailures = m_gateCounters->tlsHandshakeFailures.load();
    return figures;
}

void TTCPServer::reapFinishedWorkers()
{
    std::lock_guard lock(m_workersLock);
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (!it->done->load()) {
            ++it;
            continue;
        }
        it->thread.join();
        it = m_workers.erase(it);
    }
}

bool TTCPServer::handOff(const std::shared_ptr<TcpConnection>& connection, const TTCPMessage& reply)
{
    connection->setWriteTimeout(m_timeouts.copy().write);
    auto user = std::make_shared<TTCPUser>();
    user->peerAddress = connection->peerAddress();
    user->localAddress = connection->localAddress();
    user->connection = connection;
    user->LoggedIn = true;
    // The cameras the login gave the account; Cameras never travels on the wire.
    user->cameras = reply.Cameras;
    {
        std::lock_guard lock(m_usersLock);
        if (m_userCount >= MaxUsers())
            return false;
        m_users.push_back(user);
        ++m_userCount;
    }
    reapFinishedWorkers();
    try {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(m_workersLock);
        std::thread thread([this, user, reply, done] {
            serveConnection(user, reply);
            *done = true;
        });
        m_workers.push_back(Worker { std::move(thread), done, connection });
    } catch (...) {
        std::lock_guard lock(m_usersLock);
        m_users.remove(user);
        --m_userCount;
        return false;
    }
    return true;
}

void TTCPServer::serveConnection(const UserPtr& user, TTCPMessage loginReply)
{
    TcpConnection& connection = *user->connection;
    try {
        {
            std::lock_guard lock(m_usersLock);
            user->thread = std::this_thread::get_id();
        }
        if (reply(user, std::move(loginReply), {}))
            usersChanged();
        while (!m_stopping.load() && !connection.isClosed()) {
            if (!PrzysWiad(user))
                break;
        }
    } catch (...) {
    }
    connection.close();
    DelUser(user);
}

// Undoes AddUser and, for a logged-in user, acceptLogin's count. The change is reported after the
// lock is released: this thread waits for the handler, which may itself call methods that take the
// lock.
void TTCPServer::DelUser(const UserPtr& user)
{
    bool wasLoggedIn = false;
    {
        std::lock_guard lock(m_usersLock);
        m_users.remove(user);
        wasLoggedIn = user->LoggedIn;
        if (wasLoggedIn)
            --m_userCount;
    }
    WriteTcpLog(" Serwer DelUser");
    if (wasLoggedIn)
        usersChanged();
}

bool TTCPServer::isLoggedIn(const UserPtr& user) const
{
    std::lock_guard lock(m_usersLock);
    return user->LoggedIn;
}

bool TTCPServer::PrzysWiad(const UserPtr& user)
{
    TcpConnection& connection = *user->connection;
    const auto onWake = [this, &user] { return flushOutgoing(user); };

    const Timeouts timeouts = m_timeouts.copy();
    const auto deadline = connection.lastReceived() + timeouts.idle;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        WriteTcpLog(" Serwer idle - " + user->peerAddress);
        return false;
    }
    const auto timeout = std::min(timeouts.read, left);
    auto result = connection.waitForBytes(TTCPMessage::kSize, timeout, onWake);
    if (result != TcpConnection::ReadResult::Ok)
        return result == TcpConnection::ReadResult::TimedOut;
    TTCPMessage msg = TTCPMessage::fromBytes(connection.buffered());
    if (msg.DataSize > kMaxRequestPayload)
        return false;
    // The header stays buffered until its payload is complete too, so a
    // time-out in the middle of a payload cannot shift the next header.
    const size_t total = TTCPMessage::kSize + msg.DataSize;
    result = connection.waitForBytes(total, timeout, onWake);
    if (result != TcpConnection::ReadResult::Ok)
        return result == TcpConnection::ReadResult::TimedOut;

    std::vector<uint8_t> payload(connection.buffered() + TTCPMessage::kSize, connection.buffered() + total);
    connection.consume(total);
    msg.ClientIP = user->peerAddress;
    WriteTcpLog(" Serwer PrzysWiad - " + CommandText(msg.Command, msg.Camera));
    dispatch(user, msg, payload);
    return !connection.isClosed();
}

void TTCPServer::dispatch(const UserPtr& user, TTCPMessage& msg, std::vector<uint8_t>& payload)
{
    const int code = msg.commandCode();
    const bool needsLogin
        = code == tcp_command::kFormatRequest || code == tcp_command::kNextImage || code == tcp_command::kCancelImage;
    {
        std::lock_guard lock(m_usersLock);
        msg.Cameras = user->cameras;
    }
    const bool refusedCamera = code == tcp_command::kNextImage && validCamera(msg.Camera)
        && (msg.Cameras & (1u << (msg.Camera - 1))) == 0;
    if ((needsLogin && !isLoggedIn(user)) || refusedCamera) {
        msg.Command = tcp_command::kFailed;
        msg.DataSize = 0;
        reply(user, msg, {});
        return;
    }
    if (code == tcp_command::kNextImage || code == tcp_command::kCancelImage) {
        setWanted(user, msg.Camera, code == tcp_command::kNextImage);
        return;
    }
    if (!m_onAction)
        return;

    std::vector<uint8_t> answer;
    try {
        m_onAction(msg, payload, answer);
    } catch (...) {
        msg.Command = tcp_command::kFailed;
        msg.DataSize = 0;
        answer.clear();
    }
    const bool full = code == tcp_command::kLogin && msg.Command == tcp_command::kLoginAccepted && !acceptLogin(user, msg);
    if (msg.Command != 0)
        reply(user, msg, answer);
    if (full)
        user->connection->close();
}

// The slot is taken only now, so connections that never log in cannot
// shut the owner out.
bool TTCPServer::acceptLogin(const UserPtr& user, TTCPMessage& msg)
{
    bool full = false;
    bool counted = false;
    {
        std::lock_guard lock(m_usersLock);
        if (!user->LoggedIn) {
            full = m_userCount >= MaxUsers();
            if (!full) {
                user->LoggedIn = true;
                ++m_userCount;
                counted = true;
            }
        }
        // A login again on the same connection takes the new login's cameras.
        if (!full) {
            user->cameras = msg.Cameras;
            for (size_t i = 0; i < user->Wanted.size(); ++i) {
                if ((msg.Cameras & (1u << i)) != 0)
                    continue;
                user->Wanted[i] = false;
                user->frames[i].reset();
            }
        }
    }
    if (full) {
        msg.Command = tcp_command::kFailed;
        msg.Camera = 1;
        msg.Value1 = MaxUsers();
        msg.Value2 = 0;
        msg.DataSize = 0;
    }
    if (counted)
        usersChanged();
    return !full;
}

bool TTCPServer::reply(const UserPtr& user, TTCPMessage msg, const std::vector<uint8_t>& payload)
{
    // DataSize decides how much is written and may be less than the payload, but reading past its
    // end is refused.
    if (msg.DataSize > payload.size())
        return false;
    WriteTcpLog(" Serwer SendMsg - " + CommandText(msg.Command, msg.Camera));
    msg.ServerIP = user->localAddress;
    msg.ClientIP = user->peerAddress;
    const auto header = msg.toBytes();
    return user->connection->writeAll({ header, std::span<const uint8_t>(payload.data(), msg.DataSize) });
}

int TTCPServer::SendMsg(TTCPMessage Msg, const std::vector<uint8_t>& payload)
{
    if (Msg.DataSize > payload.size())
        return -1;
    WriteTcpLog(" Serwer SendMsg - " + CommandText(Msg.Command, Msg.Camera));
    const std::span<const uint8_t> body(payload.data(), Msg.DataSize);
    std::vector<std::pair<UserPtr, bool>> targets;
    {
        std::lock_guard lock(m_usersLock);
        for (const auto& user : m_users) {
            if (user->LoggedIn && (Msg.ClientIP.empty() || user->peerAddress == Msg.ClientIP))
                targets.emplace_back(user, user->thread == std::this_thread::get_id());
        }
    }

    int result = 0;
    for (const auto& [user, ownThread] : targets) {
        Msg.ServerIP = user->localAddress;
        const auto header = Msg.toBytes();
        if (ownThread) {
            if (!user->connection->writeAll({ header, body }))
                result = -1;
            continue;
        }
        // Another connection's socket is written by its own thread only, so
        // a slow peer never holds up this one.
        try {
            std::vector<uint8_t> bytes(header.begin(), header.end());
            bytes.insert(bytes.end(), body.begin(), body.end());
            std::lock_guard lock(m_usersLock);
            if (user->replies.size() >= kMaxQueuedReplies || user->connection->isClosed()) {
                result = -1;
                continue;
            }
            user->replies.push_back(std::move(bytes));
        } catch (...) {
            result = -1;
            continue;
        }
        user->connection->wake();
    }
    return result;
}

int TTCPServer::SendMsgEx(const std::string& address, int32_t command, uint32_t dataSize,
    const std::vector<uint8_t>& payload, int32_t value1, int32_t value2, int32_t camera)
{
    TTCPMessage msg;
    msg.Command = command;
    msg.Camera = camera;
    msg.Value1 = value1;
    msg.Value2 = value2;
    msg.DataSize = dataSize;
    msg.ClientIP = address;
    WriteTcpLog(" Serwer SendMsgEx - " + CommandText(command, camera));
    return SendMsg(std::move(msg), payload);
}

int TTCPServer::WyswObr(const std::optional<std::string>& address, int32_t command, uint32_t dataSize,
    const uint8_t* data, const BitmapInfoHeader& format, int32_t value1, int32_t value2, int32_t camera)
{
    if (!validCamera(camera) || (dataSize > 0 && !data))
        return -1;
    const auto addressed = [&address](const TTCPUser& user) { return !address || user.peerAddress == *address; };
    // Spares the copy when nobody waits for this camera, which counts as success. The wish is
    // tested again below, as it may change before the lock is retaken.
    if (!IsWanted(address, camera))
        return 0;
    try {
        // Copied outside the lock: the capture thread's buffer is reused
        // for the next frame, long before a slow client has read this one.
        auto frame = std::make_shared<Frame>();
        frame->command = command;
        frame->camera = camera;
        frame->value1 = value1;
        frame->value2 = value2;
        frame->data.assign(data, data + dataSize);
        frame->format = format.toBytes();

        std::vector<std::shared_ptr<TcpConnection>> toWake;
        {
            std::lock_guard lock(m_usersLock);
            for (const auto& user : m_users) {
                bool& wanted = user->Wanted[static_cast<size_t>(camera - 1)];
                if (!user->LoggedIn || !addressed(*user) || !wanted)
                    continue;
                // The client must ask again for its next frame, so a slow one receives fewer
                // frames instead of building up a backlog.
                wanted = false;
                user->frames[static_cast<size_t>(camera - 1)] = frame;
                toWake.push_back(user->connection);
            }
        }
        for (const auto& connection : toWake)
            connection->wake();
        return 0;
    } catch (...) {
        return -1;
    }
}

// Runs on the connection's thread from inside waitForBytes. It swaps the pending work out under
// the lock and writes it unlocked, so capture threads do not wait for the socket. Replies go
// first, then frames in camera order.
bool TTCPServer::flushOutgoing(const UserPtr& user)
{
    std::deque<std::vector<uint8_t>> replies;
    std::array<std::shared_ptr<const Frame>, kCameraCount> frames {};
    {
        std::lock_guard lock(m_usersLock);
        replies.swap(user->replies);
        frames.swap(user->frames);
    }
    TcpConnection& connection = *user->connection;
    for (const auto& reply : replies) {
        if (!connection.writeAll({ reply }))
            return false;
    }
    for (const auto& frame : frames) {
        if (!frame)
            continue;
        TTCPMessage msg;
        msg.Command = frame->command;
        msg.Camera = frame->camera;
        msg.Value1 = frame->value1;
        msg.Value2 = frame->value2;
        // Counts the image data only. The format block written after the data is not included, so
        // the receiver must read BitmapInfoHeader::kSize bytes beyond DataSize.
        msg.DataSize = static_cast<uint32_t>(frame->data.size());
        msg.ServerIP = user->localAddress;
        msg.ClientIP = user->peerAddress;
        WriteTcpLog(" Serwer WyswObr - " + CommandText(msg.Command, msg.Camera) + " " + msg.ClientIP);
        const auto header = msg.toBytes();
        if (!connection.writeAll({ header, frame->data, frame->format }))
            return false;
    }
    return true;
}

void TTCPServer::setWanted(const UserPtr& user, int camera, bool wanted)
{
    // The number comes straight from the client's message; 0 or 17 would index outside the array.
    if (!validCamera(camera))
        return;
    std::lock_guard lock(m_usersLock);
    // Cancelling clears the wish only; a frame already placed in the slot is still sent.
    user->Wanted[static_cast<size_t>(camera - 1)] = wanted;
}

bool TTCPServer::IsWanted(const std::optional<std::string>& address, int camera) const
{
    if (!validCamera(camera))
        return false;
    std::lock_guard lock(m_usersLock);
    for (const auto& user : m_users) {
        if (user->LoggedIn && (!address || user->peerAddress == *address)
            && user->Wanted[static_cast<size_t>(camera - 1)])
            return true;
    }
    return false;
}

void TTCPServer::sendFrame(
    int cameraNumber, const uint8_t* data, uint32_t size, const BitmapInfoHeader& format, bool motion)
{
    // Goes to all users that want the camera, with Value1 carrying the motion flag.
    WyswObr(std::nullopt, tcp_command::kImage, size, data, format, motion ? 1 : 0, 0, cameraNumber);
}

bool TTCPServer::runOnMainThread(std::function<void()> work)
{
    // Passing the stop flag lets the waiting connection thread give up while SetActive joins it.
    return RunOnMainThread(m_mainThreadContext.get(), std::move(work), m_stopping);
}

void TTCPServer::usersChanged()
{
    // Skipped during a stop, when SetActive makes one call of its own after the joins.
    if (!m_onUsersChange || m_stopping.load())
        return;
    runOnMainThread(m_onUsersChange);
}

}
