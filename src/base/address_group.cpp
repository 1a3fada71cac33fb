#include "base/address_group.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace vistrel {

std::string AddressGroup(const std::string& address)
{
    in_addr v4 {};
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return inet_ntop(AF_INET, &v4, text, sizeof text) ? text : address;

    // A link-local address carries its interface ("fe80::1%eth0"); the
    // prefix is what counts.
    const std::string bare = address.substr(0, address.find('%'));
    in6_addr v6 {};
    if (inet_pton(AF_INET6, bare.c_str(), &v6) != 1)
        return address;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
        return inet_ntop(AF_INET, &v4, text, sizeof text) ? text : address;
    }
    std::memset(v6.s6_addr + 8, 0, 8);
    if (!inet_ntop(AF_INET6, &v6, text, sizeof text))
        return address;
    return std::string(text) + "/64";
}

namespace {

bool IsLocalIpv4(const in_addr& address)
{
    const uint32_t value = ntohl(address.s_addr);
    const auto within = [value](uint32_t network, int prefix) {
        const uint32_t mask = prefix == 0 ? 0 : ~uint32_t { 0 } << (32 - prefix);
        return (value & mask) == network;
    };
    return within(0x7F000000, 8) || within(0x0A000000, 8) || within(0xAC100000, 12) || within(0xC0A80000, 16)
        || within(0xA9FE0000, 16);
}

}

bool IsLocalNetworkAddress(const std::string& address)
{
    in_addr v4 {};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return IsLocalIpv4(v4);
    const std::string bare = address.substr(0, address.find('%'));
    in6_addr v6 {};
    if (inet_pton(AF_INET6, bare.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
        return IsLocalIpv4(v4);
    }
    const bool uniqueLocal = (v6.s6_addr[0] & 0xFE) == 0xFC;
    return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6) || uniqueLocal;
}

}
