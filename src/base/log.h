#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vistrel {

// Until a path is set, lines go nowhere.
void SetLogFile(std::string path);
std::string LogFile();
void SetLogLimit(int64_t bytes);

// Appends line + CR LF under the log lock, opening and closing the file for
// every line so nothing is lost in a crash. A file larger than the limit is
// deleted first. Never throws; failures lose the line.
void WriteLog(std::string_view line);

// The usual line: current date and time, then message (which starts with a blank).
void WriteLogNow(std::string_view message);

// " Kam" + camera number + message, after the date and time.
void WriteCameraLog(int cameraNumber, std::string_view message);

}
