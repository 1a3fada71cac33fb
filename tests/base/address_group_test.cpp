/*
 * Checks AddressGroup, which maps a client address to the key it is counted under: an IPv4 address
 * whole, an IPv6 address by its first 64 bits.
 */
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

}
}
