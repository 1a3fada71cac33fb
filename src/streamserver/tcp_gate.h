#pragma once

#include "streamserver/pending_places.h"
#include "streamserver/tcp_message.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

struct ssl_ctx_st;

namespace vistrel {

class TcpConnection;

// What the gates of one server saw, across its starts. Written by the loop
// thread, read by any.
struct TcpGateCounters {
    std::atomic<uint64_t> pending { 0 };
    std::atomic<uint64_t> pendingAddresses { 0 };
    std::atomic<uint64_t> accepted { 0 };
    std::atomic<uint64_t> evicted { 0 };
    std::atomic<uint64_t> loginDeadlines { 0 };
    std::atomic<uint64_t> tlsHandshakeFailures { 0 };
};

// Where the stream server's connections wait until they have logged in:
// one event loop accepts them (plain and TLS), says the welcome, runs the
// TLS handshake and reads their messages under the login deadline, so a
// waiting connection costs a descriptor and a few hundred bytes, never a
// thread. Requests that need the station's answer are carried out one at a
// time by the gate's checker thread. A connection whose login is accepted
// leaves for a thread of its own (handOff); a TLS one keeps its encryption
// in the loop and reaches its thread through a socket pair.
class TcpGate {
public:
    struct Hooks {
        // The checker thread: the server's answer to a request (login or unknown).
        std::function<void(TTCPMessage& msg, std::vector<uint8_t>& payload, std::vector<uint8_t>& reply)> action;
        // The loop thread, must not block: how long the address must wait
        // before its login is looked at.
        std::function<std::chrono::milliseconds(const std::string& address)> loginWait;
        // The loop thread: every logged-in slot is taken.
        std::function<bool()> isFull;
        std::function<int()> maxUsers;
        // The loop thread: takes a slot for the connection and gives it a
        // thread, which writes reply first; false when every slot is taken
        // (the connection is then closed).
        std::function<bool(std::shared_ptr<TcpConnection> connection, const TTCPMessage& reply)> handOff;
    };

    struct Settings {
        // Port 0 asks the system for one; tlsPort < 0 or no context: no TLS.
        int port { 0 };
        int tlsPort { -1 };
        std::shared_ptr<ssl_ctx_st> tlsContext;
        // Empty: every local address, IPv6 and IPv4.
        std::string bindAddress;
        std::chrono::milliseconds loginDeadline { 10000 };
        // A logged-in TLS client that takes none of our bytes this long is dropped.
        std::chrono::milliseconds writeTimeout { 15000 };
        PendingPlaces::Limits plainPlaces;
        PendingPlaces::Limits tlsPlaces;
        std::shared_ptr<TcpGateCounters> counters;
        // The address groups that logged in, the newest first, kept across
        // the server's starts; only the loop of the one running gate touches it.
        std::shared_ptr<std::list<std::string>> knownAddresses;
    };

    // Listens and starts the loop; nullptr, with the reason, when the plain
    // port cannot be opened. A TLS port that cannot be opened is logged and
    // left off.
    static std::unique_ptr<TcpGate> start(Settings settings, Hooks hooks, std::string* error = nullptr);
    // Closes every listener and waiting connection at once and joins the threads.
    ~TcpGate();
    TcpGate(const TcpGate&) = delete;
    TcpGate& operator=(const TcpGate&) = delete;

    int port() const;
    // 0 when TLS is off.
    int tlsPort() const;

    class Impl;

private:
    explicit TcpGate(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Keep-alive probes and a limit on unacknowledged bytes, so a peer that
// vanished without a word is found by the kernel; no Nagle delay.
void TuneStreamSocket(int fd);

}
