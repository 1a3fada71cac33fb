#pragma once

#include "base/unique_fd.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vistrel {

// One logged-in connection: an input buffer filled by the connection's own
// thread, writes made by that thread only, and a wake-up other threads use
// to tell it that something waits to be written. The socket is the TCP
// connection itself, or the thread's end of the socket pair a TLS
// connection's bridge carries.
class TcpConnection {
public:
    enum class ReadResult { Ok, TimedOut, Closed };

    TcpConnection(UniqueFd socket, std::string peerAddress, std::string localAddress);
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // The addresses of the network connection (IPv4 dotted, or IPv6).
    const std::string& peerAddress() const { return m_peerAddress; }
    const std::string& localAddress() const { return m_localAddress; }

    // Waits until the input buffer holds at least count bytes. Bytes already
    // buffered stay there on a time-out. onWake runs (on this thread) each
    // time wake() was called; it returns false when the connection failed.
    ReadResult waitForBytes(size_t count, std::chrono::milliseconds timeout, const std::function<bool()>& onWake);
    const uint8_t* buffered() const { return m_input.data() + m_inputStart; }
    // When the peer's last byte arrived (the connection's making before
    // that); the connection's thread only.
    std::chrono::steady_clock::time_point lastReceived() const { return m_lastReceived; }
    size_t bufferedSize() const { return m_input.size() - m_inputStart; }
    void consume(size_t count);

    // Writes every piece at once, in order; false (and the connection
    // closed) when the peer is gone or took none of the bytes for the write
    // timeout: a peer that stopped reading, or vanished without a word,
    // would otherwise hold this thread and its login slot for good.
    bool writeAll(std::initializer_list<std::span<const uint8_t>> pieces);
    // Before the connection's thread starts.
    void setWriteTimeout(std::chrono::milliseconds timeout) { m_writeTimeout = timeout; }

    // Any thread.
    void wake();
    // Any thread: ends the connection; a blocked read or write returns.
    void close();
    bool isClosed() const { return m_closed.load(); }

private:
    bool fillFromSocket();

    UniqueFd m_socket;
    UniqueFd m_wakeEvent;
    std::string m_peerAddress;
    std::string m_localAddress;
    std::vector<uint8_t> m_input;
    size_t m_inputStart { 0 };
    std::chrono::steady_clock::time_point m_lastReceived { std::chrono::steady_clock::now() };
    // Set before the connection's thread starts; only that thread reads it.
    std::chrono::milliseconds m_writeTimeout { 15000 };
    std::atomic<bool> m_closed { false };
};

}
