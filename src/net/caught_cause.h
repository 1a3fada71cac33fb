#pragma once

#include <string>

namespace vistrel {

// Inside a catch block: the cause of the exception being handled, for the
// log line that reports it (its what(), or that its kind is unknown).
std::string CaughtCause();

}
