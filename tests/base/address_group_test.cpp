#include "base/address_group.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

TEST(AddressGroupTest, IPv4StandsAloneAndIPv6CountsWithItsSlash64)
{
    // A mapped ::ffff: address gives plain IPv4, letter case and the %eth0 zone disappear, and
    // text that does not parse comes back unchanged.
    const struct {
        const char* address;
        const char* group;
    } cases[] = {
        { "127.0.0.8", "127.0.0.8" },
        { "127.0.0.9", "127.0.0.9" },
        { "192.0.2.200", "192.0.2.200" },
        { "::ffff:192.0.2.200", "192.0.2.200" },
        { "::FFFF:127.0.0.8", "127.0.0.8" },
        { "2001:db8:1:2::1", "2001:db8:1:2::/64" },
        { "2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64" },
        { "2001:DB8:1:2:a:b:c:d", "2001:db8:1:2::/64" },
        { "2001:db8:1:3::1", "2001:db8:1:3::/64" },
        { "fe80::1%eth0", "fe80::/64" },
        { "::1", "::/64" },
        { "", "" },
        { "not an address", "not an address" },
        { "2001:db8::1::2", "2001:db8::1::2" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddressGroup(c.address), c.group) << c.address;
}

TEST(AddressGroupTest, OnlyTheStationsOwnNetworksCountAsLocal)
{
    const struct {
        const char* address;
        bool local;
    } cases[] = {
        { "127.0.0.1", true },
        { "127.255.255.254", true },
        { "10.0.0.1", true },
        { "10.255.255.255", true },
        { "11.0.0.1", false },
        { "9.255.255.255", false },
        { "172.16.0.1", true },
        { "172.31.255.255", true },
        { "172.15.255.255", false },
        { "172.32.0.0", false },
        { "192.168.0.1", true },
        { "192.168.255.255", true },
        { "192.169.0.1", false },
        { "192.167.255.255", false },
        { "169.254.1.1", true },
        { "169.255.0.1", false },
        { "100.64.0.1", false }, // the carrier's shared space is not the owner's network
        { "8.8.8.8", false },
        { "0.0.0.0", false },
        { "255.255.255.255", false },
        { "::1", true },
        { "::", false },
        { "fe80::1", true },
        { "fe80::1%eth0", true },
        { "febf:ffff::1", true },
        { "fec0::1", false },
        { "fc00::1", true },
        { "fd12:3456:789a::1", true },
        { "fe00::1", false },
        { "fbff::1", false },
        { "2001:db8::1", false },
        { "2a00:1450:4001::1", false },
        { "::ffff:192.168.1.20", true },
        { "::ffff:10.1.2.3", true },
        { "::ffff:127.0.0.1", true },
        { "::FFFF:8.8.8.8", false },
        { "::ffff:172.32.0.1", false },
        { "", false },
        { "localhost", false },
        { "192.168.1", false },
        { "10.0.0.1 ", false },
        { "fe80::1::2", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLocalNetworkAddress(c.address), c.local) << c.address;
}

}
}
