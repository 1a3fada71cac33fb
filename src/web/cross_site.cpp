#include "web/cross_site.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace vistrel {

namespace {

struct HostAndPort {
    std::string host; // lower case; an IPv6 address keeps its brackets
    std::string port;
    bool operator==(const HostAndPort&) const = default;
};

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

bool IsPort(std::string_view text)
{
    return !text.empty() && text.size() <= 5
        && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "host", "host:port", "[v6]" or "[v6]:port"; nullopt when it is none of them.
std::optional<HostAndPort> ParseHostAndPort(std::string_view text, std::string_view defaultPort)
{
    if (text.empty())
        return std::nullopt;
    size_t hostEnd = text.size();
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        hostEnd = close + 1;
        if (hostEnd < text.size() && text[hostEnd] != ':')
            return std::nullopt;
    } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        hostEnd = colon;
    }
    HostAndPort parsed { Lower(text.substr(0, hostEnd)), std::string(defaultPort) };
    if (hostEnd < text.size()) {
        const std::string_view port = text.substr(hostEnd + 1);
        if (!IsPort(port))
            return std::nullopt;
        parsed.port = std::string(port.substr(std::min(port.find_first_not_of('0'), port.size() - 1)));
    }
    if (parsed.host.empty() || parsed.host.find_first_of("/?#@ ") != std::string::npos)
        return std::nullopt;
    return parsed;
}

}

bool IsCrossSiteRequest(std::string_view secFetchSite, std::string_view origin, std::string_view host)
{
    if (Lower(secFetchSite) == "cross-site")
        return true;
    if (origin.empty())
        return false;
    // "null" (a sandboxed frame, a redirect across sites) or anything that is
    // not scheme://host[:port] is no origin of the station's.
    const size_t separator = origin.find("://");
    if (separator == std::string_view::npos)
        return true;
    const std::string scheme = Lower(origin.substr(0, separator));
    const char* defaultPort = scheme == "https" ? "443" : scheme == "http" ? "80" : nullptr;
    if (!defaultPort)
        return true;
    const auto from = ParseHostAndPort(origin.substr(separator + 3), defaultPort);
    const auto to = ParseHostAndPort(host, defaultPort);
    return !from || !to || *from != *to;
}

bool RefusedAsCrossSite(const httplib::Request& request, httplib::Response& response)
{
    if (!IsCrossSiteRequest(request.get_header_value("Sec-Fetch-Site"), request.get_header_value("Origin"),
            request.get_header_value("Host")))
        return false;
    response.status = 403;
    return true;
}

}
