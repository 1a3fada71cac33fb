#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace vistrel {

// The service manager's notification protocol: one datagram of
// "NAME=value" lines to the socket named in NOTIFY_SOCKET (a path, or an
// abstract name written with a leading '@'). Without that variable, as
// outside a service, nothing is sent. Returns whether the datagram went out.
bool NotifyServiceManager(std::string_view state);

// How often the manager wants WATCHDOG=1 (WATCHDOG_USEC), when it watches
// this process (WATCHDOG_PID absent or ours); nullopt otherwise.
std::optional<std::chrono::microseconds> ServiceWatchdogInterval();

}
