#pragma once

#include "base/guarded.h"
#include "streamserver/frame_sink.h"
#include "streamserver/pending_places.h"
#include "streamserver/tcp_message.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QObject;
struct ssl_ctx_st;

namespace vistrel {

class TcpConnection;
class TcpGate;
struct TcpGateCounters;

// Handler of every request the server does not carry out itself (login,
// format request, anything unknown): Msg is the request header, Buf1 its
// payload, Buf2 the reply payload. The handler turns Msg into the reply;
// Command 0 afterwards means no reply.
using TTCPServerAction = std::function<void(TTCPMessage& Msg, std::vector<uint8_t>& Buf1, std::vector<uint8_t>& Buf2)>;

// The TCP stream server of the remote client: 64-byte messages, frames
// sent only when a client asked for them. Connections that have not logged
// in wait in one event loop (TcpGate), plain and TLS alike; a logged-in
// client has a thread of its own.
//
// Create, configure and activate it on the main thread; the frame calls run
// on the capture threads and never wait for a client: a frame is copied
// once into the slot of every client that asked for it (a newer frame of
// the same camera replaces one not yet written) and each connection's own
// thread writes it.
class TTCPServer : public FrameSinkForClients {
public:
    static constexpr int kCameraCount = 16;
    static constexpr int kDefaultMaxUsers = 2;
    static constexpr std::chrono::milliseconds kDefaultReadTimeout { 15000 };
    // A client that takes none of a reply's or frame's bytes for this long
    // is dropped and frees its slot.
    static constexpr std::chrono::milliseconds kDefaultWriteTimeout { 15000 };
    // A connection that has not logged in by then is closed: it holds a
    // place and nothing else may be done on it.
    static constexpr std::chrono::milliseconds kDefaultLoginDeadline { 10000 };
    // A logged-in client that sends nothing for this long is closed and its
    // slot freed: one whose program hung, or whose link vanished with no
    // probe of ours failing. A live client asks for every frame it gets and
    // re-asks a silent camera well within this.
    static constexpr std::chrono::milliseconds kDefaultIdleDeadline { 120000 };
    // Places for connections not logged in yet, from one address and in
    // all, plain and TLS; when they run out the oldest waiting connection
    // makes way. They never take one of the MaxUsers slots. The totals are
    // cut to a share of the descriptors the process may open.
    static constexpr int kMaxPendingPerAddress = 4;
    static constexpr int kMaxPending = 4096;
    static constexpr int kMaxPendingTls = 256;
    // Of those, the places only addresses that logged in before may take.
    static constexpr int kReservedPending = 64;
    static constexpr int kReservedPendingTls = 16;
    // Clients send only logins and short requests; a larger payload is a
    // broken or hostile client and ends its connection.
    static constexpr uint32_t kMaxRequestPayload = 64 * 1024;
    // Replies waiting for another connection's thread; more are dropped.
    static constexpr size_t kMaxQueuedReplies = 64;

    TTCPServer();
    // Deactivates: closes every connection and joins the threads.
    ~TTCPServer() override;
    TTCPServer(const TTCPServer&) = delete;
    TTCPServer& operator=(const TTCPServer&) = delete;

    // Port 0 asks the system for a free one (see listeningPort).
    void setPort(int port) { m_port = port; }
    int port() const { return m_port; }
    // The port actually listened on while active, else 0.
    int listeningPort() const { return m_listeningPort.load(); }
    void setMaxUsers(int maxUsers) { m_maxUsers = maxUsers; }
    int MaxUsers() const { return m_maxUsers.load(); }
    // Logged-in users: each takes one of the MaxUsers slots.
    int UserCount() const { return m_userCount.load(); }
    void setReadTimeout(std::chrono::milliseconds timeout)
    {
        m_timeouts.with([&](Timeouts& held) { held.read = timeout; });
    }
    void setLoginDeadline(std::chrono::milliseconds deadline)
    {
        m_timeouts.with([&](Timeouts& held) { held.login = deadline; });
    }
    void setIdleDeadline(std::chrono::milliseconds deadline)
    {
        m_timeouts.with([&](Timeouts& held) { held.idle = deadline; });
    }
    // Before activating: each logged-in connection and TLS bridge takes it.
    void setWriteTimeout(std::chrono::milliseconds timeout)
    {
        m_timeouts.with([&](Timeouts& held) { held.write = timeout; });
    }

    // Set these before activating.
    void setOnAction(TTCPServerAction action) { m_onAction = std::move(action); }
    // Runs on the main thread; the connection thread waits for it.
    void setOnUsersChange(std::function<void()> handler) { m_onUsersChange = std::move(handler); }

    // Empty listens on every local address, IPv6 and IPv4; set before activating.
    void setBindAddress(std::string address) { m_bindAddress = std::move(address); }
    // The port of the same messages inside TLS (1.2 or later), with the
    // station's certificate and key in context; 0 asks the system for one;
    // negative, or no context: no TLS. Set before activating.
    void setTlsPort(int port) { m_tlsPort = port; }
    void setTlsContext(std::shared_ptr<ssl_ctx_st> context) { m_tlsContext = std::move(context); }
    // The TLS port listened on while active, else 0.
    int tlsListeningPort() const { return m_tlsListeningPort.load(); }
    // Replaces the places computed from the constants; set before activating.
    void setPendingLimits(PendingPlaces::Limits plain, PendingPlaces::Limits tls)
    {
        m_plainLimits = plain;
        m_tlsLimits = tls;
    }
    // How long an address must wait before its login is looked at; asked
    // on the event loop, so it must not block. Set before activating.
    void setLoginWait(std::function<std::chrono::milliseconds(const std::string& address)> wait)
    {
        m_loginWait = std::move(wait);
    }

    // The waiting connections and what became of them, since the server
    // was made; any thread.
    struct GateFigures {
        uint64_t pending { 0 };
        uint64_t pendingAddresses { 0 };
        uint64_t accepted { 0 };
        // Waiting connections that made way for newer ones.
        uint64_t evicted { 0 };
        uint64_t loginDeadlines { 0 };
        uint64_t tlsHandshakeFailures { 0 };
    };
    GateFigures gateFigures() const;

    // true: listen on the bind address; false: close the listening sockets
    // and every connection and join their threads. 0, or −1 when the port
    // cannot be opened (the server stays inactive). A TLS port that cannot
    // be opened is logged and left off.
    int SetActive(bool active);
    // Asked by the thread that activates.
    bool Active() const { return m_gate != nullptr; }

    // Writes header and DataSize bytes of payload to every logged-in user
    // whose address is Msg.ClientIP (every one when it is empty), with
    // ServerIP set to each connection's local address. 0, or −1 on any failure.
    // Replies to a request go to its own connection only, never by address.
    int SendMsg(TTCPMessage Msg, const std::vector<uint8_t>& payload);
    int SendMsgEx(const std::string& address, int32_t command, uint32_t dataSize, const std::vector<uint8_t>& payload,
        int32_t value1, int32_t value2, int32_t camera);
    // The image message to every logged-in user (of the address, if given)
    // that wants camera; clears their wish. 0, or −1 when camera is outside 1…16.
    int WyswObr(const std::optional<std::string>& address, int32_t command, uint32_t dataSize, const uint8_t* data,
        const BitmapInfoHeader& format, int32_t value1, int32_t value2, int32_t camera);
    bool IsWanted(const std::optional<std::string>& address, int camera) const;

    // FrameSinkForClients: the camera units' two calls.
    bool hasClient(int cameraNumber) const override { return IsWanted(std::nullopt, cameraNumber); }
    void sendFrame(int cameraNumber, const uint8_t* data, uint32_t size, const BitmapInfoHeader& format,
        bool motion) override;

    // Runs work on the main thread for a connection or checker thread;
    // gives up when the server is being stopped (see RunOnMainThread).
    bool runOnMainThread(std::function<void()> work);
    // True while SetActive(false) runs: waits on connection threads end.
    const std::atomic<bool>& stopping() const { return m_stopping; }

private:
    struct Frame;
    struct TTCPUser;
    struct Worker;
    using UserPtr = std::shared_ptr<TTCPUser>;

    void reapFinishedWorkers();
    // The event loop: a login was accepted; the user takes a slot and a thread.
    bool handOff(const std::shared_ptr<TcpConnection>& connection, const TTCPMessage& reply);
    void serveConnection(const UserPtr& user, TTCPMessage reply);
    void DelUser(const UserPtr& user);
    void limitsForDescriptors(PendingPlaces::Limits& plain, PendingPlaces::Limits& tls) const;
    // One message, or nothing when the connection ended or a read timed out.
    // false when the connection should end.
    bool PrzysWiad(const UserPtr& user);
    void dispatch(const UserPtr& user, TTCPMessage& msg, std::vector<uint8_t>& payload);
    // The answer to this connection's own request, written by its own thread.
    bool reply(const UserPtr& user, TTCPMessage msg, const std::vector<uint8_t>& payload);
    // false (and msg turned into the "server full" answer) when every slot is taken.
    bool acceptLogin(const UserPtr& user, TTCPMessage& msg);
    void setWanted(const UserPtr& user, int camera, bool wanted);
    bool isLoggedIn(const UserPtr& user) const;
    bool flushOutgoing(const UserPtr& user);
    void usersChanged();

    static bool validCamera(int camera) { return camera >= 1 && camera <= kCameraCount; }

    int m_port { 0 };
    int m_tlsPort { -1 };
    std::shared_ptr<ssl_ctx_st> m_tlsContext;
    std::optional<PendingPlaces::Limits> m_plainLimits;
    std::optional<PendingPlaces::Limits> m_tlsLimits;
    std::function<std::chrono::milliseconds(const std::string&)> m_loginWait;
    // Written by the activating thread, read by any.
    std::atomic<int> m_listeningPort { 0 };
    std::atomic<int> m_tlsListeningPort { 0 };
    std::atomic<int> m_maxUsers { kDefaultMaxUsers };
    std::atomic<int> m_userCount { 0 };
    struct Timeouts {
        std::chrono::milliseconds read { kDefaultReadTimeout };
        std::chrono::milliseconds login { kDefaultLoginDeadline };
        std::chrono::milliseconds idle { kDefaultIdleDeadline };
        std::chrono::milliseconds write { kDefaultWriteTimeout };
    };
    // Set by the owner's thread (a setter may come while connections run);
    // read by every connection thread, each taking a copy.
    Guarded<Timeouts> m_timeouts;
    std::string m_bindAddress;
    TTCPServerAction m_onAction;
    std::function<void()> m_onUsersChange;

    // Made and destroyed by the activating thread.
    std::unique_ptr<TcpGate> m_gate;
    // Shared with each gate; written by its loop thread.
    std::shared_ptr<TcpGateCounters> m_gateCounters;
    std::shared_ptr<std::list<std::string>> m_knownAddresses;
    std::atomic<bool> m_stopping { false };

    // The user list's lock: guards the list and every user's fields.
    mutable std::mutex m_usersLock;
    std::list<UserPtr> m_users;

    std::mutex m_workersLock;
    std::list<Worker> m_workers;

    // Lives on the main thread; queued calls die with it.
    std::unique_ptr<QObject> m_mainThreadContext;
};

}
