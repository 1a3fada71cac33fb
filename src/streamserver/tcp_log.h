#pragma once

#include <string_view>

namespace vistrel {

// The server's own diagnostic trail, "TCP.log" in the current folder. Off in
// the station; switched on only while hunting a protocol problem.
void SetTcpLogEnabled(bool enabled);
// Date and time followed by message, when enabled.
void WriteTcpLog(std::string_view message);

}
