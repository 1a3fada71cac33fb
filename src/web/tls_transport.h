#pragma once

#include "web/connection_transport.h"

#include <openssl/types.h>

#include <memory>

namespace vistrel {

// The server side of TLS over the given non-blocking socket, with the
// context's certificate and rules; the handshake is the transport's set-up.
// Never raises SIGPIPE, whatever the process does with it.
std::unique_ptr<ConnectionTransport> MakeTlsTransport(SSL_CTX* context, int socket);

}
