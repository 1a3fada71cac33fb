/*
 * Connects to a station, sends messages as a header followed by a payload, and cuts the incoming
 * byte stream back into whole messages. All sending ends in sendRaw. Receiving runs from
 * receiveCommand through receive to fill, which collects bytes in m_input until enough are there;
 * receive then takes one message off the front. m_input lives as long as the connection, so bytes
 * that arrive early or before a timeout serve the next call.
 */
#include "streamserver/stream_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

namespace vistrel {

namespace {

constexpr int kIdleSliceMs = 10;

void SetError(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

}

StreamClient::StreamClient(UniqueFd socket)
    : m_socket(std::move(socket))
{
}

std::unique_ptr<StreamClient> StreamClient::connectTo(
    const std::string& host, int port, std::string* error, const std::string& bindAddress)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
        SetError(error, gai_strerror(status));
        return nullptr;
    }
    // Frees the address list on every return path below.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);

    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        SetError(error, std::strerror(errno));
        return nullptr;
    }
    if (!bindAddress.empty()) {
        // The port stays 0, so the kernel picks a free local one.
        sockaddr_in local {};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, bindAddress.c_str(), &local.sin_addr) != 1
            || bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            SetError(error, "cannot bind to " + bindAddress);
            return nullptr;
        }
    }
    // Only the first resolved address is tried.
    if (::connect(socket.get(), addresses->ai_addr, addresses->ai_addrlen) != 0) {
        SetError(error, std::strerror(errno));
        return nullptr;
    }
    int on = 1;
    setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return std::unique_ptr<StreamClient>(new StreamClient(std::move(socket)));
}

bool StreamClient::sendRaw(std::span<const uint8_t> bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(m_socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// DataSize goes out as the caller set it, even when it differs from the payload's length; the
// overload below fills it in.
bool StreamClient::send(const TTCPMessage& header, std::span<const uint8_t> payload)
{
    std::vector<uint8_t> bytes;
    const auto head = header.toBytes();
    bytes.assign(head.begin(), head.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return sendRaw(bytes);
}

bool StreamClient::send(int32_t command, int32_t camera, std::span<const uint8_t> payload)
{
    TTCPMessage header;
    header.Command = command;
    header.Camera = camera;
    header.DataSize = static_cast<uint32_t>(payload.size());
    return send(header, payload);
}

bool StreamClient::login(const std::string& userName, const std::string& password)
{
    // No separator or length marks where the name ends: "ab" and "cd" travel as "abcd".
    const std::string text = userName + password;
    return send(tcp_command::kLogin, 0,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Returns Ok at once, whatever the deadline, when m_input already holds count bytes. A read may
// bring in more than count; the surplus stays buffered.
StreamClient::ReadResult StreamClient::fill(
    size_t count, std::chrono::steady_clock::time_point deadline, const std::function<void()>& idle)
{
    while (m_input.size() < count) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return ReadResult::TimedOut;
        if (idle)
            idle();
        pollfd fd { m_socket.get(), POLLIN, 0 };
        // With 250 ms left, poll waits 10 ms when idle is given, so that it runs again soon, and
        // the full 250 ms otherwise.
        const int wait = idle ? static_cast<int>(std::min<int64_t>(left, kIdleSliceMs)) : static_cast<int>(left);
        const int ready = poll(&fd, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return ReadResult::Closed;
        if (ready == 0)
            continue;
        uint8_t chunk[64 * 1024];
        const ssize_t got = recv(m_socket.get(), chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero bytes from recv means the peer has ended its side of the stream.
        if (got <= 0)
            return ReadResult::Closed;
        m_input.insert(m_input.end(), chunk, chunk + got);
    }
    return ReadResult::Ok;
}

StreamClient::ReadResult StreamClient::receive(
    Received& out, std::chrono::milliseconds timeout, const std::function<void()>& idle)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (auto result = fill(TTCPMessage::kSize, deadline, idle); result != ReadResult::Ok)
        return result;
    // The header is decoded but left in m_input. If the payload then times out, the next call
    // starts from the same header and the stream stays in step.
    const TTCPMessage header = TTCPMessage::fromBytes(m_input.data());
    const size_t formatSize = header.commandCode() == tcp_command::kImage ? out.format.size() : 0;
    // DataSize does not count the trailing format: an image with DataSize 1000 takes kSize + 1040
    // bytes.
    const size_t total = TTCPMessage::kSize + header.DataSize + formatSize;
    if (auto result = fill(total, deadline, idle); result != ReadResult::Ok)
        return result;

    out.header = header;
    const auto payloadStart = m_input.begin() + TTCPMessage::kSize;
    out.payload.assign(payloadStart, payloadStart + header.DataSize);
    // Clears the format an earlier image may have left in a reused out.
    out.format = {};
    if (formatSize > 0)
        std::copy_n(payloadStart + header.DataSize, formatSize, out.format.begin());
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(total));
    return ReadResult::Ok;
}

StreamClient::ReadResult StreamClient::receiveCommand(
    int32_t command, Received& out, std::chrono::milliseconds timeout, const std::function<void()>& idle)
{
    // One deadline covers all skipped messages, so a steady flow of others cannot extend the wait.
    // Skipped messages are lost, and out may hold the last of them when the result is not Ok.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return ReadResult::TimedOut;
        if (auto result = receive(out, left, idle); result != ReadResult::Ok)
            return result;
        if (out.header.Command == command)
            return ReadResult::Ok;
    }
}

}
