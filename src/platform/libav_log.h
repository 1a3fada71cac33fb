#pragma once

#include <string>
#include <string_view>

namespace vistrel {

// Sends libav's own messages to the station's log instead of standard
// error: errors only, without the object addresses that mean nothing to an
// owner, and each distinct text at most once a minute so that a camera
// failing in a loop cannot fill the log. Call once at start-up.
void RouteLibavMessagesToLog();

// One libav line as the log gets it: "[rtsp @ 0x55d0c8] method DESCRIBE
// failed: 401 Unauthorized\n" becomes "rtsp: method DESCRIBE failed: 401
// Unauthorized". Pure, for the tests.
std::string LibavLogLine(std::string_view formatted);

}
