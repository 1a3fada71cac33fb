#pragma once

#include <string>

namespace vistrel {

// The browser interface's words in the station's language, as a script
// that defines the object T (key → text), UTF-8.
std::string InterfaceTextsScript();

}
