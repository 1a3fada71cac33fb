#include "net/curl_handle.h"

#include <mutex>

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

}
