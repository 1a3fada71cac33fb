#include "streamserver/tcp_gate.h"

#include "streamserver/gate_session.h"

#include "base/address_group.h"
#include "base/log.h"
#include "streamserver/tcp_log.h"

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

constexpr size_t kDiscardChunk = 16 * 1024;
// Enough for the few addresses an owner logs in from.
constexpr size_t kKnownAddresses = 64;
constexpr auto kAcceptBackoff = 100ms;
constexpr auto kFloodLogInterval = 1min;
constexpr uint64_t kFloodTimeOuts = 4;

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

class TcpGate::Impl final : public GateSessionOwner {
public:
    Impl(Settings settings, Hooks hooks);
    ~Impl();

    bool listen(std::string* error);
    void run();
    void stop();

    // GateSessionOwner, and everything else below: the loop thread.
    asio::io_context& io() override { return m_io; }
    asio::ssl::context* tlsContext() override { return m_tls ? &*m_tls : nullptr; }
    const Settings& settings() const override { return m_settings; }
    const Hooks& hooks() const override { return m_hooks; }
    std::vector<uint8_t>& discardBuffer() override { return m_discard; }
    std::chrono::milliseconds loginWait(const std::string& address) const override
    {
        return m_hooks.loginWait ? m_hooks.loginWait(address) : std::chrono::milliseconds {};
    }
    void checkLater(
        const std::shared_ptr<GateSession>& session, TTCPMessage msg, std::vector<uint8_t> payload) override;
    void forget(uint64_t id, bool tls) override;
    void drop(uint64_t id) override { m_sessions.erase(id); }
    void noteLogin(const std::string& addressGroup) override;
    void timedOut() override
    {
        ++m_counters->loginDeadlines;
        noteTurned(Turned::TimedOut);
    }
    void tlsHandshakeFailed() override { ++m_counters->tlsHandshakeFailures; }

    void admit(tcp::socket socket, bool tls);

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

    enum class Turned { MadeWay, TimedOut };
    // A waiting connection that had to go; many of them are a flood.
    void noteTurned(Turned how);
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

    // Atomics, written by the loop thread.
    std::shared_ptr<TcpGateCounters> m_counters;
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

void TcpGate::Impl::noteLogin(const std::string& addressGroup)
{
    m_known->remove(addressGroup);
    m_known->push_front(addressGroup);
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
