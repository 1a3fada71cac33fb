#pragma once

#include "base/datetime.h"

#include <string>

namespace vistrel {

// The name shared by films, snapshots and alarm pictures:
// folder + "Kam"/"Cam" + camera number + " (name) " or " " + "yyyy_mm_dd hh_nn_ss" + suffix.
// "Cam" only in English; the suffix carries the extension (".avi", "_m.jpg").
// A '/' in the camera name becomes '_' so the name stays one file.
std::string MediaFileName(int cameraIndex, const std::string& folder, const std::string& cameraName,
    TDateTime dateTime, const std::string& suffix);

}
