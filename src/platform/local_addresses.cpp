/*
 * Lists the machine's own IPv4 addresses by walking the system's interface list on each call, with
 * no caching. A list set as override is returned in its place; g_overrideLock guards it, so it can
 * be set or cleared while other threads ask.
 */
#include "platform/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <memory>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>

namespace vistrel {

namespace {

std::mutex g_overrideLock;
std::optional<std::vector<std::string>> g_override;

struct InterfaceListDeleter {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

bool IsUsableIpv4(const ifaddrs& entry)
{
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    return entry.ifa_addr && entry.ifa_addr->sa_family == AF_INET && (entry.ifa_flags & IFF_UP)
        && !(entry.ifa_flags & IFF_LOOPBACK);
}

}

std::vector<std::string> LocalAddresses()
{
    {
        std::lock_guard lock(g_overrideLock);
        // The optional tells an empty override from none: an empty list that was set is returned
        // as it is.
        if (g_override)
            return *g_override;
    }
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0)
        return {};
    // Owns the whole linked list; entries below only point into it.
    const std::unique_ptr<ifaddrs, InterfaceListDeleter> list(raw);
    std::vector<std::string> addresses;
    for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
        if (!IsUsableIpv4(*entry))
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        char text[INET_ADDRSTRLEN] {};
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            addresses.emplace_back(text);
    }
    return addresses;
}

void SetLocalAddressOverride(std::vector<std::string> addresses)
{
    std::lock_guard lock(g_overrideLock);
    g_override = std::move(addresses);
}

void ClearLocalAddressOverride()
{
    std::lock_guard lock(g_overrideLock);
    g_override.reset();
}

}
