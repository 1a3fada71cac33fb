#pragma once

#include "streamserver/tcp_message.h"
#include "base/unique_fd.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vistrel {

// The remote side of the stream protocol, for the client tool and tests:
// one connection to a station, IPv4 or IPv6, plain or inside TLS.
class StreamClient {
public:
    enum class ReadResult { Ok, TimedOut, Closed };
    enum class Failure { None, Connect, Handshake, Certificate };

    struct TlsOptions {
        // The SHA-256 fingerprint of the station's certificate, 64 hex
        // digits (colons allowed): that certificate alone is trusted. Empty:
        // the system's certificate store verifies the certificate and that
        // it names host.
        std::string fingerprint;
    };

    struct Received {
        TTCPMessage header;
        std::vector<uint8_t> payload;
        // The bitmap header that follows an image's data (command 9 only).
        std::array<uint8_t, 40> format {};
    };

    // bindAddress picks the local address to connect from (tests use other
    // loopback addresses to play separate hosts). tls, when given, wraps
    // the messages in TLS 1.2 or later. nullptr with error text and kind.
    static std::unique_ptr<StreamClient> connectTo(const std::string& host, int port, std::string* error = nullptr,
        const std::string& bindAddress = {}, const TlsOptions* tls = nullptr, Failure* failure = nullptr);
    ~StreamClient();
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    // 64 hex digits from a fingerprint written with or without colons, in
    // either case; nullopt when it is not one.
    static std::optional<std::string> normalizedFingerprint(const std::string& text);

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
    struct Tls;

    explicit StreamClient(UniqueFd socket);
    ReadResult fill(size_t count, std::chrono::steady_clock::time_point deadline, const std::function<void()>& idle);
    bool startTls(const std::string& host, const TlsOptions& options, std::string* error, Failure* failure);
    // Bytes from the connection into chunk: the count, 0 when none are ready
    // yet, −1 when the connection ended.
    ssize_t readSome(uint8_t* chunk, size_t size);
    bool waitFor(short events, std::chrono::steady_clock::time_point deadline);

    UniqueFd m_socket;
    std::unique_ptr<Tls> m_tls;
    std::vector<uint8_t> m_input;
};

}
