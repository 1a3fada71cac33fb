#include "streamserver/stream_client.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>

namespace vistrel {

namespace {

constexpr int kIdleSliceMs = 10;
constexpr auto kHandshakeTime = std::chrono::seconds(15);
constexpr auto kSendTime = std::chrono::seconds(15);

void SetError(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

void SetFailure(StreamClient::Failure* failure, StreamClient::Failure kind)
{
    if (failure)
        *failure = kind;
}

std::string OpenSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "the connection ended";
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool IsAddressLiteral(const std::string& host)
{
    in6_addr v6 {};
    in_addr v4 {};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// The local address to connect from, in the family of the station's address.
bool BindTo(int fd, int family, const std::string& address)
{
    sockaddr_storage local {};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&local);
        v4->sin_family = AF_INET;
        length = sizeof *v4;
        if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) != 1)
            return false;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&local);
        v6->sin6_family = AF_INET6;
        length = sizeof *v6;
        if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) != 1)
            return false;
    }
    return bind(fd, reinterpret_cast<sockaddr*>(&local), length) == 0;
}

}

struct StreamClient::Tls {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context { nullptr, &SSL_CTX_free };
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl { nullptr, &SSL_free };
};

StreamClient::StreamClient(UniqueFd socket)
    : m_socket(std::move(socket))
{
}

StreamClient::~StreamClient() = default;

std::optional<std::string> StreamClient::normalizedFingerprint(const std::string& text)
{
    std::string digits;
    for (const char c : text) {
        if (c == ':')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (digits.size() != 64)
        return std::nullopt;
    return digits;
}

std::unique_ptr<StreamClient> StreamClient::connectTo(const std::string& host, int port, std::string* error,
    const std::string& bindAddress, const TlsOptions* tls, Failure* failure)
{
    SetFailure(failure, Failure::Connect);
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
        SetError(error, gai_strerror(status));
        return nullptr;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);

    UniqueFd socket;
    SetError(error, "no address to connect to");
    for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
        if (address->ai_family != AF_INET && address->ai_family != AF_INET6)
            continue;
        UniqueFd candidate(::socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!candidate.valid()) {
            SetError(error, std::strerror(errno));
            continue;
        }
        if (!bindAddress.empty() && !BindTo(candidate.get(), address->ai_family, bindAddress)) {
            SetError(error, "cannot bind to " + bindAddress);
            continue;
        }
        if (::connect(candidate.get(), address->ai_addr, address->ai_addrlen) != 0) {
            SetError(error, std::strerror(errno));
            continue;
        }
        socket = std::move(candidate);
        break;
    }
    if (!socket.valid())
        return nullptr;
    int on = 1;
    setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::unique_ptr<StreamClient> client(new StreamClient(std::move(socket)));
    if (tls && !client->startTls(host, *tls, error, failure))
        return nullptr;
    SetFailure(failure, Failure::None);
    return client;
}

bool StreamClient::startTls(const std::string& host, const TlsOptions& options, std::string* error, Failure* failure)
{
    SetFailure(failure, Failure::Handshake);
    const auto pinned = options.fingerprint.empty() ? std::optional<std::string>(std::string())
                                                    : normalizedFingerprint(options.fingerprint);
    if (!pinned) {
        SetError(error, "not a SHA-256 fingerprint: " + options.fingerprint);
        return false;
    }
    auto tls = std::make_unique<Tls>();
    tls->context.reset(SSL_CTX_new(TLS_client_method()));
    if (!tls->context || !SSL_CTX_set_min_proto_version(tls->context.get(), TLS1_2_VERSION)) {
        SetError(error, OpenSslError());
        return false;
    }
    if (pinned->empty()) {
        SSL_CTX_set_default_verify_paths(tls->context.get());
        SSL_CTX_set_verify(tls->context.get(), SSL_VERIFY_PEER, nullptr);
    } else {
        // The pinned certificate is compared after the handshake; the
        // station's own one is signed by nobody.
        SSL_CTX_set_verify(tls->context.get(), SSL_VERIFY_NONE, nullptr);
    }
    tls->ssl.reset(SSL_new(tls->context.get()));
    if (!tls->ssl || !SSL_set_fd(tls->ssl.get(), m_socket.get())) {
        SetError(error, OpenSslError());
        return false;
    }
    SSL* ssl = tls->ssl.get();
    if (IsAddressLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    }
    fcntl(m_socket.get(), F_SETFL, fcntl(m_socket.get(), F_GETFL) | O_NONBLOCK);

    const auto deadline = std::chrono::steady_clock::now() + kHandshakeTime;
    for (;;) {
        const int result = SSL_connect(ssl);
        if (result == 1)
            break;
        const int reason = SSL_get_error(ssl, result);
        const short events = reason == SSL_ERROR_WANT_READ ? POLLIN : reason == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (events != 0 && waitFor(events, deadline))
            continue;
        if (SSL_get_verify_result(ssl) != X509_V_OK) {
            SetFailure(failure, Failure::Certificate);
            SetError(error, std::string("certificate not trusted: ")
                    + X509_verify_cert_error_string(SSL_get_verify_result(ssl)));
            return false;
        }
        SetError(error, "TLS handshake failed: " + (events != 0 ? std::string("no answer") : OpenSslError()));
        return false;
    }
    if (!pinned->empty()) {
        X509* certificate = SSL_get0_peer_certificate(ssl);
        unsigned char digest[EVP_MAX_MD_SIZE] = {};
        unsigned int length = 0;
        std::string hex;
        if (certificate && X509_digest(certificate, EVP_sha256(), digest, &length)) {
            static constexpr char kDigits[] = "0123456789abcdef";
            for (unsigned int i = 0; i < length; ++i) {
                hex += kDigits[digest[i] >> 4];
                hex += kDigits[digest[i] & 0xF];
            }
        }
        if (hex != *pinned) {
            SetFailure(failure, Failure::Certificate);
            SetError(error, "the station's certificate does not match the fingerprint (it has " + hex + ")");
            return false;
        }
    }
    m_tls = std::move(tls);
    return true;
}

bool StreamClient::waitFor(short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fd { m_socket.get(), events, 0 };
        const int ready = poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

bool StreamClient::sendRaw(std::span<const uint8_t> bytes)
{
    if (m_tls) {
        const auto deadline = std::chrono::steady_clock::now() + kSendTime;
        size_t sent = 0;
        while (sent < bytes.size()) {
            const int n = SSL_write(m_tls->ssl.get(), bytes.data() + sent, static_cast<int>(bytes.size() - sent));
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            const int reason = SSL_get_error(m_tls->ssl.get(), n);
            const short events = reason == SSL_ERROR_WANT_READ ? POLLIN : reason == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
            if (events == 0 || !waitFor(events, deadline))
                return false;
        }
        return true;
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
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
        // Bytes TLS has already taken off the socket wait for no poll.
        if (!m_tls || SSL_pending(m_tls->ssl.get()) == 0) {
            pollfd fd { m_socket.get(), POLLIN, 0 };
            const int wait = idle ? static_cast<int>(std::min<int64_t>(left, kIdleSliceMs)) : static_cast<int>(left);
            const int ready = poll(&fd, 1, wait);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return ReadResult::Closed;
            if (ready == 0)
                continue;
        }
        uint8_t chunk[64 * 1024];
        const ssize_t got = readSome(chunk, sizeof chunk);
        if (got < 0)
            return ReadResult::Closed;
        m_input.insert(m_input.end(), chunk, chunk + got);
    }
    return ReadResult::Ok;
}

ssize_t StreamClient::readSome(uint8_t* chunk, size_t size)
{
    if (!m_tls) {
        const ssize_t got = recv(m_socket.get(), chunk, size, 0);
        if (got < 0 && errno == EINTR)
            return 0;
        return got > 0 ? got : -1;
    }
    const int got = SSL_read(m_tls->ssl.get(), chunk, static_cast<int>(size));
    if (got > 0)
        return got;
    const int reason = SSL_get_error(m_tls->ssl.get(), got);
    if (reason == SSL_ERROR_WANT_READ)
        return 0;
    if (reason == SSL_ERROR_WANT_WRITE) {
        // A renegotiation wants to write first; the next round retries the read.
        waitFor(POLLOUT, std::chrono::steady_clock::now() + std::chrono::milliseconds(kIdleSliceMs));
        return 0;
    }
    return -1;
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
