#pragma once

#include <string>
#include <vector>

namespace vistrel {

// The machine's IPv4 addresses that are up and not loopback, in interface
// order, as dotted quads. An override (tests, "--address") replaces the
// system's list entirely until it is cleared.
std::vector<std::string> LocalAddresses();
void SetLocalAddressOverride(std::vector<std::string> addresses);
void ClearLocalAddressOverride();

}
