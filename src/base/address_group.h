#pragma once

#include <string>

namespace vistrel {

// The name under which a client's address is counted by the login throttle
// and the per-address connection limits. An IPv4 address stands for itself,
// and so does one written as an IPv4-mapped IPv6 address; an IPv6 address
// counts with its whole /64 ("2001:db8:1:2::/64"), since one subscriber
// holds a /64 and can take any address in it. Text that is no address is
// returned as it is.
std::string AddressGroup(const std::string& address);

// Whether a client's address is on the station's own networks: loopback,
// the private IPv4 ranges (10/8, 172.16/12, 192.168/16), link-local
// (169.254/16, fe80::/10), IPv6 unique-local (fc00::/7), and the IPv4-mapped
// IPv6 forms of the IPv4 ones. Anything else, text that is no address
// included, is not.
bool IsLocalNetworkAddress(const std::string& address);

}
