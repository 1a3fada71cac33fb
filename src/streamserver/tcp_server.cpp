#include "streamserver/tcp_server.h"

#include "base/address_group.h"
#include "streamserver/main_thread_call.h"
#include "streamserver/tcp_connection.h"
#include "streamserver/tcp_log.h"

#include <QObject>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <span>

namespace vistrel {

namespace {

constexpr int kAcceptBackoffMs = 100;

std::string CommandText(int32_t command, int32_t camera)
{
    return std::to_string(command) + "/" + std::to_string(camera);
}

}

// One compressed frame, copied once and shared by every client it goes to.
struct TTCPServer::Frame {
    int32_t command { 0 };
    int32_t camera { 0 };
    int32_t value1 { 0 };
    int32_t value2 { 0 };
    std::vector<uint8_t> data;
    std::array<uint8_t, BitmapInfoHeader::kSize> format {};
};

// One connection's record. Every field is guarded by the user list's lock;
// the addresses and the connection never change after creation.
struct TTCPServer::TTCPUser {
    std::string peerAddress;
    // What the per-address limit counts (see AddressGroup).
    std::string addressGroup;
    std::string localAddress;
    std::shared_ptr<TcpConnection> connection;
    std::thread::id thread;
    std::chrono::steady_clock::time_point connectedAt;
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
    std::shared_ptr<std::atomic<bool>> done;
    std::shared_ptr<TcpConnection> connection;
};

TTCPServer::TTCPServer()
    : m_mainThreadContext(std::make_unique<QObject>())
{
}

TTCPServer::~TTCPServer() { SetActive(false); }

int TTCPServer::SetActive(bool active)
{
    if (active == Active())
        return 0;
    if (!active) {
        m_stopping = true;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(m_stopEvent.get(), &one, sizeof one);
        if (m_acceptThread.joinable())
            m_acceptThread.join();
        m_listener.reset();
        m_stopEvent.reset();
        m_listeningPort = 0;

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

    UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    UniqueFd stopEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!listener.valid() || !stopEvent.valid())
        return -1;
    int on = 1;
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    if (!m_bindAddress.empty() && inet_pton(AF_INET, m_bindAddress.c_str(), &address.sin_addr) != 1)
        return -1;
    if (m_port < 0 || m_port > 65535 || bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listener.get(), SOMAXCONN) != 0)
        return -1;
    socklen_t length = sizeof address;
    if (getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;

    m_listeningPort = ntohs(address.sin_port);
    m_listener = std::move(listener);
    m_stopEvent = std::move(stopEvent);
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return 0;
}

void TTCPServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = { { m_listener.get(), POLLIN, 0 }, { m_stopEvent.get(), POLLIN, 0 } };
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents & POLLIN)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: wait a little instead of spinning on the
            // connection that stays pending, but still hear the stop.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                poll(&fds[1], 1, kAcceptBackoffMs);
            continue;
        }
        reapFinishedWorkers();
        try {
            auto connection = std::make_shared<TcpConnection>(UniqueFd(fd));
            connection->setWriteTimeout(m_writeTimeout);
            auto done = std::make_shared<std::atomic<bool>>(false);
            std::lock_guard lock(m_workersLock);
            std::thread thread([this, connection, done] {
                serveConnection(connection);
                *done = true;
            });
            m_workers.push_back(Worker { std::move(thread), done, connection });
        } catch (...) {
            // No thread for it: the connection closes with its last owner.
        }
    }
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

void TTCPServer::serveConnection(const std::shared_ptr<TcpConnection>& connection)
{
    try {
        UserPtr user = AddUser(connection);
        while (user && !m_stopping.load() && !connection->isClosed()) {
            if (!PrzysWiad(user))
                break;
        }
        connection->close();
        if (user)
            DelUser(user);
    } catch (...) {
        connection->close();
    }
}

TTCPServer::UserPtr TTCPServer::AddUser(const std::shared_ptr<TcpConnection>& connection)
{
    auto user = std::make_shared<TTCPUser>();
    user->peerAddress = connection->peerAddress();
    user->addressGroup = AddressGroup(user->peerAddress);
    user->localAddress = connection->localAddress();
    user->connection = connection;
    user->thread = std::this_thread::get_id();
    user->connectedAt = std::chrono::steady_clock::now();
    bool full = false;
    {
        std::lock_guard lock(m_usersLock);
        int pending = 0;
        int pendingFromAddress = 0;
        for (const auto& other : m_users) {
            if (other->LoggedIn)
                continue;
            ++pending;
            if (other->addressGroup == user->addressGroup)
                ++pendingFromAddress;
        }
        if (pending >= kMaxPending || pendingFromAddress >= kMaxPendingPerAddress) {
            connection->close();
            return nullptr;
        }
        m_users.push_back(user);
        full = m_userCount >= MaxUsers();
    }
    WriteTcpLog(" Serwer AddUser");

    if (full) {
        reply(user, [&] {
            TTCPMessage msg;
            msg.Command = tcp_command::kFailed;
            msg.Camera = 1;
            msg.Value1 = MaxUsers();
            return msg;
        }(), {});
        connection->close();
    } else {
        reply(user, TTCPMessage {}, {});
    }
    return user;
}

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

    const bool loggedIn = isLoggedIn(user);
    const auto deadline = loggedIn ? connection.lastReceived() + m_idleDeadline : user->connectedAt + m_loginDeadline;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        WriteTcpLog((loggedIn ? " Serwer idle - " : " Serwer no login - ") + user->peerAddress);
        return false;
    }
    const auto timeout = std::min(m_readTimeout, left);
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
    std::vector<UserPtr> targets;
    {
        std::lock_guard lock(m_usersLock);
        for (const auto& user : m_users) {
            if (user->LoggedIn && (Msg.ClientIP.empty() || user->peerAddress == Msg.ClientIP))
                targets.push_back(user);
        }
    }

    int result = 0;
    for (const auto& user : targets) {
        Msg.ServerIP = user->localAddress;
        const auto header = Msg.toBytes();
        if (user->thread == std::this_thread::get_id()) {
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
    if (!validCamera(camera))
        return;
    std::lock_guard lock(m_usersLock);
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
    WyswObr(std::nullopt, tcp_command::kImage, size, data, format, motion ? 1 : 0, 0, cameraNumber);
}

bool TTCPServer::runOnMainThread(std::function<void()> work)
{
    return RunOnMainThread(m_mainThreadContext.get(), std::move(work), m_stopping);
}

void TTCPServer::usersChanged()
{
    if (!m_onUsersChange || m_stopping.load())
        return;
    runOnMainThread(m_onUsersChange);
}

}
