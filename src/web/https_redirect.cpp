#include "web/https_redirect.h"

#include "base/address_group.h"

#include <httplib.h>

namespace vistrel {

namespace {

// The host of a Host header without its port; empty when it is no plain
// name or address (nothing of the client's but these goes into the answer).
std::string HostOf(const std::string& header)
{
    std::string host = header;
    if (host.starts_with('[')) {
        const size_t end = host.find(']');
        host = end == std::string::npos ? std::string() : host.substr(0, end + 1);
    } else if (const size_t colon = host.find(':'); colon != std::string::npos) {
        host.erase(colon);
    }
    const bool plain = !host.empty()
        && host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-[]:")
            == std::string::npos;
    return plain ? host : std::string();
}

}

std::optional<std::string> HttpsRedirectLocation(const httplib::Request& request, int httpsPort)
{
    if (httpsPort <= 0 || IsLocalNetworkAddress(request.remote_addr))
        return std::nullopt;
    std::string host = HostOf(request.get_header_value("Host"));
    if (host.empty())
        host = request.local_addr.find(':') == std::string::npos ? request.local_addr : "[" + request.local_addr + "]";
    const std::string target = request.target.starts_with('/') ? request.target : "/";
    return "https://" + host + ":" + std::to_string(httpsPort) + target;
}

}
