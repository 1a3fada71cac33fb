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

}
