#pragma once

#include "app/station.h"

namespace vistrel {

// Runs the station without windows until SIGINT/SIGTERM (SIGHUP reads the
// store again and applies what changed); returns the exit code.
int RunHeadless(int argc, char** argv, const StartOptions& options);

// Prints the capture devices, one "position<TAB>name" line each.
int ListDevices();

}
