#include "streamserver/tcp_connection.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>

namespace vistrel {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

}

TcpConnection::TcpConnection(UniqueFd socket, std::string peerAddress, std::string localAddress)
    : m_socket(std::move(socket))
    , m_wakeEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_peerAddress(std::move(peerAddress))
    , m_localAddress(std::move(localAddress))
{
    if (!m_socket.valid() || !m_wakeEvent.valid())
        m_closed = true;
}

TcpConnection::ReadResult TcpConnection::waitForBytes(
    size_t count, std::chrono::milliseconds timeout, const std::function<bool()>& onWake)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (bufferedSize() < count) {
        if (isClosed())
            return ReadResult::Closed;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return ReadResult::TimedOut;

        pollfd fds[2] = { { m_socket.get(), POLLIN, 0 }, { m_wakeEvent.get(), POLLIN, 0 } };
        const int ready = poll(fds, 2, static_cast<int>(std::max<int64_t>(left.count(), 1)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            close();
            return ReadResult::Closed;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t events = 0;
            [[maybe_unused]] ssize_t drained = read(m_wakeEvent.get(), &events, sizeof events);
            if (onWake && !onWake()) {
                close();
                return ReadResult::Closed;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!fillFromSocket())
                return ReadResult::Closed;
        }
    }
    return ReadResult::Ok;
}

bool TcpConnection::fillFromSocket()
{
    if (m_inputStart > 0 && m_inputStart == m_input.size()) {
        m_input.clear();
        m_inputStart = 0;
    }
    const size_t oldSize = m_input.size();
    m_input.resize(oldSize + kReadChunk);
    const ssize_t got = recv(m_socket.get(), m_input.data() + oldSize, kReadChunk, 0);
    m_input.resize(oldSize + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got > 0) {
        m_lastReceived = std::chrono::steady_clock::now();
        return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    close();
    return false;
}

void TcpConnection::consume(size_t count)
{
    m_inputStart += std::min(count, bufferedSize());
    // Compact now and then so a long-lived connection does not grow its buffer.
    if (m_inputStart == m_input.size()) {
        m_input.clear();
        m_inputStart = 0;
    } else if (m_inputStart > kReadChunk) {
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(m_inputStart));
        m_inputStart = 0;
    }
}

bool TcpConnection::writeAll(std::initializer_list<std::span<const uint8_t>> pieces)
{
    std::vector<iovec> vectors;
    vectors.reserve(pieces.size());
    for (const auto& piece : pieces) {
        if (!piece.empty())
            vectors.push_back({ const_cast<uint8_t*>(piece.data()), piece.size() });
    }
    size_t first = 0;
    auto deadline = std::chrono::steady_clock::now() + m_writeTimeout;
    while (first < vectors.size()) {
        if (isClosed())
            return false;
        msghdr message {};
        message.msg_iov = vectors.data() + first;
        message.msg_iovlen = vectors.size() - first;
        ssize_t sent = sendmsg(m_socket.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    close();
                    return false;
                }
                // close() from another thread shuts the socket down, which ends this wait.
                pollfd fd { m_socket.get(), POLLOUT, 0 };
                poll(&fd, 1, static_cast<int>(std::max<int64_t>(left.count(), 1)));
                continue;
            }
            close();
            return false;
        }
        // The deadline counts from the last progress: a slow link is not a gone peer.
        deadline = std::chrono::steady_clock::now() + m_writeTimeout;
        // Step past what went out; a partial write leaves the rest of a piece.
        while (first < vectors.size() && static_cast<size_t>(sent) >= vectors[first].iov_len) {
            sent -= static_cast<ssize_t>(vectors[first].iov_len);
            ++first;
        }
        if (first < vectors.size()) {
            vectors[first].iov_base = static_cast<uint8_t*>(vectors[first].iov_base) + sent;
            vectors[first].iov_len -= static_cast<size_t>(sent);
        }
    }
    return true;
}

void TcpConnection::wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(m_wakeEvent.get(), &one, sizeof one);
}

void TcpConnection::close()
{
    if (m_closed.exchange(true))
        return;
    // Shut down rather than close: the owning thread may be inside a call on
    // the descriptor, and shutdown makes that call return.
    shutdown(m_socket.get(), SHUT_RDWR);
    wake();
}

}
