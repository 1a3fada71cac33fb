/*
 * Gives libcurl transfers owned handles and string lists, sockets that another thread can cut and
 * reply bodies with a size limit, plus helpers for URL text. AbortableSockets and CappedBody
 * register their own address with the handle, so they must not move while it can call back.
 * Sockets may be closed as late as the handle's cleanup, so AbortableSockets has to outlive the
 * handle.
 */
#include "net/curl_handle.h"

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
        // Attaching again lifts an earlier abort, so the object can serve another transfer.
        m_shutDown = false;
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

curl_socket_t AbortableSockets::open(void* self, curlsocktype, curl_sockaddr* address)
{
    auto* sockets = static_cast<AbortableSockets*>(self);
    std::lock_guard lock(sockets->m_lock);
    // After an abort no new connection is made, not even a data connection.
    if (sockets->m_shutDown)
        return CURL_SOCKET_BAD;
    const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    // Check and insertion share one lock, so a concurrent shutdownAll either prevents this socket
    // or finds it in the set.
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

std::string HostWithPort(const std::string& host, int port)
{
    if (port <= 0)
        return host;
    return host + ":" + std::to_string(port);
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
