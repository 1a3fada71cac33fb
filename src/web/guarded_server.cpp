#include "web/guarded_server.h"

#include "web/tls_transport.h"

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

using Clock = std::chrono::steady_clock;

// A deadline already past gives 0, not a negative number, which poll would take as waiting without
// end.
int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
}

// True also when poll reports an error or hang-up; the recv or send that follows then meets it.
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

// One request as cpp-httplib sees it: its head, read and checked by the
// front door before the parser starts, and the connection to answer on.
class HeadStream : public httplib::Stream {
public:
    HeadStream(ServedRequest& request, const std::atomic<bool>& closing)
        : m_request(request)
        , m_head(request.head())
        , m_closing(closing)
    {
    }

    bool is_readable() const override { return m_position < m_head.size(); }
    bool is_writable() const override { return awaitSocket(POLLOUT); }

    ssize_t read(char* ptr, size_t size) override
    {
        // Nothing beyond the checked head ever reaches the parser.
        const size_t count = std::min(size, m_head.size() - m_position);
        std::memcpy(ptr, m_head.data() + m_position, count);
        m_position += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        // Never a blocking send: one that does not fit would wait for the
        // client however long it takes none of our bytes.
        for (;;) {
            const TransportResult sent = m_request.transport().send(ptr, size);
            switch (sent.kind) {
            case TransportResult::Kind::Done:
                return static_cast<ssize_t>(sent.bytes);
            case TransportResult::Kind::WantWrite:
                if (!awaitSocket(POLLOUT))
                    return -1;
                break;
            case TransportResult::Kind::WantRead:
                if (!awaitSocket(POLLIN))
                    return -1;
                break;
            case TransportResult::Kind::Closed:
            case TransportResult::Kind::Failed:
                return -1;
            }
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        AddressOf(m_request.socket(), true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        AddressOf(m_request.socket(), false, ip, port);
    }
    socket_t socket() const override { return m_request.socket(); }

private:
    // Waits for the socket within the write deadline; a stopping server
    // gives a client that does not read a moment only.
    bool awaitSocket(short events) const
    {
        const auto deadline = Clock::now() + kWriteTimeout;
        for (;;) {
            if (m_closing.load())
                return WaitFor(m_request.socket(), events, static_cast<int>(kClosingWriteGrace.count()));
            const int left = MillisecondsLeft(deadline);
            if (left == 0)
                return false;
            if (WaitFor(m_request.socket(), events, std::min(left, static_cast<int>(kClosingWriteGrace.count()))))
                return true;
        }
    }

    ServedRequest& m_request;
    const std::string_view m_head;
    const std::atomic<bool>& m_closing;
    size_t m_position { 0 };
};

struct CurrentRequest {
    FrontDoor* door { nullptr };
    ServedRequest* request { nullptr };
    bool secure { false };
};
// The request this thread serves; set and cleared by serve() on the same thread.
thread_local CurrentRequest t_current;

struct CurrentRequestScope {
    CurrentRequestScope(FrontDoor& door, ServedRequest& request, bool secure) { t_current = { &door, &request, secure }; }
    ~CurrentRequestScope() { t_current = {}; }
};

}

GuardedServer::GuardedServer(const ConnectionLimits& limits, ConnectionCounters& counters, std::string logSource)
    : m_limits(limits)
    , m_counters(counters)
    , m_logSource(std::move(logSource))
    , m_door(limits, counters, m_logSource, [this](ServedRequest& request) { return serve(m_door, request, false); })
{
    // Only a PUT carries a body, read whole by the front door within its bound.
    set_payload_max_length(m_limits.head.maxPutBody);
}

GuardedServer::~GuardedServer() { close(); }

int GuardedServer::open(const std::string& host, int port)
{
    const int bound = m_door.open(host, port);
    // The library takes an invalid listening socket for a server shutting
    // down, and ends every response body it streams.
    if (bound > 0 && svr_sock_ == INVALID_SOCKET)
        svr_sock_ = m_door.listeningSocket();
    return bound;
}

int GuardedServer::openTls(const std::string& host, int port, SslContextPtr context)
{
    if (m_tlsDoor || !context)
        return -1;
    m_tlsContext = std::move(context);
    SSL_CTX* raw = m_tlsContext.get();
    m_tlsDoor = std::make_unique<FrontDoor>(
        m_limits, m_counters, m_logSource + "S",
        [this](ServedRequest& request) { return serve(*m_tlsDoor, request, true); },
        [raw](int socket) { return MakeTlsTransport(raw, socket); });
    const int bound = m_tlsDoor->open(host, port);
    if (bound > 0 && svr_sock_ == INVALID_SOCKET)
        svr_sock_ = m_tlsDoor->listeningSocket();
    return bound;
}

void GuardedServer::closeConnections()
{
    svr_sock_ = INVALID_SOCKET;
    m_door.closeConnections();
    if (m_tlsDoor)
        m_tlsDoor->closeConnections();
}

void GuardedServer::close()
{
    closeConnections();
    m_door.close();
    if (m_tlsDoor)
        m_tlsDoor->close();
}

bool GuardedServer::serve(FrontDoor& door, ServedRequest& request, bool secure)
{
    const CurrentRequestScope current(door, request, secure);
    HeadStream stream(request, door.closing());
    const bool last = request.number() >= std::max(m_limits.requestsPerConnection, 1);
    bool connectionClosed = false;
    const bool ok = process_request(stream, last, connectionClosed, nullptr);
    return ok && !connectionClosed && !last;
}

std::function<void()> GuardedServer::cutOfCurrentConnection()
{
    const CurrentRequest current = t_current;
    if (!current.door)
        return {};
    return [door = current.door, connection = current.request->connection()] { door->cut(connection); };
}

void GuardedServer::limitSendBufferOfCurrentConnection(int bytes)
{
    const CurrentRequest current = t_current;
    if (current.door)
        current.door->limitSendBuffer(current.request->connection(), bytes);
}

bool GuardedServer::currentRequestIsSecure() { return t_current.secure; }

bool GuardedServer::currentClientHasGone()
{
    if (!t_current.request)
        return false;
    pollfd fd { t_current.request->socket(), POLLRDHUP, 0 };
    return poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void GuardedServer::currentClientLoggedIn()
{
    if (t_current.request)
        t_current.request->markLoggedIn();
}

}
