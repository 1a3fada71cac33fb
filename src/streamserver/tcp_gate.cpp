#include "streamserver/tcp_gate.h"

#include "base/address_group.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "streamserver/tcp_connection.h"
#include "streamserver/tcp_log.h"
#include "streamserver/tcp_server.h"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace vistrel {

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// A login is a user name and a password; a waiting connection keeps no more
// of any payload than this. Longer ones are read and dropped, and a login
// that long is refused as a wrong one.
constexpr size_t kKeptPayload = 1024;
constexpr size_t kDiscardChunk = 16 * 1024;
constexpr size_t kBridgeChunk = 16 * 1024;
// Enough for the few addresses an owner logs in from.
constexpr size_t kKnownAddresses = 64;
constexpr auto kAcceptBackoff = 100ms;
constexpr auto kFloodLogInterval = 1min;
constexpr uint64_t kFloodTimeOuts = 4;
// A refusal for an address that must wait is itself held back this long at
// most (the login deadline ends the connection before long), so a guesser
// cannot spin on refusals.
constexpr auto kThrottledAnswerDelay = 1000ms;

constexpr int kKeepIdleSeconds = 15;
constexpr int kKeepIntervalSeconds = 5;
constexpr int kKeepCount = 3;
constexpr unsigned kUnackedLimitMs = (kKeepIdleSeconds + kKeepIntervalSeconds * kKeepCount) * 1000;

// An IPv4 client on the dual-stack socket is named as IPv4, as it always was.
std::string AddressText(const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

}

void TuneStreamSocket(int fd)
{
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnackedLimitMs, sizeof kUnackedLimitMs);
}

class GateSession;

class TcpGate::Impl {
public:
    Impl(Settings settings, Hooks hooks);
    ~Impl();

    bool listen(std::string* error);
    void run();
    void stop();

    // Everything below belongs to the loop thread.
    void admit(tcp::socket socket, bool tls);
    void checkLater(const std::shared_ptr<GateSession>& session, TTCPMessage msg, std::vector<uint8_t> payload);
    // The connection gave up its place (it logged in, or is closed).
    void forget(uint64_t id, bool tls);
    // The loop holds nothing of the connection any more.
    void drop(uint64_t id) { m_sessions.erase(id); }
    void noteLogin(const std::string& group);
    enum class Turned { MadeWay, TimedOut };
    // A waiting connection that had to go; many of them are a flood.
    void noteTurned(Turned how);
    std::chrono::milliseconds loginWait(const std::string& address) const
    {
        return m_hooks.loginWait ? m_hooks.loginWait(address) : std::chrono::milliseconds {};
    }

    asio::io_context& io() { return m_io; }
    asio::ssl::context* tls() { return m_tls ? &*m_tls : nullptr; }
    const Settings& settings() const { return m_settings; }
    const Hooks& hooks() const { return m_hooks; }
    std::vector<uint8_t>& discardBuffer() { return m_discard; }

    std::atomic<int> m_port { 0 };
    std::atomic<int> m_tlsPort { 0 };

private:
    struct Listener {
        explicit Listener(asio::io_context& io, bool isTls)
            : acceptor(io)
            , backoff(io)
            , tls(isTls)
        {
        }
        tcp::acceptor acceptor;
        asio::steady_timer backoff;
        bool tls;
    };

    struct Job {
        std::shared_ptr<GateSession> session;
        TTCPMessage msg;
        std::vector<uint8_t> payload;
    };

    bool openPort(int port, bool tls, int& opened, std::string* error);
    void accept(Listener& listener);
    void closeAll();
    void logFlood();
    bool isFlood() const;
    void updatePending();
    void checkerLoop();
    bool isKnown(const std::string& group) const;

    // Fixed once made; read by the loop and the checker.
    const Settings m_settings;
    const Hooks m_hooks;
    asio::io_context m_io { 1 };
    std::optional<asio::ssl::context> m_tls;
    // From here to m_loop: the loop thread only (and the stopping thread
    // after the loop has ended).
    std::vector<std::unique_ptr<Listener>> m_listeners;
    PendingPlaces m_plainPlaces;
    PendingPlaces m_tlsPlaces;
    // Every connection the loop holds, waiting or bridged, by id.
    std::unordered_map<uint64_t, std::shared_ptr<GateSession>> m_sessions;
    // Address groups that logged in, the newest first.
    std::shared_ptr<std::list<std::string>> m_known;
    uint64_t m_nextId { 0 };
    std::vector<uint8_t> m_discard;
    asio::steady_timer m_floodTimer { m_io };
    bool m_floodTimerArmed { false };
    std::optional<std::chrono::steady_clock::time_point> m_lastFloodLine;
    // Counted since the last flood line, or over the last quiet minute.
    std::chrono::steady_clock::time_point m_floodWindowStart {};
    uint64_t m_madeWayInWindow { 0 };
    uint64_t m_timedOutInWindow { 0 };
    std::thread m_loop;

    // The checker's queue: pushed by the loop thread, popped by the checker,
    // under m_jobsLock. At most one job per waiting connection.
    std::mutex m_jobsLock;
    std::condition_variable m_jobsReady;
    std::deque<Job> m_jobs;
    bool m_checkerStop { false };
    std::thread m_checker;

public:
    TcpGateCounters& counters() { return *m_counters; }

private:
    // Atomics, written by the loop thread.
    std::shared_ptr<TcpGateCounters> m_counters;
};

// One connection in the loop: waiting for its login, then (TLS only) the
// bridge between its encryption and its thread's socket pair. Belongs to
// the loop thread but for m_abandoned, which the checker reads.
class GateSession : public std::enable_shared_from_this<GateSession> {
public:
    GateSession(TcpGate::Impl& gate, uint64_t id, tcp::socket socket, bool tls, std::string peer, std::string local)
        : m_gate(gate)
        , m_id(id)
        , m_isTls(tls)
        , m_peer(std::move(peer))
        , m_local(std::move(local))
        , m_socket(std::move(socket))
        , m_deadline(gate.io())
        , m_delay(gate.io())
    {
    }

    uint64_t id() const { return m_id; }
    bool abandoned() const { return m_abandoned.load(); }

    void start()
    {
        m_deadline.expires_after(m_gate.settings().loginDeadline);
        m_deadline.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (error || self->m_closed)
                return;
            WriteTcpLog(" Serwer no login - " + self->m_peer);
            ++self->m_gate.counters().loginDeadlines;
            self->m_gate.noteTurned(TcpGate::Impl::Turned::TimedOut);
            self->close();
        });
        if (!m_isTls) {
            greet();
            return;
        }
        m_tls = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(m_socket), *m_gate.tls());
        // A handshake that waits costs no buffers; TLS 1.2 is the floor
        // whatever the context allows.
        SSL_set_mode(m_tls->native_handle(), SSL_MODE_RELEASE_BUFFERS);
        SSL_set_min_proto_version(m_tls->native_handle(), TLS1_2_VERSION);
        m_tls->async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](const asio::error_code& error) {
            if (self->m_closed)
                return;
            if (error) {
                ++self->m_gate.counters().tlsHandshakeFailures;
                self->close();
                return;
            }
            self->greet();
        });
    }

    void close()
    {
        if (m_closed)
            return;
        m_closed = true;
        m_abandoned = true;
        asio::error_code ignored;
        m_deadline.cancel();
        m_delay.cancel();
        if (m_writeDeadline)
            m_writeDeadline->cancel();
        lowest().close(ignored);
        if (m_inner)
            m_inner->close(ignored);
        WriteTcpLog(" Serwer DelUser");
        m_gate.forget(m_id, m_isTls);
        m_gate.drop(m_id);
    }

    // The answer of the checker thread, back on the loop thread.
    void checked(TTCPMessage msg, int requestCode, std::vector<uint8_t> answer)
    {
        if (m_closed)
            return;
        if (requestCode == tcp_command::kLogin && msg.Command == tcp_command::kLoginAccepted) {
            logIn(std::move(msg));
            return;
        }
        if (msg.Command == 0) {
            readHeader();
            return;
        }
        if (msg.DataSize > answer.size()) {
            readHeader();
            return;
        }
        answer.resize(msg.DataSize);
        write(std::move(msg), std::move(answer), After::Read);
    }

private:
    enum class After { Read, Close };

    tcp::socket& lowest() { return m_tls ? m_tls->next_layer() : m_socket; }

    template <typename Work>
    void withStream(Work&& work)
    {
        if (m_tls)
            work(*m_tls);
        else
            work(m_socket);
    }

    void greet()
    {
        TTCPMessage msg;
        if (m_gate.hooks().isFull && m_gate.hooks().isFull()) {
            write(fullAnswer(msg), {}, After::Close);
            return;
        }
        write(msg, {}, After::Read);
    }

    TTCPMessage fullAnswer(TTCPMessage msg) const
    {
        msg.Command = tcp_command::kFailed;
        msg.Camera = 1;
        msg.Value1 = m_gate.hooks().maxUsers ? m_gate.hooks().maxUsers() : 0;
        msg.Value2 = 0;
        msg.DataSize = 0;
        return msg;
    }

    void write(TTCPMessage msg, std::vector<uint8_t> payload, After after)
    {
        WriteTcpLog(" Serwer SendMsg - " + std::to_string(msg.Command) + "/" + std::to_string(msg.Camera));
        msg.ServerIP = m_local;
        msg.ClientIP = m_peer;
        const auto header = msg.toBytes();
        m_out.assign(header.begin(), header.end());
        m_out.insert(m_out.end(), payload.begin(), payload.end());
        withStream([&](auto& stream) {
            asio::async_write(stream, asio::buffer(m_out),
                [self = shared_from_this(), after](const asio::error_code& error, size_t) {
                    if (self->m_closed)
                        return;
                    std::vector<uint8_t>().swap(self->m_out);
                    if (error || after == After::Close) {
                        self->close();
                        return;
                    }
                    self->readHeader();
                });
        });
    }

    void readHeader()
    {
        withStream([&](auto& stream) {
            asio::async_read(stream, asio::buffer(m_header),
                [self = shared_from_this()](const asio::error_code& error, size_t) {
                    if (self->m_closed)
                        return;
                    if (error) {
                        self->close();
                        return;
                    }
                    self->headerArrived();
                });
        });
    }

    void headerArrived()
    {
        m_msg = TTCPMessage::fromBytes(m_header.data());
        if (m_msg.DataSize > TTCPServer::kMaxRequestPayload) {
            close();
            return;
        }
        m_payload.clear();
        m_left = m_msg.DataSize;
        if (m_left <= kKeptPayload) {
            m_payload.resize(m_left);
            withStream([&](auto& stream) {
                asio::async_read(stream, asio::buffer(m_payload),
                    [self = shared_from_this()](const asio::error_code& error, size_t) {
                        if (self->m_closed)
                            return;
                        if (error) {
                            self->close();
                            return;
                        }
                        self->messageArrived();
                    });
            });
            return;
        }
        discard();
    }

    // The loop has one thread, so every connection may drop bytes into the same buffer.
    void discard()
    {
        if (m_left == 0) {
            messageArrived();
            return;
        }
        auto& scratch = m_gate.discardBuffer();
        const size_t chunk = std::min(m_left, scratch.size());
        withStream([&](auto& stream) {
            asio::async_read(stream, asio::buffer(scratch.data(), chunk),
                [self = shared_from_this()](const asio::error_code& error, size_t got) {
                    if (self->m_closed)
                        return;
                    if (error) {
                        self->close();
                        return;
                    }
                    self->m_left -= got;
                    self->discard();
                });
        });
    }

    void messageArrived()
    {
        TTCPMessage msg = m_msg;
        msg.ClientIP = m_peer;
        const int code = msg.commandCode();
        WriteTcpLog(" Serwer PrzysWiad - " + std::to_string(msg.Command) + "/" + std::to_string(msg.Camera));
        if (code == tcp_command::kFormatRequest || code == tcp_command::kNextImage || code == tcp_command::kCancelImage) {
            msg.Command = tcp_command::kFailed;
            msg.DataSize = 0;
            write(std::move(msg), {}, After::Read);
            return;
        }
        if (!m_gate.hooks().action) {
            readHeader();
            return;
        }
        if (code == tcp_command::kLogin) {
            if (const auto wait = m_gate.loginWait(m_peer); wait.count() > 0) {
                refuseLater(std::move(msg), std::min<std::chrono::milliseconds>(wait, kThrottledAnswerDelay));
                return;
            }
        }
        m_gate.checkLater(shared_from_this(), std::move(msg), std::move(m_payload));
        m_payload = {};
    }

    void refuseLater(TTCPMessage msg, std::chrono::milliseconds wait)
    {
        msg.Command = tcp_command::kLoginRefused;
        msg.DataSize = 0;
        m_delay.expires_after(wait);
        m_delay.async_wait([self = shared_from_this(), msg](const asio::error_code& error) {
            if (error || self->m_closed)
                return;
            self->write(msg, {}, After::Read);
        });
    }

    void logIn(TTCPMessage reply)
    {
        const auto& hooks = m_gate.hooks();
        if (!hooks.handOff || (hooks.isFull && hooks.isFull())) {
            write(fullAnswer(std::move(reply)), {}, After::Close);
            return;
        }
        m_gate.noteLogin(AddressGroup(m_peer));
        m_deadline.cancel();
        if (m_isTls) {
            bridge(std::move(reply));
            return;
        }
        // The connection leaves the loop for a thread of its own.
        m_closed = true;
        m_abandoned = true;
        asio::error_code error;
        const int fd = m_socket.release(error);
        m_gate.forget(m_id, m_isTls);
        m_gate.drop(m_id);
        if (error || fd < 0)
            return;
        auto connection = std::make_shared<TcpConnection>(UniqueFd(fd), m_peer, m_local);
        if (!hooks.handOff(connection, reply))
            connection->close();
    }

    // The thread reads and writes plain bytes on its end of a socket pair;
    // the loop carries them through the encryption both ways.
    void bridge(TTCPMessage reply)
    {
        int pair[2] = { -1, -1 };
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            close();
            return;
        }
        UniqueFd inner(pair[0]);
        UniqueFd outer(pair[1]);
        asio::error_code error;
        m_inner.emplace(m_gate.io());
        m_inner->assign(asio::local::stream_protocol(), inner.get(), error);
        if (error) {
            close();
            return;
        }
        inner.release();
        m_gate.forget(m_id, m_isTls); // its place, not its record
        m_writeDeadline.emplace(m_gate.io());
        m_up.resize(kBridgeChunk);
        m_down.resize(kBridgeChunk);
        auto connection = std::make_shared<TcpConnection>(std::move(outer), m_peer, m_local);
        if (!m_gate.hooks().handOff(connection, reply)) {
            close();
            return;
        }
        carryUp();
        carryDown();
    }

    void carryUp()
    {
        m_tls->async_read_some(asio::buffer(m_up), [self = shared_from_this()](const asio::error_code& error, size_t got) {
            if (self->m_closed)
                return;
            if (error) {
                self->close();
                return;
            }
            asio::async_write(*self->m_inner, asio::buffer(self->m_up.data(), got),
                [self](const asio::error_code& error, size_t) {
                    if (self->m_closed)
                        return;
                    if (error) {
                        self->close();
                        return;
                    }
                    self->carryUp();
                });
        });
    }

    void carryDown()
    {
        m_inner->async_read_some(asio::buffer(m_down), [self = shared_from_this()](const asio::error_code& error, size_t got) {
            if (self->m_closed)
                return;
            if (error) {
                self->close();
                return;
            }
            // A peer that takes none of these bytes for the write time-out is gone.
            self->m_writeDeadline->expires_after(self->m_gate.settings().writeTimeout);
            self->m_writeDeadline->async_wait([self](const asio::error_code& error) {
                if (!error && !self->m_closed)
                    self->close();
            });
            asio::async_write(*self->m_tls, asio::buffer(self->m_down.data(), got),
                [self](const asio::error_code& error, size_t) {
                    if (self->m_closed)
                        return;
                    self->m_writeDeadline->cancel();
                    if (error) {
                        self->close();
                        return;
                    }
                    self->carryDown();
                });
        });
    }

    TcpGate::Impl& m_gate;
    const uint64_t m_id;
    const bool m_isTls;
    const std::string m_peer;
    const std::string m_local;
    tcp::socket m_socket;
    std::unique_ptr<asio::ssl::stream<tcp::socket>> m_tls;
    asio::steady_timer m_deadline;
    asio::steady_timer m_delay;
    bool m_closed { false };
    std::atomic<bool> m_abandoned { false };
    std::array<uint8_t, TTCPMessage::kSize> m_header {};
    TTCPMessage m_msg;
    std::vector<uint8_t> m_payload;
    size_t m_left { 0 };
    std::vector<uint8_t> m_out;
    // The bridge, after a TLS login.
    std::optional<asio::local::stream_protocol::socket> m_inner;
    std::optional<asio::steady_timer> m_writeDeadline;
    std::vector<uint8_t> m_up;
    std::vector<uint8_t> m_down;
};

TcpGate::Impl::Impl(Settings settings, Hooks hooks)
    : m_settings(std::move(settings))
    , m_hooks(std::move(hooks))
    , m_plainPlaces(m_settings.plainPlaces)
    , m_tlsPlaces(m_settings.tlsPlaces)
    , m_known(m_settings.knownAddresses ? m_settings.knownAddresses : std::make_shared<std::list<std::string>>())
    , m_discard(kDiscardChunk)
    , m_counters(m_settings.counters ? m_settings.counters : std::make_shared<TcpGateCounters>())
{
    if (m_settings.tlsContext && m_settings.tlsPort >= 0) {
        // The context object frees its handle; it gets a reference of its own.
        SSL_CTX_up_ref(m_settings.tlsContext.get());
        m_tls.emplace(m_settings.tlsContext.get());
    }
}

TcpGate::Impl::~Impl() { stop(); }

bool TcpGate::Impl::openPort(int port, bool tls, int& opened, std::string* error)
{
    std::vector<asio::ip::address> addresses;
    asio::error_code failure;
    if (!m_settings.bindAddress.empty()) {
        addresses.push_back(asio::ip::make_address(m_settings.bindAddress, failure));
        if (failure) {
            if (error)
                *error = "not an address: " + m_settings.bindAddress;
            return false;
        }
    } else {
        // One socket for both families where the system has IPv6.
        addresses.push_back(asio::ip::address_v6::any());
        addresses.push_back(asio::ip::address_v4::any());
    }
    for (const auto& address : addresses) {
        auto listener = std::make_unique<Listener>(m_io, tls);
        auto& acceptor = listener->acceptor;
        const tcp::endpoint endpoint(address, static_cast<uint16_t>(port));
        acceptor.open(endpoint.protocol(), failure);
        if (failure)
            continue;
        acceptor.set_option(asio::socket_base::reuse_address(true), failure);
        if (address.is_v6() && m_settings.bindAddress.empty())
            acceptor.set_option(asio::ip::v6_only(false), failure);
        acceptor.bind(endpoint, failure);
        if (!failure)
            acceptor.listen(asio::socket_base::max_listen_connections, failure);
        // A system without a usable IPv6 stack still gets the IPv4 socket.
        if (failure)
            continue;
        opened = acceptor.local_endpoint(failure).port();
        m_listeners.push_back(std::move(listener));
        return true;
    }
    if (error)
        *error = failure.message();
    return false;
}

bool TcpGate::Impl::listen(std::string* error)
{
    if (m_settings.port < 0 || m_settings.port > 65535) {
        if (error)
            *error = "no such port";
        return false;
    }
    int opened = 0;
    if (!openPort(m_settings.port, false, opened, error))
        return false;
    m_port = opened;
    if (m_tls && m_settings.tlsPort <= 65535) {
        std::string tlsError;
        int tlsOpened = 0;
        if (openPort(m_settings.tlsPort, true, tlsOpened, &tlsError))
            m_tlsPort = tlsOpened;
        else
            WriteLogNow(" TCP Serwer - TLS port " + std::to_string(m_settings.tlsPort) + " cannot be opened: "
                + tlsError);
    }
    return true;
}

void TcpGate::Impl::run()
{
    for (auto& listener : m_listeners)
        accept(*listener);
    m_checker = std::thread([this] { checkerLoop(); });
    m_loop = std::thread([this] {
        auto work = asio::make_work_guard(m_io);
        m_io.run();
    });
}

void TcpGate::Impl::stop()
{
    if (m_loop.joinable()) {
        asio::post(m_io, [this] {
            closeAll();
            m_io.stop();
        });
        m_loop.join();
    }
    if (m_checker.joinable()) {
        {
            std::lock_guard lock(m_jobsLock);
            m_checkerStop = true;
        }
        m_jobsReady.notify_all();
        m_checker.join();
    }
    m_jobs.clear();
    m_sessions.clear();
    m_listeners.clear();
}

void TcpGate::Impl::closeAll()
{
    asio::error_code ignored;
    for (auto& listener : m_listeners) {
        listener->acceptor.close(ignored);
        listener->backoff.cancel();
    }
    m_floodTimer.cancel();
    auto sessions = std::move(m_sessions);
    m_sessions.clear();
    for (auto& [id, session] : sessions)
        session->close();
}

void TcpGate::Impl::accept(Listener& listener)
{
    listener.acceptor.async_accept([this, &listener](const asio::error_code& error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !listener.acceptor.is_open())
            return;
        if (error) {
            // Out of descriptors, most likely: wait a little rather than spin
            // on the connection that stays in the queue.
            listener.backoff.expires_after(kAcceptBackoff);
            listener.backoff.async_wait([this, &listener](const asio::error_code& error) {
                if (!error)
                    accept(listener);
            });
            return;
        }
        admit(std::move(socket), listener.tls);
        accept(listener);
    });
}

void TcpGate::Impl::admit(tcp::socket socket, bool tls)
{
    asio::error_code error;
    const auto remote = socket.remote_endpoint(error);
    if (error)
        return;
    const auto local = socket.local_endpoint(error);
    if (error)
        return;
    ++m_counters->accepted;
    TuneStreamSocket(socket.native_handle());
    const std::string peer = AddressText(remote.address());
    const std::string group = AddressGroup(peer);
    WriteTcpLog(" Serwer AddUser");

    const uint64_t id = ++m_nextId;
    PendingPlaces& places = tls ? m_tlsPlaces : m_plainPlaces;
    const auto kind = isKnown(group) ? PendingPlaces::Kind::Known : PendingPlaces::Kind::Stranger;
    if (const auto victim = places.admit(id, group, kind)) {
        ++m_counters->evicted;
        if (const auto found = m_sessions.find(*victim); found != m_sessions.end()) {
            const auto session = found->second;
            session->close();
        }
        noteTurned(Turned::MadeWay);
    }
    auto session = std::make_shared<GateSession>(*this, id, std::move(socket), tls, peer, AddressText(local.address()));
    m_sessions.emplace(id, session);
    updatePending();
    session->start();
}

void TcpGate::Impl::forget(uint64_t id, bool tls)
{
    (tls ? m_tlsPlaces : m_plainPlaces).release(id);
    updatePending();
}

void TcpGate::Impl::updatePending()
{
    m_counters->pending = m_plainPlaces.size() + m_tlsPlaces.size();
    m_counters->pendingAddresses = m_plainPlaces.addressCount() + m_tlsPlaces.addressCount();
}

bool TcpGate::Impl::isKnown(const std::string& group) const
{
    return std::find(m_known->begin(), m_known->end(), group) != m_known->end();
}

void TcpGate::Impl::noteLogin(const std::string& group)
{
    m_known->remove(group);
    m_known->push_front(group);
    if (m_known->size() > kKnownAddresses)
        m_known->pop_back();
}

// A connection that made way is a flood; connections left waiting to the
// deadline are one when an address's worth of them pile up.
bool TcpGate::Impl::isFlood() const { return m_madeWayInWindow > 0 || m_timedOutInWindow >= kFloodTimeOuts; }

void TcpGate::Impl::noteTurned(Turned how)
{
    const auto now = std::chrono::steady_clock::now();
    if (!m_floodTimerArmed && now - m_floodWindowStart >= kFloodLogInterval) {
        m_floodWindowStart = now;
        m_madeWayInWindow = 0;
        m_timedOutInWindow = 0;
    }
    ++(how == Turned::MadeWay ? m_madeWayInWindow : m_timedOutInWindow);
    if (!isFlood())
        return;
    if (!m_lastFloodLine || now - *m_lastFloodLine >= kFloodLogInterval) {
        logFlood();
        return;
    }
    if (m_floodTimerArmed)
        return;
    m_floodTimerArmed = true;
    m_floodTimer.expires_at(*m_lastFloodLine + kFloodLogInterval);
    m_floodTimer.async_wait([this](const asio::error_code& error) {
        m_floodTimerArmed = false;
        if (!error && isFlood())
            logFlood();
    });
}

void TcpGate::Impl::logFlood()
{
    const auto now = std::chrono::steady_clock::now();
    WriteLogNow(" TCP Serwer - flood: " + std::to_string(m_madeWayInWindow)
        + " connections waiting for a login made way for newer ones and " + std::to_string(m_timedOutInWindow)
        + " never logged in since the last line; " + std::to_string(m_counters->pending.load()) + " waiting from "
        + std::to_string(m_counters->pendingAddresses.load()) + " addresses");
    m_lastFloodLine = now;
    m_floodWindowStart = now;
    m_madeWayInWindow = 0;
    m_timedOutInWindow = 0;
}

void TcpGate::Impl::checkLater(
    const std::shared_ptr<GateSession>& session, TTCPMessage msg, std::vector<uint8_t> payload)
{
    {
        std::lock_guard lock(m_jobsLock);
        m_jobs.push_back(Job { session, std::move(msg), std::move(payload) });
    }
    m_jobsReady.notify_one();
}

void TcpGate::Impl::checkerLoop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_jobsLock);
            m_jobsReady.wait(lock, [this] { return m_checkerStop || !m_jobs.empty(); });
            if (m_checkerStop)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // A connection that went while it waited needs no answer.
        if (job.session->abandoned())
            continue;
        const int code = job.msg.commandCode();
        std::vector<uint8_t> answer;
        m_hooks.action(job.msg, job.payload, answer);
        asio::post(m_io, [session = std::move(job.session), msg = std::move(job.msg), code,
                              answer = std::move(answer)]() mutable {
            session->checked(std::move(msg), code, std::move(answer));
        });
    }
}

std::unique_ptr<TcpGate> TcpGate::start(Settings settings, Hooks hooks, std::string* error)
{
    auto impl = std::make_unique<Impl>(std::move(settings), std::move(hooks));
    if (!impl->listen(error))
        return nullptr;
    impl->run();
    return std::unique_ptr<TcpGate>(new TcpGate(std::move(impl)));
}

TcpGate::TcpGate(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

TcpGate::~TcpGate() = default;

int TcpGate::port() const { return m_impl->m_port.load(); }
int TcpGate::tlsPort() const { return m_impl->m_tlsPort.load(); }

}
