#pragma once

#include "base/unique_fd.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace vistrel::test {

// A TCP port on loopback that takes connections and never says a word: a
// camera that hangs.
class SilentListener {
public:
    SilentListener()
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::listen(m_fd.get(), 8) == 0
            && ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    int port() const { return m_port; }

private:
    UniqueFd m_fd;
    int m_port { 0 };
};

}
