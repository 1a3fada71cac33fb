#include "web/guarded_server.h"

#include "base/address_group.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vistrel {

namespace {

constexpr std::chrono::milliseconds kWriteTimeout { 5000 };
constexpr std::chrono::milliseconds kClosingWriteGrace { 100 };
// After a refusal the rest of what the client sent is read and dropped for a
// moment, so closing does not reset the connection before it read the answer.
constexpr std::chrono::milliseconds kRefusalLinger { 200 };
constexpr size_t kRefusalDrainBytes = 64 * 1024;
constexpr size_t kReadChunk = 4096;

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
}

bool WaitFor(int sock, short events, int timeoutMs)
{
    pollfd fd { sock, events, 0 };
    for (;;) {
        const int ready = poll(&fd, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

void AddressOf(int sock, bool peer, std::string& ip, int& port)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? getpeername(sock, raw, &length) : getsockname(sock, raw, &length)) != 0)
        return;
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (getnameinfo(raw, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(service);
}

const char* ReasonPhrase(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

void SendRefusal(int sock, int status, int flags)
{
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status)
        + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    [[maybe_unused]] ssize_t sent = send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | flags);
}

void RefuseAndLinger(int sock, int status)
{
    if (!WaitFor(sock, POLLOUT, static_cast<int>(kRefusalLinger.count())))
        return;
    SendRefusal(sock, status, MSG_DONTWAIT);
    shutdown(sock, SHUT_WR);
    const auto deadline = Clock::now() + kRefusalLinger;
    size_t drained = 0;
    char sink[kReadChunk];
    while (drained < kRefusalDrainBytes && WaitFor(sock, POLLIN, MillisecondsLeft(deadline))) {
        const ssize_t got = recv(sock, sink, sizeof sink, MSG_DONTWAIT);
        if (got <= 0)
            return;
        drained += static_cast<size_t>(got);
    }
}

// One connection's input as cpp-httplib sees it: the head of the current
// request only, read by us within the limits before the parser starts.
class HeadStream : public httplib::Stream {
public:
    static constexpr int kClosed = -1;

    HeadStream(int sock, const ConnectionLimits& limits, const std::atomic<bool>& closing)
        : m_sock(sock)
        , m_limits(limits)
        , m_closing(closing)
    {
    }

    // 0 once a whole acceptable head is buffered; the refusal status for a
    // head over the limits or late; kClosed when the client left or stayed
    // silent between requests.
    int awaitHead()
    {
        const auto deadline = Clock::now() + m_limits.headDeadline;
        for (;;) {
            const std::string_view bytes(m_input);
            if (const size_t length = RequestHeadLength(bytes)) {
                if (const int refusal = CheckRequestHead(bytes.substr(0, length), m_limits.head))
                    return refusal;
                // A body (a PUT's, bounded by the check) is read whole, on
                // the head's deadline, before the parser starts.
                const size_t total = length + RequestBodyLength(bytes.substr(0, length));
                if (const int late = awaitBytes(total, deadline))
                    return late;
                m_headLength = total;
                m_position = 0;
                return 0;
            }
            if (const int refusal = CheckPartialHead(bytes, m_limits.head))
                return refusal;
            if (!WaitFor(m_sock, POLLIN, MillisecondsLeft(deadline)))
                return m_input.empty() ? kClosed : 408;
            // Never more than one byte past the limit, whatever the client sends.
            const size_t room = std::min(kReadChunk, m_limits.head.maxHeadBytes + 1 - m_input.size());
            char chunk[kReadChunk];
            const ssize_t got = recv(m_sock, chunk, room, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                return kClosed;
            m_input.append(chunk, static_cast<size_t>(got));
        }
    }

    // 0 once total bytes are buffered; 408 when the deadline passes first,
    // kClosed when the client leaves.
    int awaitBytes(size_t total, Clock::time_point deadline)
    {
        while (m_input.size() < total) {
            if (!WaitFor(m_sock, POLLIN, MillisecondsLeft(deadline)))
                return 408;
            char chunk[kReadChunk];
            const ssize_t got = recv(m_sock, chunk, std::min(kReadChunk, total - m_input.size()), MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                return kClosed;
            m_input.append(chunk, static_cast<size_t>(got));
        }
        return 0;
    }

    // Forgets the head that was served; a pipelined next request stays.
    void dropHead()
    {
        m_input.erase(0, m_headLength);
        m_headLength = 0;
        m_position = 0;
    }

    bool is_readable() const override { return m_position < m_headLength; }
    bool is_writable() const override
    {
        const auto deadline = Clock::now() + kWriteTimeout;
        for (;;) {
            // A stopping server gives a client that does not read a moment only.
            if (m_closing.load())
                return WaitFor(m_sock, POLLOUT, static_cast<int>(kClosingWriteGrace.count()));
            const int left = MillisecondsLeft(deadline);
            if (left == 0)
                return false;
            if (WaitFor(m_sock, POLLOUT, std::min(left, static_cast<int>(kClosingWriteGrace.count()))))
                return true;
        }
    }

    ssize_t read(char* ptr, size_t size) override
    {
        // Nothing beyond the checked head ever reaches the parser.
        const size_t count = std::min(size, m_headLength - m_position);
        std::memcpy(ptr, m_input.data() + m_position, count);
        m_position += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        // Never a blocking send: one that does not fit would wait for the
        // client however long it takes none of our bytes.
        for (;;) {
            if (!is_writable())
                return -1;
            const ssize_t sent = send(m_sock, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            return sent;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { AddressOf(m_sock, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { AddressOf(m_sock, false, ip, port); }
    socket_t socket() const override { return m_sock; }

private:
    const int m_sock;
    const ConnectionLimits& m_limits;
    const std::atomic<bool>& m_closing;
    std::string m_input;
    size_t m_headLength { 0 };
    size_t m_position { 0 };
};

}

class GuardedServer::Admission {
public:
    Admission(GuardedServer& server, int sock, std::string address)
        : m_server(server)
        , m_address(std::move(address))
        , m_connection(server.admit(sock, m_address))
    {
        if (m_connection)
            t_current = { &server, m_connection };
    }
    ~Admission()
    {
        if (!m_connection)
            return;
        t_current = {};
        m_server.release(m_connection, m_address);
    }
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;
    bool admitted() const { return m_connection != 0; }

    struct Current {
        GuardedServer* server { nullptr };
        uint64_t connection { 0 };
    };
    // The connection this thread serves.
    static thread_local Current t_current;

private:
    GuardedServer& m_server;
    const std::string m_address;
    const uint64_t m_connection;
};

thread_local GuardedServer::Admission::Current GuardedServer::Admission::t_current;

GuardedServer::GuardedServer(ConnectionLimits limits)
    : m_limits(limits)
{
    // A few threads beyond the limit answer the connections refused meanwhile.
    const size_t threads = static_cast<size_t>(std::max(m_limits.total, 1)) + 8;
    new_task_queue = [threads] { return new ElasticThreadPool(threads); };
    set_payload_max_length(m_limits.head.maxPutBody);
    set_keep_alive_max_count(static_cast<size_t>(std::max(m_limits.requestsPerConnection, 1)));
}

GuardedServer::~GuardedServer() { closeConnections(); }

bool GuardedServer::widenListenBacklog()
{
    // listen() on a listening socket only changes its backlog.
    return ::listen(svr_sock_, SOMAXCONN) == 0;
}

bool GuardedServer::process_and_close_socket(socket_t sock)
{
    UniqueFd owned(sock);
    std::string address;
    int port = 0;
    AddressOf(sock, true, address, port);
    Admission admission(*this, sock, AddressGroup(address));
    if (!admission.admitted()) {
        SendRefusal(sock, 503, MSG_DONTWAIT);
        return false;
    }
    HeadStream stream(sock, m_limits, m_closing);
    const int requests = std::max(m_limits.requestsPerConnection, 1);
    for (int served = 0; served < requests; ++served) {
        const int status = stream.awaitHead();
        if (status == HeadStream::kClosed)
            break;
        if (status != 0) {
            RefuseAndLinger(sock, status);
            break;
        }
        const bool last = served + 1 == requests;
        bool connectionClosed = false;
        const bool ok = process_request(stream, last, connectionClosed, nullptr);
        stream.dropHead();
        if (!ok || connectionClosed || last)
            break;
    }
    shutdown(sock, SHUT_RDWR);
    return true;
}

uint64_t GuardedServer::admit(int sock, const std::string& address)
{
    std::lock_guard lock(m_lock);
    int& fromAddress = m_perAddress[address];
    if (m_closing || m_total >= m_limits.total || fromAddress >= m_limits.perAddress) {
        if (fromAddress == 0)
            m_perAddress.erase(address);
        return 0;
    }
    const int duplicate = fcntl(sock, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) {
        if (fromAddress == 0)
            m_perAddress.erase(address);
        return 0;
    }
    const uint64_t connection = ++m_lastConnection;
    m_open.emplace(connection, duplicate);
    ++fromAddress;
    ++m_total;
    return connection;
}

void GuardedServer::release(uint64_t connection, const std::string& address)
{
    std::lock_guard lock(m_lock);
    if (const auto it = m_open.find(connection); it != m_open.end()) {
        ::close(it->second);
        m_open.erase(it);
    }
    if (const auto it = m_perAddress.find(address); it != m_perAddress.end() && --it->second <= 0)
        m_perAddress.erase(it);
    --m_total;
}

void GuardedServer::cut(uint64_t connection)
{
    std::lock_guard lock(m_lock);
    if (const auto it = m_open.find(connection); it != m_open.end())
        shutdown(it->second, SHUT_RDWR);
}

std::function<void()> GuardedServer::cutOfCurrentConnection()
{
    const Admission::Current current = Admission::t_current;
    if (!current.server)
        return {};
    return [current] { current.server->cut(current.connection); };
}

void GuardedServer::limitSendBuffer(uint64_t connection, int bytes)
{
    std::lock_guard lock(m_lock);
    if (const auto it = m_open.find(connection); it != m_open.end())
        setsockopt(it->second, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void GuardedServer::limitSendBufferOfCurrentConnection(int bytes)
{
    const Admission::Current current = Admission::t_current;
    if (current.server)
        current.server->limitSendBuffer(current.connection, bytes);
}

void GuardedServer::closeConnections()
{
    std::lock_guard lock(m_lock);
    m_closing = true;
    // Reading stops at once; answers being made still go out (see is_writable).
    for (const auto& [sock, duplicate] : m_open)
        shutdown(duplicate, SHUT_RD);
}

ElasticThreadPool::ElasticThreadPool(size_t maxThreads)
    : m_maxThreads(std::max<size_t>(maxThreads, 1))
{
}

ElasticThreadPool::~ElasticThreadPool() { shutdown(); }

void ElasticThreadPool::enqueue(std::function<void()> task)
{
    std::unique_lock lock(m_lock);
    if (m_shutdown) {
        lock.unlock();
        task();
        return;
    }
    m_tasks.push_back(std::move(task));
    if (m_tasks.size() > m_idle && m_threads.size() < m_maxThreads) {
        try {
            m_threads.emplace_back([this] { work(); });
        } catch (...) {
            // No new thread: the task waits for one of the others.
        }
    }
    m_wake.notify_one();
}

void ElasticThreadPool::shutdown()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_lock);
        m_shutdown = true;
        threads.swap(m_threads);
    }
    m_wake.notify_all();
    for (auto& thread : threads)
        thread.join();
}

void ElasticThreadPool::work()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_shutdown || !m_tasks.empty(); });
        --m_idle;
        // Tasks still queued at shutdown run too: each one closes its socket.
        if (m_tasks.empty())
            return;
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

}
