#include "web/connection_transport.h"

#include <sys/socket.h>

#include <cerrno>

namespace vistrel {

namespace {

TransportResult FromSystem(ssize_t result, TransportResult::Kind wouldBlock)
{
    if (result > 0)
        return { TransportResult::Kind::Done, static_cast<size_t>(result) };
    if (result == 0)
        return { TransportResult::Kind::Closed, 0 };
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return { wouldBlock, 0 };
    return { TransportResult::Kind::Failed, 0 };
}

class PlainTransport final : public ConnectionTransport {
public:
    explicit PlainTransport(int socket)
        : m_socket(socket)
    {
    }

    TransportResult handshake() override { return { TransportResult::Kind::Done, 0 }; }

    TransportResult receive(char* buffer, size_t size) override
    {
        return FromSystem(recv(m_socket, buffer, size, MSG_DONTWAIT), TransportResult::Kind::WantRead);
    }

    TransportResult send(const char* buffer, size_t size) override
    {
        if (size == 0)
            return { TransportResult::Kind::Done, 0 };
        const ssize_t sent = ::send(m_socket, buffer, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A send of some bytes never returns 0; a 0 here is no progress.
        if (sent == 0)
            return { TransportResult::Kind::WantWrite, 0 };
        return FromSystem(sent, TransportResult::Kind::WantWrite);
    }

    void endSending() override { shutdown(m_socket, SHUT_WR); }

private:
    const int m_socket;
};

}

std::unique_ptr<ConnectionTransport> MakePlainTransport(int socket) { return std::make_unique<PlainTransport>(socket); }

}
