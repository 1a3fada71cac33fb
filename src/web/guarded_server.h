#pragma once

#include "web/request_head.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vistrel {

struct ConnectionLimits {
    RequestHeadLimits head;
    // From the first byte of a request (or the end of the previous one) to
    // its blank line; a client that drips its headers loses the connection.
    std::chrono::milliseconds headDeadline { 5000 };
    // A browser opens six or so per host; an office behind one NAT address,
    // or a page of many pictures opened at once, a few dozen.
    int perAddress { 32 };
    // Connections being served at once; more are closed at once.
    int total { 160 };
    int requestsPerConnection { 16 };
};

// cpp-httplib's server with a gate in front of every request: nothing is
// read into memory beyond the limits, a head must arrive within its
// deadline, one address cannot take every connection, and stopping cuts
// every client off instead of waiting for it.
class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits);
    ~GuardedServer() override;

    // After binding: the library listens with a backlog of five, too short
    // for a page of pictures, let alone a flood that the gate should turn away.
    bool widenListenBacklog();

    // Refuses new connections and shuts down every open one, so the pool's
    // threads return; call before stop().
    void closeConnections();

    // On a thread serving a request: a call that cuts that request's
    // connection from any thread, at once, for as long as the server lives
    // (nothing once the connection ended). Empty on any other thread.
    static std::function<void()> cutOfCurrentConnection();
    // On a thread serving a request: bounds what the system holds for that
    // connection's client (a stream that skips frames needs little).
    static void limitSendBufferOfCurrentConnection(int bytes);

private:
    class Admission;
    bool process_and_close_socket(socket_t sock) override;
    // The connection's number, or 0 when it is refused.
    uint64_t admit(int sock, const std::string& address);
    void release(uint64_t connection, const std::string& address);
    void cut(uint64_t connection);
    void limitSendBuffer(uint64_t connection, int bytes);

    const ConnectionLimits m_limits;
    // Written by the pool's threads and closeConnections(), all under m_lock.
    std::mutex m_lock;
    // Open connections per address group (an IPv6 /64 counts as one).
    std::map<std::string, int> m_perAddress;
    // Every open connection's own duplicate descriptor: shutting it down
    // reaches the socket even after cpp-httplib closed its descriptor.
    std::map<uint64_t, int> m_open;
    uint64_t m_lastConnection { 0 };
    int m_total { 0 };
    // Set under m_lock; read by the connections' threads without it.
    std::atomic<bool> m_closing { false };
};

// The pool behind the server: a thread per connection up to a bound, kept
// for the next one; beyond the bound connections wait for a free thread.
class ElasticThreadPool : public httplib::TaskQueue {
public:
    explicit ElasticThreadPool(size_t maxThreads);
    ~ElasticThreadPool() override;

    void enqueue(std::function<void()> task) override;
    void shutdown() override;

private:
    void work();

    const size_t m_maxThreads;
    // Guards everything below; written by the accept thread and the workers.
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    size_t m_idle { 0 };
    bool m_shutdown { false };
};

}
