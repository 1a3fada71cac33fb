#pragma once

#include "platform/tls_identity.h"
#include "web/front_door.h"

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vistrel {

// cpp-httplib's routing and request handling behind the station's own front
// door (see FrontDoor): nothing is read into memory beyond the limits, a
// connection waits for its head without a thread, one address cannot take
// every place, a flood closes the oldest waiting connections rather than
// locking newcomers out, an address that logged in keeps a reserve, and
// stopping cuts every client off instead of waiting for it.
class GuardedServer : public httplib::Server {
public:
    // counters outlive the server; logSource starts its log lines.
    GuardedServer(const ConnectionLimits& limits, ConnectionCounters& counters, std::string logSource);
    ~GuardedServer() override;

    // Binds (port 0: any free one) and starts taking clients; the port, or
    // -1 when it cannot be bound. Once only; set the routes first.
    int open(const std::string& host, int port);
    // The same, for clients that speak TLS with the context's certificate
    // and rules; the same routes. Once only, beside open().
    int openTls(const std::string& host, int port, SslContextPtr context);
    // Refuses new connections and cuts every open one's input, so the
    // serving threads return; any thread.
    void closeConnections();
    // closeConnections(), then returns once no thread serves a request.
    void close();

    // On a thread serving a request: a call that cuts that request's
    // connection from any thread, at once, for as long as the server lives
    // (nothing once the connection ended). Empty on any other thread.
    static std::function<void()> cutOfCurrentConnection();
    // On a thread serving a request: bounds what the system holds for that
    // connection's client (a stream that skips frames needs little).
    static void limitSendBufferOfCurrentConnection(int bytes);
    // On a thread serving a request: its credentials were checked and right,
    // so its address keeps places no stranger can take.
    static void currentClientLoggedIn();
    // On a thread serving a request: whether it came over TLS.
    static bool currentRequestIsSecure();
    // On a thread serving a request: the client closed its side or the
    // connection broke, so a stream between two writes can stop at once.
    static bool currentClientHasGone();

private:
    bool serve(FrontDoor& door, ServedRequest& request, bool secure);

    const ConnectionLimits m_limits;
    ConnectionCounters& m_counters;
    const std::string m_logSource;
    FrontDoor m_door;
    // Set by openTls() before its door opens; the context outlives the door.
    SslContextPtr m_tlsContext;
    std::unique_ptr<FrontDoor> m_tlsDoor;
};

}
