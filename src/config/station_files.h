#pragma once

#include "base/station_paths.h"

#include <string>

namespace vistrel {

inline constexpr const char* kRunningMarker = "Run.vl";

// On: creates the empty "Run.vl" in folder (truncating one that exists).
// Off: deletes it. Failures are ignored: the marker only tells the next
// start that this run did not end in order.
void SetRunningMarker(bool on, const std::string& folder = Paths().programFolder);
bool RunningMarkerExists(const std::string& folder = Paths().programFolder);

// Deletes "setup.exe", "setup.cab", "setup.inf" and "setup.ini" from folder;
// missing files and failures are ignored.
void DeleteSetupLeftovers(const std::string& folder);

}
