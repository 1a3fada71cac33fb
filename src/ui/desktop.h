#pragma once

#include "app/station.h"

class QApplication;

namespace vistrel {

// Runs the station with windows: splash, FormCreate, the main window, the
// start-up login, the camera grid, the tray, and on a close request the
// confirmation and the orderly shutdown. Returns the process's exit code.
int RunDesktop(Station& station, QApplication& app);

}
