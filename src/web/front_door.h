#pragma once

#include "web/connection_transport.h"
#include "web/request_head.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vistrel {

struct ConnectionLimits {
    RequestHeadLimits head;
    // From a connection's opening (or the end of its previous request) to
    // the blank line of its head; a client that drips its headers or says
    // nothing loses the connection.
    std::chrono::milliseconds headDeadline { 5000 };
    // A browser opens six or so per host; an office behind one NAT address,
    // or a page of many pictures opened at once, a few dozen.
    int perAddress { 32 };
    // Connections waiting for their head cost a descriptor and at most the
    // head limit of memory, no thread: many may wait. Beyond this many from
    // addresses that never logged in, the oldest of them is closed.
    int waiting { 4096 };
    // Requests served at once for those addresses, a thread each.
    int serving { 160 };
    // Places beyond the above that only addresses that logged in may take.
    int reservedWaiting { 256 };
    int reservedServing { 32 };
    // Addresses remembered as logged in, and for how long after their last login.
    int trustedAddresses { 16 };
    std::chrono::hours trustFor { 24 };
    int requestsPerConnection { 100 };
    // Connections turned away are one log line per this.
    std::chrono::milliseconds reportInterval { std::chrono::minutes(1) };
};

// What the front door turned away, and what it holds now. Written by the
// front door's loop thread only; read by anyone (the metrics).
struct ConnectionCounters {
    std::atomic<uint64_t> evicted { 0 };  // oldest waiting connections closed for a newcomer
    std::atomic<uint64_t> refused { 0 };  // over their address's limit, or no thread came in time
    std::atomic<uint64_t> timedOut { 0 }; // no whole request head within the deadline
    std::atomic<int> waiting { 0 };
    std::atomic<int> serving { 0 };
};

// One request whose head has arrived, as the thread serving it sees it.
// Everything here belongs to that thread until it returns.
class ServedRequest {
public:
    virtual ConnectionTransport& transport() = 0;
    virtual int socket() const = 0;
    // The request line and headers through the blank line, checked against the limits.
    virtual std::string_view head() const = 0;
    virtual uint64_t connection() const = 0;
    // 1 for the connection's first request.
    virtual int number() const = 0;
    // The request's credentials were right: its address gets a reserve.
    virtual void markLoggedIn() = 0;

protected:
    ~ServedRequest() = default;
};

// A thread per task up to a bound, kept for the next one a while; beyond
// the bound tasks wait for a free thread.
class ElasticThreadPool : public httplib::TaskQueue {
public:
    // A thread that found no work for idleLife ends.
    explicit ElasticThreadPool(size_t maxThreads, std::chrono::milliseconds idleLife = std::chrono::seconds(30));
    ~ElasticThreadPool() override;

    void enqueue(std::function<void()> task) override;
    void shutdown() override;
    // Threads that have not ended yet.
    size_t threadCount();

private:
    void work();
    // Under m_lock.
    void joinRetired();

    const size_t m_maxThreads;
    const std::chrono::milliseconds m_idleLife;
    // Guards everything below; written by the enqueuing thread and the workers.
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    std::vector<std::thread::id> m_retired; // ended for want of work, to be joined
    size_t m_idle { 0 };
    bool m_shutdown { false };
};

// The door of a server: one event loop accepts every connection and holds
// it, without a thread, until its whole request head has come within the
// deadline and the limits; only then does a thread serve that one request.
// A kept-alive connection comes back to the loop between requests.
class FrontDoor {
public:
    // Runs on a serving thread; true keeps the connection for its next request.
    using Serve = std::function<bool(ServedRequest&)>;
    // Makes the transport of a newly accepted socket.
    using TransportFactory = std::function<std::unique_ptr<ConnectionTransport>(int socket)>;

    // logSource starts the flood report's log line (" HTTP").
    FrontDoor(const ConnectionLimits& limits, ConnectionCounters& counters, std::string logSource, Serve serve,
        TransportFactory transport = MakePlainTransport);
    ~FrontDoor();
    FrontDoor(const FrontDoor&) = delete;
    FrontDoor& operator=(const FrontDoor&) = delete;

    // Binds and starts accepting; the port listened on (port 0: any free
    // one), or -1 when it cannot be bound. Once only.
    int open(const std::string& host, int port);
    // The listening socket's descriptor once open (never to be used: the loop owns it).
    int listeningSocket() const;
    // Stops accepting and cuts every client's input at once; answers being
    // written get a moment (see closing()). Any thread.
    void closeConnections();
    // closeConnections(), then returns once no thread serves and the loop ended.
    void close();
    // Set by closeConnections(); read by serving threads.
    const std::atomic<bool>& closing() const;

    // Any thread: cuts the connection at once / bounds its send buffer;
    // nothing once the connection was closed.
    void cut(uint64_t connection);
    void limitSendBuffer(uint64_t connection, int bytes);

private:
    class Loop;
    std::unique_ptr<Loop> m_loop;
};

}
