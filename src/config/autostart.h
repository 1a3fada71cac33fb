#pragma once

#include "base/language.h"

#include <optional>
#include <string>

namespace vistrel {

// What the autostart entry starts. An empty executable path means the
// running program (/proc/self/exe); a non-empty home is passed on as
// "--home" so the station comes up in the same home.
struct AutostartOptions {
    std::string executablePath;
    std::optional<LanguageId> language; // unset: the language of this run
    std::string home;
};

// The options the general save uses; set once at start-up.
void SetAutostartOptions(const AutostartOptions& options);
AutostartOptions CurrentAutostartOptions();

// $XDG_CONFIG_HOME (or ~/.config) + "/autostart/Vistrel.desktop".
std::string AutostartFilePath();

// The desktop entry's text. Its Exec line: the quoted path, the language
// code, "AutoStart" (then --home and the quoted home when set).
std::string AutostartEntryText(const AutostartOptions& options);

// On: writes the entry (creating the autostart folder). Off: removes it if
// present. 0, or −1 when the folder or the file cannot be written.
int UpdateAutostart(bool on, const AutostartOptions& options = CurrentAutostartOptions());

}
