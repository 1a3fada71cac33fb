#pragma once

#include "base/unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <string_view>

namespace vistrel::test {

// A plain TCP client for attacking a server on loopback. Every 127.x.y.z is
// a local address, so a test can play several client machines at once.
class LoopbackSocket {
public:
    // receiveBuffer > 0: the receive window asked for before connecting.
    LoopbackSocket(int port, const std::string& from = "127.0.0.1", int receiveBuffer = 0)
        : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (receiveBuffer > 0)
            setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in source {};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        sockaddr_in target {};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
        m_connected = bind(m_fd.get(), reinterpret_cast<sockaddr*>(&source), sizeof source) == 0
            && connect(m_fd.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    }

    bool connected() const { return m_connected; }
    int fd() const { return m_fd.get(); }

    // false once the peer no longer takes bytes.
    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    // Everything until the peer closes or `timeout` passes without a byte.
    std::string receiveAll(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::string received;
        while (waitReadable(timeout)) {
            char chunk[4096];
            const ssize_t got = recv(m_fd.get(), chunk, sizeof chunk, 0);
            if (got <= 0) {
                m_closedByPeer = true;
                break;
            }
            received.append(chunk, static_cast<size_t>(got));
        }
        return received;
    }

    // Exactly count bytes, or fewer when the peer closed or went quiet.
    std::string receive(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::string received;
        while (received.size() < count && waitReadable(timeout)) {
            char chunk[4096];
            const ssize_t got = recv(m_fd.get(), chunk, std::min(sizeof chunk, count - received.size()), 0);
            if (got <= 0) {
                m_closedByPeer = true;
                break;
            }
            received.append(chunk, static_cast<size_t>(got));
        }
        return received;
    }

    // True when the peer closed (or reset) the connection within timeout.
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        if (!m_closedByPeer)
            receiveAll(timeout);
        return m_closedByPeer;
    }

private:
    bool waitReadable(std::chrono::milliseconds timeout)
    {
        pollfd fd { m_fd.get(), POLLIN, 0 };
        return poll(&fd, 1, static_cast<int>(timeout.count())) > 0;
    }

    UniqueFd m_fd;
    bool m_connected { false };
    bool m_closedByPeer { false };
};

// The status code of the first response in bytes, or 0.
inline int StatusOf(const std::string& bytes)
{
    if (!bytes.starts_with("HTTP/1.") || bytes.size() < 12)
        return 0;
    return std::atoi(bytes.substr(9, 3).c_str());
}

}
