#pragma once

#include <chrono>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vistrel::test {

// A stand-in for the service manager's notification socket: a datagram
// socket at a path, or in the abstract namespace when the name starts
// with '@' (as NOTIFY_SOCKET writes it).
class NotifySocket {
public:
    explicit NotifySocket(const std::string& name)
        : m_name(name)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        name.copy(address.sun_path, sizeof address.sun_path - 1);
        if (name[0] == '@')
            address.sun_path[0] = '\0';
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0;
    }
    ~NotifySocket()
    {
        ::close(m_fd);
        if (m_name[0] == '/')
            ::unlink(m_name.c_str());
    }
    bool bound() const { return m_bound; }
    const std::string& name() const { return m_name; }

    // The next datagram, or nullopt when none came in time.
    std::optional<std::string> receive(std::chrono::milliseconds limit)
    {
        pollfd fd { m_fd, POLLIN, 0 };
        if (::poll(&fd, 1, static_cast<int>(limit.count())) != 1)
            return std::nullopt;
        char buffer[4096];
        const ssize_t length = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (length < 0)
            return std::nullopt;
        return std::string(buffer, static_cast<size_t>(length));
    }

    // Waits for a datagram that holds the line, skipping others.
    bool awaitLine(const std::string& line, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            const auto datagram = receive(left);
            if (!datagram)
                return false;
            if (("\n" + *datagram + "\n").find("\n" + line + "\n") != std::string::npos)
                return true;
        }
        return false;
    }

private:
    std::string m_name;
    int m_fd { -1 };
    bool m_bound { false };
};

}
