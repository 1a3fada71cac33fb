#pragma once

#include "streamserver/tcp_gate.h"

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

class GateSession;

// What a connection waiting in the gate asks of the gate. The loop thread only.
class GateSessionOwner {
public:
    virtual asio::io_context& io() = 0;
    // Null when there is no TLS port.
    virtual asio::ssl::context* tlsContext() = 0;
    virtual const TcpGate::Settings& settings() const = 0;
    virtual const TcpGate::Hooks& hooks() const = 0;
    // One buffer for every connection's dropped bytes: the loop has one thread.
    virtual std::vector<uint8_t>& discardBuffer() = 0;
    virtual std::chrono::milliseconds loginWait(const std::string& address) const = 0;
    // The request goes to the checker thread; its answer comes back to checked().
    virtual void checkLater(
        const std::shared_ptr<GateSession>& session, TTCPMessage msg, std::vector<uint8_t> payload) = 0;
    // The connection gave up its place (it logged in, or is closed).
    virtual void forget(uint64_t id, bool tls) = 0;
    // The gate holds nothing of the connection any more.
    virtual void drop(uint64_t id) = 0;
    virtual void noteLogin(const std::string& addressGroup) = 0;
    // The connection reached the login deadline.
    virtual void timedOut() = 0;
    virtual void tlsHandshakeFailed() = 0;

protected:
    ~GateSessionOwner() = default;
};

// One connection in the loop: waiting for its login, then (TLS only) the
// bridge between its encryption and its thread's socket pair. Belongs to
// the loop thread but for m_abandoned, which the checker reads.
class GateSession : public std::enable_shared_from_this<GateSession> {
    using tcp = asio::ip::tcp;

public:
    GateSession(
        GateSessionOwner& gate, uint64_t id, tcp::socket socket, bool tls, std::string peer, std::string local);

    uint64_t id() const { return m_id; }
    bool abandoned() const { return m_abandoned.load(); }

    void start();
    void close();

    // The answer of the checker thread, back on the loop thread.
    void checked(TTCPMessage msg, int requestCode, std::vector<uint8_t> answer);

private:
    enum class After { Read, Close };

    tcp::socket& lowest() { return m_tls ? m_tls->next_layer() : m_socket; }

    template <typename Next>
    auto onSuccess(Next next);
    template <typename Work>
    void withStream(Work&& work);
    void greet();
    TTCPMessage fullAnswer(TTCPMessage msg) const;
    void write(TTCPMessage msg, std::vector<uint8_t> payload, After after);
    void readHeader();
    void headerArrived();
    void discard();
    void messageArrived();
    void refuseLater(TTCPMessage msg, std::chrono::milliseconds wait);
    void logIn(TTCPMessage reply);
    // The thread reads and writes plain bytes on its end of a socket pair;
    // the loop carries them through the encryption both ways.
    void bridge(TTCPMessage reply);
    void carryUp();
    void carryDown();

    GateSessionOwner& m_gate;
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

}
