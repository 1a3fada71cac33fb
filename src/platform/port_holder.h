#pragma once

#include <string>

namespace vistrel {

// Who listens on a TCP port of this machine, as "name (pid N)", for telling
// the owner why the station could not take it; "" when the system does not
// say (a process of another user, or nobody any more).
std::string PortHolder(int port);

}
