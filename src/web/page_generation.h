#pragma once

#include <string>
#include <string_view>

namespace vistrel {

// Documents for remote viewers, made from the fixed templates by plain text
// substitution. They are ISO-8859-2 bytes (ISO-8859-1 for the server
// documents of an English or Norwegian station) and are never re-encoded.

// Up to 11 times: replace the first occurrence of key in line with value.
// 0, or −1 on an error (the line is left as far as it got).
int ReplaceRepeated(std::string_view key, std::string_view value, std::string& line);

// Server documents: one line, each template line followed by a blank; an
// empty text when anything fails.
std::string LoginPageHtml();
std::string CameraPageHtml(int n);
// name: "login_ok" or a WML settings name without its extension, which
// becomes the station's WAP mode. wapFolder holds "Cookie.vl".
std::string MenuDeckWml(const std::string& name, const std::string& wapFolder);
std::string MenuDeckWml(const std::string& name);
std::string CameraDeckWml(int n, const std::string& wapFolder);
std::string CameraDeckWml(int n);

// Published documents, written with CR LF line ends into the WWW or WAP
// folder of Paths(). 0 with the file name (no folder) in fileName, or −1.
// periodMs: the refresh period in milliseconds.
int PublishQuadPageHtml(double periodMs, std::string& fileName);
int PublishSinglePageHtml(int n, double periodMs, std::string& fileName);
int PublishWapIndex(bool colour, std::string& fileName);
// format: 0 wbmp (black and white), 1 gif, 2 jpg.
int PublishWapImageCard(int format, int n, double periodMs, std::string& fileName);

// "Cookie.vl": the one WAP viewing mode of the station.
inline constexpr const char* kWapSettingsFile = "Cookie.vl";
inline constexpr const char* kDefaultWapSettings = "100x100x50x5xwbmp";
// The file's first line; false when the file cannot be read.
bool ReadWapSettings(const std::string& wapFolder, std::string& line);
// Rewrites the file with the one line. 0 or −1.
int WriteWapSettings(const std::string& wapFolder, const std::string& name);

// A period in seconds as the refresh meta shows it: up to 15 significant
// digits, no superfluous zeros, "." as the separator (500 ms → "0.5").
std::string RefreshSeconds(double periodMs);

}
