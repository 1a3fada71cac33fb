#pragma once

#include <cstddef>
#include <memory>

namespace vistrel {

// What one non-blocking step on a connection came to.
struct TransportResult {
    enum class Kind {
        Done,        // `bytes` moved (or the set-up finished)
        WantRead,    // nothing now: try again once the socket is readable
        WantWrite,   // nothing now: try again once the socket is writable
        Closed,      // the client ended the connection in order
        Failed,      // the connection is broken
    };
    Kind kind { Kind::Failed };
    size_t bytes { 0 };
};

// How a connection's bytes cross its socket: as they are, or inside TLS.
// Every call is non-blocking and says which way the socket must become
// ready before it can go on, so the same code waits on the event loop
// (Asio's readiness waits) and on a serving thread (poll). The socket
// itself belongs to the connection; the transport only uses it. Bytes a
// transport holds decrypted ahead come out of receive() before it asks
// for the socket again, so whoever reads until WantRead misses none.
class ConnectionTransport {
public:
    virtual ~ConnectionTransport() = default;

    // The transport's own set-up before any request byte (a TLS handshake);
    // Done at once for plain TCP.
    virtual TransportResult handshake() = 0;
    virtual TransportResult receive(char* buffer, size_t size) = 0;
    virtual TransportResult send(const char* buffer, size_t size) = 0;
    // Tells the client nothing more comes (FIN, or TLS close_notify then FIN).
    virtual void endSending() = 0;
};

// Plain TCP over the given socket.
std::unique_ptr<ConnectionTransport> MakePlainTransport(int socket);

}
