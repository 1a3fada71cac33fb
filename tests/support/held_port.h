#pragma once

#include "base/unique_fd.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace vistrel::test {

// A loopback port a test keeps for a server it starts: bound with address
// reuse and never listening. Connections to it are refused; no other
// program can bind it, nor get it from the system as a free port; a server
// that binds with address reuse (the station's, mosquitto, GStreamer's) can
// still listen there, and take it back after it was killed.
class HeldPort {
public:
    // 0 holds a port the system picks.
    explicit HeldPort(int port = 0)
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const int on = 1;
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t length = sizeof address;
        if (!m_fd.valid() || ::setsockopt(m_fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
            || ::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            m_fd.reset();
            return;
        }
        m_port = ntohs(address.sin_port);
    }

    // 0 when the port could not be held.
    int port() const { return m_port; }

private:
    UniqueFd m_fd;
    int m_port { 0 };
};

}
