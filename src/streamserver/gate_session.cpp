#include "streamserver/gate_session.h"

#include "base/address_group.h"
#include "base/unique_fd.h"
#include "streamserver/tcp_connection.h"
#include "streamserver/tcp_log.h"
#include "streamserver/tcp_server.h"

#include <openssl/ssl.h>

#include <sys/socket.h>

#include <algorithm>

namespace vistrel {

namespace {

// A login is a user name and a password; a waiting connection keeps no more
// of any payload than this. Longer ones are read and dropped, and a login
// that long is refused as a wrong one.
constexpr size_t kKeptPayload = 1024;
constexpr size_t kBridgeChunk = 16 * 1024;
// A refusal for an address that must wait is itself held back this long at
// most (the login deadline ends the connection before long), so a guesser
// cannot spin on refusals.
constexpr auto kThrottledAnswerDelay = std::chrono::milliseconds(1000);

}

using tcp = asio::ip::tcp;

GateSession::GateSession(
    GateSessionOwner& gate, uint64_t id, tcp::socket socket, bool tls, std::string peer, std::string local)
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

void GateSession::start()
{
    m_deadline.expires_after(m_gate.settings().loginDeadline);
    m_deadline.async_wait([self = shared_from_this()](const asio::error_code& error) {
        if (error || self->m_closed)
            return;
        WriteTcpLog(" Serwer no login - " + self->m_peer);
        self->m_gate.timedOut();
        self->close();
    });
    if (!m_isTls) {
        greet();
        return;
    }
    m_tls = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(m_socket), *m_gate.tlsContext());
    // A handshake that waits costs no buffers; TLS 1.2 is the floor
    // whatever the context allows.
    SSL_set_mode(m_tls->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    SSL_set_min_proto_version(m_tls->native_handle(), TLS1_2_VERSION);
    m_tls->async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](const asio::error_code& error) {
        if (self->m_closed)
            return;
        if (error) {
            self->m_gate.tlsHandshakeFailed();
            self->close();
            return;
        }
        self->greet();
    });
}

void GateSession::close()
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
void GateSession::checked(TTCPMessage msg, int requestCode, std::vector<uint8_t> answer)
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

// A completion handler that does nothing when the connection was closed
// meanwhile, closes it on an error, and otherwise goes on with next(bytes).
template <typename Next>
auto GateSession::onSuccess(Next next)
{
    return [self = shared_from_this(), next = std::move(next)](
               const asio::error_code& error, size_t bytes = 0) mutable {
        if (self->m_closed)
            return;
        if (error) {
            self->close();
            return;
        }
        next(bytes);
    };
}

template <typename Work>
void GateSession::withStream(Work&& work)
{
    if (m_tls)
        work(*m_tls);
    else
        work(m_socket);
}

void GateSession::greet()
{
    TTCPMessage msg;
    if (m_gate.hooks().isFull && m_gate.hooks().isFull()) {
        write(fullAnswer(msg), {}, After::Close);
        return;
    }
    write(msg, {}, After::Read);
}

TTCPMessage GateSession::fullAnswer(TTCPMessage msg) const
{
    msg.Command = tcp_command::kFailed;
    msg.Camera = 1;
    msg.Value1 = m_gate.hooks().maxUsers ? m_gate.hooks().maxUsers() : 0;
    msg.Value2 = 0;
    msg.DataSize = 0;
    return msg;
}

void GateSession::write(TTCPMessage msg, std::vector<uint8_t> payload, After after)
{
    WriteTcpLog(" Serwer SendMsg - " + std::to_string(msg.Command) + "/" + std::to_string(msg.Camera));
    msg.ServerIP = m_local;
    msg.ClientIP = m_peer;
    const auto header = msg.toBytes();
    m_out.assign(header.begin(), header.end());
    m_out.insert(m_out.end(), payload.begin(), payload.end());
    withStream([&](auto& stream) {
        asio::async_write(stream, asio::buffer(m_out), onSuccess([this, after](size_t) {
            std::vector<uint8_t>().swap(m_out);
            if (after == After::Close)
                close();
            else
                readHeader();
        }));
    });
}

void GateSession::readHeader()
{
    withStream([&](auto& stream) {
        asio::async_read(stream, asio::buffer(m_header), onSuccess([this](size_t) { headerArrived(); }));
    });
}

void GateSession::headerArrived()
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
            asio::async_read(stream, asio::buffer(m_payload), onSuccess([this](size_t) { messageArrived(); }));
        });
        return;
    }
    discard();
}

// The loop has one thread, so every connection may drop bytes into the same buffer.
void GateSession::discard()
{
    if (m_left == 0) {
        messageArrived();
        return;
    }
    auto& scratch = m_gate.discardBuffer();
    const size_t chunk = std::min(m_left, scratch.size());
    withStream([&](auto& stream) {
        asio::async_read(stream, asio::buffer(scratch.data(), chunk), onSuccess([this](size_t got) {
            m_left -= got;
            discard();
        }));
    });
}

void GateSession::messageArrived()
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

void GateSession::refuseLater(TTCPMessage msg, std::chrono::milliseconds wait)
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

void GateSession::logIn(TTCPMessage reply)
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
void GateSession::bridge(TTCPMessage reply)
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

void GateSession::carryUp()
{
    m_tls->async_read_some(asio::buffer(m_up), onSuccess([this](size_t got) {
        asio::async_write(*m_inner, asio::buffer(m_up.data(), got), onSuccess([this](size_t) { carryUp(); }));
    }));
}

void GateSession::carryDown()
{
    m_inner->async_read_some(asio::buffer(m_down), onSuccess([this](size_t got) {
        // A peer that takes none of these bytes for the write time-out is gone.
        m_writeDeadline->expires_after(m_gate.settings().writeTimeout);
        m_writeDeadline->async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (!error && !self->m_closed)
                self->close();
        });
        asio::async_write(*m_tls, asio::buffer(m_down.data(), got), onSuccess([this](size_t) {
            m_writeDeadline->cancel();
            carryDown();
        }));
    }));
}

}
