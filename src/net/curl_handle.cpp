#include "net/curl_handle.h"

#include "base/address_group.h"
#include "platform/tls_identity.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace vistrel {

namespace {

std::once_flag g_curlInit;

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

}

bool CurlList::append(const std::string& item)
{
    // libcurl copies the string, and on failure returns null while the old list stays intact and
    // owned.
    curl_slist* head = curl_slist_append(m_list.get(), item.c_str());
    if (!head)
        return false;
    // The head stays the same once the list has one; only the first append changes it.
    if (head != m_list.get()) {
        (void)m_list.release();
        m_list.reset(head);
    }
    return true;
}

void AbortableSockets::attach(CURL* handle)
{
    {
        std::lock_guard lock(m_lock);
        m_shutDown = false;
        m_localNetworksOnly = false;
        m_refusedPeer.clear();
    }
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &AbortableSockets::open);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &AbortableSockets::close);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this);
}

void AbortableSockets::shutdownAll()
{
    std::lock_guard lock(m_lock);
    m_shutDown = true;
    // The sockets are shut down but not closed: libcurl still uses the descriptors and closes them
    // itself through the close function.
    for (const curl_socket_t socket : m_sockets)
        ::shutdown(socket, SHUT_RDWR);
}

void AbortableSockets::setLocalNetworksOnly(bool only)
{
    std::lock_guard lock(m_lock);
    m_localNetworksOnly = only;
}

std::string AbortableSockets::refusedPeer()
{
    std::lock_guard lock(m_lock);
    return m_refusedPeer;
}

namespace {

std::string AddressText(const curl_sockaddr& address)
{
    char text[INET6_ADDRSTRLEN] {};
    const void* bytes = nullptr;
    if (address.family == AF_INET)
        bytes = &reinterpret_cast<const sockaddr_in*>(&address.addr)->sin_addr;
    else if (address.family == AF_INET6)
        bytes = &reinterpret_cast<const sockaddr_in6*>(&address.addr)->sin6_addr;
    if (!bytes || !inet_ntop(address.family, bytes, text, sizeof text))
        return {};
    return text;
}

}

curl_socket_t AbortableSockets::open(void* self, curlsocktype, curl_sockaddr* address)
{
    auto* sockets = static_cast<AbortableSockets*>(self);
    std::lock_guard lock(sockets->m_lock);
    // After an abort no new connection is made, not even a data connection.
    if (sockets->m_shutDown)
        return CURL_SOCKET_BAD;
    // An active FTP data socket is bound to the station's side of a control
    // connection on the same network, so it passes this check as well.
    if (sockets->m_localNetworksOnly) {
        const std::string peer = AddressText(*address);
        if (!IsLocalNetworkAddress(peer)) {
            sockets->m_refusedPeer = peer.empty() ? "an address of another kind" : peer;
            return CURL_SOCKET_BAD;
        }
    }
    const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket != CURL_SOCKET_BAD)
        sockets->m_sockets.insert(socket);
    return socket;
}

int AbortableSockets::close(void* self, curl_socket_t socket)
{
    auto* sockets = static_cast<AbortableSockets*>(self);
    {
        std::lock_guard lock(sockets->m_lock);
        // Removed before closing, since the system may reuse the number at once and shutdownAll
        // would then cut an unrelated socket.
        sockets->m_sockets.erase(socket);
    }
    return ::close(socket);
}

CurlHandle MakeCurlHandle()
{
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return CurlHandle(curl_easy_init());
}

std::string UrlEncode(std::string_view text)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // A plain char may be negative, which would spoil the shift and the table index. Byte 0xC5
        // gives the digits 12 and 5, so "%C5".
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out += ch;
            continue;
        }
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string SchemeFor(const char* protocol, TlsMode mode)
{
    return std::string(protocol) + (mode == TlsMode::Implicit ? "s" : "");
}

bool ApplyTls(CURL* handle, const ServerAccount& account, bool sendsPassword, std::string* error)
{
    long use = CURLUSESSL_NONE;
    switch (account.tls) {
    case TlsMode::WhenOffered:
        use = sendsPassword ? CURLUSESSL_ALL : CURLUSESSL_TRY;
        break;
    case TlsMode::Implicit:
        use = CURLUSESSL_ALL;
        break;
    case TlsMode::Never:
        use = CURLUSESSL_NONE;
        break;
    }
    curl_easy_setopt(handle, CURLOPT_USE_SSL, use);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    if (account.caFile.empty() || account.tls == TlsMode::Never)
        return true;
    std::string reason;
    if (!CheckCaFile(account.caFile, &reason)) {
        if (error)
            *error = "TLS CA file " + reason;
        return false;
    }
    curl_easy_setopt(handle, CURLOPT_CAINFO, account.caFile.c_str());
    return true;
}

bool SendsPasswordInTheClear(const ServerAccount& account, bool sendsPassword)
{
    return account.tls == TlsMode::Never && sendsPassword;
}

std::string PlainPasswordRefusalText(const std::string& server, const std::string& address)
{
    return server + ": no TLS is set and " + address
        + " is outside the station's own networks; the password is not sent in the clear";
}

std::string TlsFailureText(CURLcode code, const std::string& server, const std::string& detail)
{
    switch (code) {
    case CURLE_USE_SSL_FAILED:
        return server + ": the server offers no TLS; the password is not sent";
    case CURLE_PEER_FAILED_VERIFICATION:
        return server + ": the server's certificate is not trusted (" + detail + ")";
    case CURLE_SSL_CONNECT_ERROR:
        return server + ": the TLS handshake failed (" + detail + ")";
    case CURLE_SSL_CACERT_BADFILE:
        return server + ": the TLS CA file cannot be used (" + detail + ")";
    default:
        return {};
    }
}

std::string HostWithPort(const std::string& host, int port)
{
    // An IPv6 address goes in brackets, or its colons would read as a port.
    const bool bareIpv6 = host.find(':') != std::string::npos && host.front() != '[';
    const std::string name = bareIpv6 ? "[" + host + "]" : host;
    if (port <= 0)
        return name;
    return name + ":" + std::to_string(port);
}

namespace {

size_t AppendCapped(char* data, size_t size, size_t count, void* target)
{
    auto* body = static_cast<CappedBody*>(target);
    const size_t length = size * count;
    // The min keeps the subtraction from wrapping. With limit 10 and 8 bytes held, a block of 2
    // fits and one of 3 overflows. Once set, the flag refuses all later blocks.
    if (body->overflowed || length > body->limit - std::min(body->limit, body->text.size())) {
        body->overflowed = true;
        body->text.clear();
        body->text.shrink_to_fit();
        // Reporting fewer bytes than were delivered is how a write function makes libcurl stop the
        // transfer.
        return 0;
    }
    body->text.append(data, length);
    return length;
}

}

void CappedBody::attach(CURL* handle)
{
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendCapped);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
}

}
