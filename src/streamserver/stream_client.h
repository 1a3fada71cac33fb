#pragma once

#include "streamserver/tcp_message.h"
#include "base/unique_fd.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vistrel {

// The remote side of the stream protocol, for the client tool and tests:
// one blocking IPv4 connection to a station.
class StreamClient {
public:
    enum class ReadResult { Ok, TimedOut, Closed };

    struct Received {
        TTCPMessage header;
        std::vector<uint8_t> payload;
        // The bitmap header that follows an image's data (command 9 only).
        std::array<uint8_t, 40> format {};
    };

    // bindAddress picks the local address to connect from (tests use other
    // loopback addresses to play separate hosts). nullptr with error text.
    static std::unique_ptr<StreamClient> connectTo(
        const std::string& host, int port, std::string* error = nullptr, const std::string& bindAddress = {});

    bool send(const TTCPMessage& header, std::span<const uint8_t> payload = {});
    bool send(int32_t command, int32_t camera, std::span<const uint8_t> payload = {});
    bool sendRaw(std::span<const uint8_t> bytes);
    bool login(const std::string& userName, const std::string& password);

    // One whole message. idle, when given, runs at least every 10 ms while
    // waiting (tests pump the main thread's events there).
    ReadResult receive(Received& out, std::chrono::milliseconds timeout, const std::function<void()>& idle = {});
    // Skips other messages until one with command arrives.
    ReadResult receiveCommand(int32_t command, Received& out, std::chrono::milliseconds timeout,
        const std::function<void()>& idle = {});

    int fd() const { return m_socket.get(); }

private:
    explicit StreamClient(UniqueFd socket);
    ReadResult fill(size_t count, std::chrono::steady_clock::time_point deadline, const std::function<void()>& idle);

    UniqueFd m_socket;
    std::vector<uint8_t> m_input;
};

}
