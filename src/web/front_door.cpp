#include "web/front_door.h"

#include "base/address_group.h"
#include "base/log.h"

#include <asio.hpp>

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <list>
#include <map>
#include <unordered_map>

namespace vistrel {

namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

constexpr size_t kReadChunk = 4096;
// After a refusal the rest of what the client sent is read and dropped for a
// moment, so closing does not reset the connection before it read the answer.
constexpr std::chrono::milliseconds kRefusalLinger { 200 };
constexpr size_t kRefusalDrainBytes = 64 * 1024;
// Connections lingering like that at once; more are closed at once.
constexpr int kMaxLingering = 256;
// Out of descriptors: accepting again soon rather than spinning on the error.
constexpr std::chrono::milliseconds kAcceptRetry { 100 };
// Descriptors left to the rest of the station (cameras, films, clients).
constexpr int kOtherDescriptors = 1024;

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

std::string IntervalText(std::chrono::milliseconds interval)
{
    if (interval == std::chrono::minutes(1))
        return "minute";
    return std::to_string(interval.count()) + " ms";
}

// Raises the process's descriptor limit towards `wanted`; what may be open now.
int RaiseDescriptorLimit(int wanted)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return kOtherDescriptors;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < static_cast<rlim_t>(wanted)) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(wanted)
                                                          : std::min(limit.rlim_max, static_cast<rlim_t>(wanted));
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 30));
}

// Who a connection's places come from: strangers never take the reserve.
enum Standing { kStranger = 0, kTrusted = 1 };

class DoorConnection final : public ServedRequest {
public:
    using List = std::list<std::shared_ptr<DoorConnection>>;
    enum class State { Handshake, Waiting, Ready, Serving, Lingering, Closed };

    DoorConnection(tcp::socket socket, uint64_t id, std::string address, const FrontDoor::TransportFactory& transport)
        : m_socket(std::move(socket))
        , m_fd(m_socket.native_handle())
        , m_transport(transport(m_fd))
        , m_id(id)
        , m_address(std::move(address))
    {
    }

    ConnectionTransport& transport() override { return *m_transport; }
    int socket() const override { return m_fd; }
    std::string_view head() const override { return std::string_view(m_input).substr(0, m_headLength); }
    uint64_t connection() const override { return m_id; }
    int number() const override { return m_requests; }
    void markLoggedIn() override { m_loggedIn = true; }

    // Fixed from the start.
    tcp::socket m_socket;
    const int m_fd;
    const std::unique_ptr<ConnectionTransport> m_transport;
    const uint64_t m_id;
    const std::string m_address; // its address group

    // Written and read by the loop thread only.
    State m_state { State::Handshake };
    Standing m_standing { kStranger };
    Clock::time_point m_deadline;
    bool m_inWaiting { false };
    List::iterator m_waitingPlace;
    bool m_inReady { false };
    List::iterator m_readyPlace;
    std::unique_ptr<asio::steady_timer> m_lingerTimer;
    size_t m_drained { 0 };

    // The loop thread's while the connection waits, the serving thread's
    // while it is served: posting the task and its end hands them over.
    std::string m_input; // never more than the head limit and a byte, or a head and its bounded body
    size_t m_headLength { 0 };
    int m_requests { 0 };
    bool m_loggedIn { false };
};

using ConnectionPtr = std::shared_ptr<DoorConnection>;

// Connections whose head is whole, waiting for a thread: each address takes
// its turn, so many addresses that keep the threads busy still leave one
// with a single request its next turn. Loop thread only.
class ReadyQueue {
public:
    bool empty() const { return m_turns.empty(); }

    void push(const ConnectionPtr& connection)
    {
        auto [it, added] = m_byAddress.try_emplace(connection->m_address);
        if (added)
            it->second.turn = m_turns.insert(m_turns.end(), connection->m_address);
        connection->m_readyPlace = it->second.connections.insert(it->second.connections.end(), connection);
        connection->m_inReady = true;
    }

    // The oldest connection of the address whose turn it is; that address
    // goes to the back of the line.
    ConnectionPtr next()
    {
        const auto it = m_byAddress.find(m_turns.front());
        ConnectionPtr connection = it->second.connections.front();
        m_turns.splice(m_turns.end(), m_turns, it->second.turn);
        remove(connection);
        return connection;
    }

    void remove(const ConnectionPtr& connection)
    {
        const auto it = m_byAddress.find(connection->m_address);
        it->second.connections.erase(connection->m_readyPlace);
        connection->m_inReady = false;
        if (!it->second.connections.empty())
            return;
        m_turns.erase(it->second.turn);
        m_byAddress.erase(it);
    }

private:
    struct Address {
        DoorConnection::List connections;
        std::list<std::string>::iterator turn;
    };
    std::unordered_map<std::string, Address> m_byAddress;
    std::list<std::string> m_turns; // addresses with ready connections, the next first
};

}

class FrontDoor::Loop {
public:
    Loop(const ConnectionLimits& limits, ConnectionCounters& counters, std::string logSource, Serve serve,
        TransportFactory transport)
        : m_limits(limits)
        , m_counters(counters)
        , m_logSource(std::move(logSource))
        , m_serve(std::move(serve))
        , m_makeTransport(std::move(transport))
        , m_work(asio::make_work_guard(m_io))
        , m_acceptor(m_io)
        , m_sweep(m_io)
        , m_acceptRetry(m_io)
        , m_pool(static_cast<size_t>(std::max(limits.serving, 1) + std::max(limits.reservedServing, 0)))
        , m_waitingPlaces(std::max(limits.waiting, 0))
    {
    }

    ~Loop() { close(); }

    int open(const std::string& host, int port)
    {
        asio::error_code error;
        const auto address = asio::ip::make_address(host, error);
        if (error)
            return -1;
        const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
        // Address reuse for quick restarts, but not port sharing: a second
        // listener on the station's port must fail, not take its viewers.
        m_acceptor.open(endpoint.protocol(), error);
        if (!error)
            m_acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error)
            m_acceptor.bind(endpoint, error);
        if (!error)
            m_acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (error)
            return -1;
        const int bound = m_acceptor.local_endpoint(error).port();
        if (error)
            return -1;
        m_listeningSocket = m_acceptor.native_handle();
        const int serving = std::max(m_limits.serving, 1) + std::max(m_limits.reservedServing, 0);
        const int others = serving + std::max(m_limits.reservedWaiting, 0) + kMaxLingering + kOtherDescriptors;
        const int allowed = RaiseDescriptorLimit(m_waitingPlaces + others);
        // A system that allows fewer descriptors gets fewer waiting places,
        // so the oldest waiting connection makes way before accept fails.
        m_waitingPlaces = std::clamp(allowed - others, std::min(m_waitingPlaces, 16), m_waitingPlaces);
        m_lastReport = Clock::now();
        accept();
        armSweep();
        m_thread = std::thread([this] { m_io.run(); });
        return bound;
    }

    void closeConnections()
    {
        if (m_closing.exchange(true))
            return;
        {
            // Reading stops at once; answers being made still go out.
            std::lock_guard lock(m_openLock);
            for (const auto& [id, sock] : m_open)
                shutdown(sock, SHUT_RD);
        }
        asio::post(m_io, [this] { closeAll(); });
    }

    void close()
    {
        closeConnections();
        // Each serving thread returns soon: its input is cut and its
        // writes get a moment only.
        m_pool.shutdown();
        m_work.reset();
        if (m_thread.joinable())
            m_thread.join();
    }

    const std::atomic<bool>& closing() const { return m_closing; }
    int listeningSocket() const { return m_listeningSocket; }

    void cut(uint64_t connection)
    {
        std::lock_guard lock(m_openLock);
        if (const auto it = m_open.find(connection); it != m_open.end())
            shutdown(it->second, SHUT_RDWR);
    }

    void limitSendBuffer(uint64_t connection, int bytes)
    {
        std::lock_guard lock(m_openLock);
        if (const auto it = m_open.find(connection); it != m_open.end())
            setsockopt(it->second, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }

private:
    // Everything below runs on the loop thread.

    void accept()
    {
        m_acceptor.async_accept([this](const asio::error_code& error, tcp::socket socket) {
            if (m_closing || !m_acceptor.is_open())
                return;
            if (error) {
                m_acceptRetry.expires_after(kAcceptRetry);
                m_acceptRetry.async_wait([this](const asio::error_code& cancelled) {
                    if (!cancelled && !m_closing)
                        accept();
                });
                return;
            }
            admit(std::move(socket));
            accept();
        });
    }

    void admit(tcp::socket socket)
    {
        asio::error_code error;
        const tcp::endpoint remote = socket.remote_endpoint(error);
        if (error)
            return;
        socket.non_blocking(true, error);
        // The library writes a reply's head and body in two sends: with Nagle
        // the body waits for the browser's delayed acknowledgement of the
        // head, a whole frame period for every picture of a kept-alive connection.
        socket.set_option(tcp::no_delay(true), error);
        auto connection = std::make_shared<DoorConnection>(
            std::move(socket), ++m_lastConnection, AddressGroup(remote.address().to_string()), m_makeTransport);
        {
            std::lock_guard lock(m_openLock);
            m_open.emplace(connection->m_id, connection->socket());
        }
        m_connections.emplace(connection->m_id, connection);
        if (++m_perAddress[connection->m_address] > m_limits.perAddress) {
            ++m_counters.refused;
            refuse(connection, 503);
            return;
        }
        connection->m_standing = isTrusted(connection->m_address) ? kTrusted : kStranger;
        startWaiting(connection);
    }

    // Takes a waiting place for the connection, closing the oldest waiting
    // stranger (or, for a trusted one past every place, the oldest trusted)
    // when there is none; false when none can be had.
    bool takeWaitingPlace(Standing standing)
    {
        const size_t strangers = m_waiting[kStranger].size();
        const size_t all = strangers + m_waiting[kTrusted].size();
        const size_t everyPlace = static_cast<size_t>(m_waitingPlaces + std::max(m_limits.reservedWaiting, 0));
        const bool full = standing == kStranger ? strangers >= static_cast<size_t>(m_waitingPlaces) : all >= everyPlace;
        if (!full)
            return true;
        const Standing from = standing == kTrusted && strangers == 0 ? kTrusted : kStranger;
        if (m_waiting[from].empty())
            return false;
        ++m_counters.evicted;
        closeConnection(ConnectionPtr(m_waiting[from].front()));
        return true;
    }

    void startWaiting(const ConnectionPtr& connection)
    {
        if (!takeWaitingPlace(connection->m_standing)) {
            ++m_counters.refused;
            refuse(connection, 503);
            return;
        }
        if (connection->m_state != DoorConnection::State::Handshake)
            connection->m_state = DoorConnection::State::Waiting;
        connection->m_deadline = Clock::now() + m_limits.headDeadline;
        auto& list = m_waiting[connection->m_standing];
        connection->m_waitingPlace = list.insert(list.end(), connection);
        connection->m_inWaiting = true;
        ++m_counters.waiting;
        advance(connection);
    }

    // Takes the connection as far as it can go without waiting: through its
    // transport's set-up, then reading until a whole head is there.
    void advance(const ConnectionPtr& connection)
    {
        char chunk[kReadChunk];
        for (;;) {
            if (connection->m_state == DoorConnection::State::Handshake) {
                const TransportResult step = connection->m_transport->handshake();
                if (step.kind != TransportResult::Kind::Done) {
                    awaitOrClose(connection, step);
                    return;
                }
                connection->m_state = DoorConnection::State::Waiting;
            }
            const std::string_view bytes(connection->m_input);
            size_t room = 0;
            if (const size_t length = RequestHeadLength(bytes)) {
                if (const int refusal = CheckRequestHead(bytes.substr(0, length), m_limits.head)) {
                    refuse(connection, refusal);
                    return;
                }
                // A body (a PUT's, bounded by the check) is read whole here,
                // on the head's deadline, before a thread is given to it.
                const size_t total = length + RequestBodyLength(bytes.substr(0, length));
                if (bytes.size() >= total) {
                    connection->m_headLength = total;
                    becomeReady(connection);
                    return;
                }
                room = std::min(kReadChunk, total - bytes.size());
            } else {
                if (const int refusal = CheckPartialHead(bytes, m_limits.head)) {
                    refuse(connection, refusal);
                    return;
                }
                // Never more than one byte past the limit, whatever the client sends.
                room = std::min(kReadChunk, m_limits.head.maxHeadBytes + 1 - std::min(bytes.size(), m_limits.head.maxHeadBytes));
            }
            const TransportResult got = connection->m_transport->receive(chunk, room);
            if (got.kind != TransportResult::Kind::Done) {
                awaitOrClose(connection, got);
                return;
            }
            connection->m_input.append(chunk, got.bytes);
        }
    }

    void awaitOrClose(const ConnectionPtr& connection, const TransportResult& result)
    {
        using Kind = TransportResult::Kind;
        if (result.kind != Kind::WantRead && result.kind != Kind::WantWrite) {
            closeConnection(connection);
            return;
        }
        const auto direction = result.kind == Kind::WantRead ? tcp::socket::wait_read : tcp::socket::wait_write;
        connection->m_socket.async_wait(direction, [this, connection](const asio::error_code& error) {
            // A wait can outlive the waiting: refused meanwhile, the
            // connection lingers on a wait of its own.
            const auto state = connection->m_state;
            if (!error && (state == DoorConnection::State::Handshake || state == DoorConnection::State::Waiting))
                advance(connection);
        });
    }

    void becomeReady(const ConnectionPtr& connection)
    {
        connection->m_state = DoorConnection::State::Ready;
        m_ready[connection->m_standing].push(connection);
        dispatch();
    }

    bool mayServe(Standing standing) const
    {
        const int all = m_serving[kStranger] + m_serving[kTrusted];
        const bool withinAll = all < std::max(m_limits.serving, 1) + std::max(m_limits.reservedServing, 0);
        return withinAll && (standing == kTrusted || m_serving[kStranger] < std::max(m_limits.serving, 1));
    }

    // Hands ready connections to threads while there are places, the
    // trusted first.
    void dispatch()
    {
        while (!m_closing) {
            Standing standing = kTrusted;
            if (m_ready[kTrusted].empty() || !mayServe(kTrusted))
                standing = kStranger;
            if (m_ready[standing].empty() || !mayServe(standing))
                return;
            const ConnectionPtr connection = m_ready[standing].next();
            leaveLists(connection);
            connection->m_state = DoorConnection::State::Serving;
            ++connection->m_requests;
            ++m_serving[standing];
            ++m_counters.serving;
            m_pool.enqueue([this, connection, standing] {
                bool keep = false;
                try {
                    keep = m_serve(*connection);
                } catch (...) {
                    keep = false;
                }
                asio::post(m_io, [this, connection, standing, keep] { served(connection, standing, keep); });
            });
        }
    }

    void served(const ConnectionPtr& connection, Standing standing, bool keep)
    {
        --m_serving[standing];
        --m_counters.serving;
        if (connection->m_loggedIn) {
            connection->m_loggedIn = false;
            trust(connection->m_address);
        }
        if (m_closing) {
            closeConnection(connection);
            return;
        }
        if (!keep || connection->m_requests >= m_limits.requestsPerConnection) {
            connection->m_state = DoorConnection::State::Waiting;
            linger(connection);
        } else {
            // A pipelined next request stays.
            connection->m_input.erase(0, connection->m_headLength);
            connection->m_headLength = 0;
            connection->m_state = DoorConnection::State::Waiting;
            connection->m_standing = isTrusted(connection->m_address) ? kTrusted : kStranger;
            startWaiting(connection);
        }
        dispatch();
    }

    void refuse(const ConnectionPtr& connection, int status)
    {
        const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status)
            + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        // One try: a client that does not take a few bytes gets nothing, and
        // nor does one whose transport cannot be set up at once.
        if (connection->m_state == DoorConnection::State::Handshake
            && connection->m_transport->handshake().kind == TransportResult::Kind::Done)
            connection->m_state = DoorConnection::State::Waiting;
        if (connection->m_state != DoorConnection::State::Handshake)
            connection->m_transport->send(answer.data(), answer.size());
        linger(connection);
    }

    // Ends sending, then drops what the client still sends for a moment
    // before closing, so the answer is read rather than reset.
    void linger(const ConnectionPtr& connection)
    {
        leaveLists(connection);
        if (m_lingering >= kMaxLingering) {
            closeConnection(connection);
            return;
        }
        connection->m_state = DoorConnection::State::Lingering;
        ++m_lingering;
        connection->m_transport->endSending();
        connection->m_lingerTimer = std::make_unique<asio::steady_timer>(m_io, kRefusalLinger);
        connection->m_lingerTimer->async_wait([this, connection](const asio::error_code& error) {
            if (!error)
                closeConnection(connection);
        });
        drain(connection);
    }

    void drain(const ConnectionPtr& connection)
    {
        char chunk[kReadChunk];
        for (;;) {
            const TransportResult got = connection->m_transport->receive(chunk, sizeof chunk);
            if (got.kind == TransportResult::Kind::Done && (connection->m_drained += got.bytes) < kRefusalDrainBytes)
                continue;
            if (got.kind != TransportResult::Kind::WantRead && got.kind != TransportResult::Kind::WantWrite) {
                closeConnection(connection);
                return;
            }
            const auto direction
                = got.kind == TransportResult::Kind::WantRead ? tcp::socket::wait_read : tcp::socket::wait_write;
            connection->m_socket.async_wait(direction, [this, connection](const asio::error_code& error) {
                if (!error && connection->m_state == DoorConnection::State::Lingering)
                    drain(connection);
            });
            return;
        }
    }

    void leaveLists(const ConnectionPtr& connection)
    {
        if (connection->m_inWaiting) {
            m_waiting[connection->m_standing].erase(connection->m_waitingPlace);
            connection->m_inWaiting = false;
            --m_counters.waiting;
        }
        if (connection->m_inReady)
            m_ready[connection->m_standing].remove(connection);
    }

    void closeConnection(const ConnectionPtr& connection)
    {
        if (connection->m_state == DoorConnection::State::Closed)
            return;
        leaveLists(connection);
        if (connection->m_state == DoorConnection::State::Lingering) {
            --m_lingering;
            connection->m_lingerTimer->cancel();
        }
        connection->m_state = DoorConnection::State::Closed;
        {
            // Out of the register before the descriptor can be reused.
            std::lock_guard lock(m_openLock);
            m_open.erase(connection->m_id);
        }
        asio::error_code ignored;
        connection->m_socket.close(ignored);
        m_connections.erase(connection->m_id);
        if (const auto it = m_perAddress.find(connection->m_address); it != m_perAddress.end() && --it->second <= 0)
            m_perAddress.erase(it);
    }

    void closeAll()
    {
        asio::error_code ignored;
        m_acceptor.close(ignored);
        m_sweep.cancel();
        m_acceptRetry.cancel();
        std::vector<ConnectionPtr> all;
        for (const auto& [id, connection] : m_connections)
            if (connection->m_state != DoorConnection::State::Serving)
                all.push_back(connection);
        for (const auto& connection : all)
            closeConnection(connection);
    }

    void armSweep()
    {
        const auto tick = std::clamp<std::chrono::milliseconds>(
            m_limits.headDeadline / 8, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
        m_sweep.expires_after(tick);
        m_sweep.async_wait([this](const asio::error_code& error) {
            if (error || m_closing)
                return;
            sweep();
            armSweep();
        });
    }

    // Every waiting list is in the order of its deadlines.
    void sweep()
    {
        const auto now = Clock::now();
        for (auto& list : m_waiting)
            while (!list.empty() && list.front()->m_deadline <= now)
                expire(ConnectionPtr(list.front()));
        report(now);
    }

    void expire(const ConnectionPtr& connection)
    {
        const bool quiet = connection->m_input.empty() && connection->m_state != DoorConnection::State::Ready;
        // A kept-alive connection that says nothing more ends as it should.
        if (!quiet || connection->m_requests == 0)
            ++m_counters.timedOut;
        if (quiet)
            closeConnection(connection);
        else
            refuse(connection, connection->m_state == DoorConnection::State::Ready ? 503 : 408);
    }

    // One line an interval while connections are turned away.
    void report(Clock::time_point now)
    {
        if (now - m_lastReport < m_limits.reportInterval)
            return;
        m_lastReport = now;
        const std::array<uint64_t, 3> counts { m_counters.evicted, m_counters.refused, m_counters.timedOut };
        const std::array<uint64_t, 3> last = m_reported;
        m_reported = counts;
        if (counts == last)
            return;
        WriteLogNow(m_logSource + " Connections turned away in the last " + IntervalText(m_limits.reportInterval) + ": " + std::to_string(counts[0] - last[0])
            + " oldest waiting closed for newcomers, " + std::to_string(counts[1] - last[1])
            + " refused (address over its limit or no thread), " + std::to_string(counts[2] - last[2])
            + " timed out before a whole request; " + std::to_string(m_counters.waiting) + " waiting, "
            + std::to_string(m_counters.serving) + " served now");
    }

    bool isTrusted(const std::string& address)
    {
        const auto it = m_trusted.find(address);
        if (it == m_trusted.end())
            return false;
        if (Clock::now() - it->second <= m_limits.trustFor)
            return true;
        m_trusted.erase(it);
        return false;
    }

    void trust(const std::string& address)
    {
        if (m_limits.trustedAddresses <= 0)
            return;
        m_trusted[address] = Clock::now();
        if (m_trusted.size() <= static_cast<size_t>(m_limits.trustedAddresses))
            return;
        const auto longestAgo = std::min_element(m_trusted.begin(), m_trusted.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
        m_trusted.erase(longestAgo);
    }

    const ConnectionLimits m_limits;
    ConnectionCounters& m_counters;
    const std::string m_logSource;
    const Serve m_serve;
    const TransportFactory m_makeTransport;

    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    // Loop thread only, from here to m_reported.
    tcp::acceptor m_acceptor;
    asio::steady_timer m_sweep;
    asio::steady_timer m_acceptRetry;
    std::unordered_map<uint64_t, ConnectionPtr> m_connections; // every open one
    std::array<DoorConnection::List, 2> m_waiting;             // by standing, oldest first
    std::array<ReadyQueue, 2> m_ready;                         // by standing
    std::array<int, 2> m_serving { 0, 0 };
    std::unordered_map<std::string, int> m_perAddress;         // open connections per address group
    std::map<std::string, Clock::time_point> m_trusted;        // address group: its last login
    int m_lingering { 0 };
    uint64_t m_lastConnection { 0 };
    Clock::time_point m_lastReport;
    std::array<uint64_t, 3> m_reported { 0, 0, 0 };

    // The descriptors of open connections, for cutting them from any
    // thread. Written by the loop thread, read by anyone, under m_openLock.
    std::mutex m_openLock;
    std::unordered_map<uint64_t, int> m_open;
    // Set once by closeConnections() on any thread; read everywhere.
    std::atomic<bool> m_closing { false };

    ElasticThreadPool m_pool;
    // Set by open() before the loop starts, then read by the loop only.
    int m_waitingPlaces;
    int m_listeningSocket { -1 };
    std::thread m_thread;
};

FrontDoor::FrontDoor(const ConnectionLimits& limits, ConnectionCounters& counters, std::string logSource, Serve serve,
    TransportFactory transport)
    : m_loop(std::make_unique<Loop>(limits, counters, std::move(logSource), std::move(serve), std::move(transport)))
{
}

FrontDoor::~FrontDoor() = default;

int FrontDoor::open(const std::string& host, int port) { return m_loop->open(host, port); }
void FrontDoor::closeConnections() { m_loop->closeConnections(); }
void FrontDoor::close() { m_loop->close(); }
const std::atomic<bool>& FrontDoor::closing() const { return m_loop->closing(); }
int FrontDoor::listeningSocket() const { return m_loop->listeningSocket(); }
void FrontDoor::cut(uint64_t connection) { m_loop->cut(connection); }
void FrontDoor::limitSendBuffer(uint64_t connection, int bytes) { m_loop->limitSendBuffer(connection, bytes); }

ElasticThreadPool::ElasticThreadPool(size_t maxThreads, std::chrono::milliseconds idleLife)
    : m_maxThreads(std::max<size_t>(maxThreads, 1))
    , m_idleLife(idleLife)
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
    joinRetired();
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
        m_retired.clear();
    }
    m_wake.notify_all();
    for (auto& thread : threads)
        thread.join();
}

size_t ElasticThreadPool::threadCount()
{
    std::lock_guard lock(m_lock);
    joinRetired();
    return m_threads.size();
}

void ElasticThreadPool::joinRetired()
{
    // A retired thread put its name here holding the lock and only ends after.
    for (const std::thread::id id : m_retired) {
        const auto it = std::find_if(m_threads.begin(), m_threads.end(), [id](const auto& t) { return t.get_id() == id; });
        if (it == m_threads.end())
            continue;
        it->join();
        m_threads.erase(it);
    }
    m_retired.clear();
}

void ElasticThreadPool::work()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        ++m_idle;
        const bool woken = m_wake.wait_for(lock, m_idleLife, [this] { return m_shutdown || !m_tasks.empty(); });
        --m_idle;
        // A thread a burst needed and nothing since goes; the next burst makes it again.
        if (!woken) {
            m_retired.push_back(std::this_thread::get_id());
            return;
        }
        // Tasks still queued at shutdown run too.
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
