#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vistrel {

// An image request name as the HTTP server reads it: camera, width, height
// and quality joined by "x", then "." and any extension ("1x320x240x50.jpg").
struct WebImageRequest {
    int camera { 0 };  // 1..16
    int width { 0 };   // clamped to 40..720
    int height { 0 };  // clamped to 30..576
    int quality { 0 }; // clamped to 1..99
    std::string extension;
};

// A WML settings name: width, height, quality, refresh and format joined by
// "x", then "." and any extension ("100x100x50x5xwbmp.wml").
struct WmlSettings {
    int width { 0 };   // clamped to 40..720
    int height { 0 };  // clamped to 30..576
    int quality { 0 }; // clamped to 1..99
    int refresh { 0 }; // seconds, clamped to 1..999
    std::string format; // "wbmp", "gif" or "jpg"
};

// nullopt when the name does not have the form, or the camera is outside 1..16.
std::optional<WebImageRequest> ParseWebImageRequest(std::string_view name);
std::optional<WmlSettings> ParseWmlSettingsName(std::string_view name);

// The settings part of a settings name: everything before its first ".".
std::string WmlSettingsBase(std::string_view name);

// A decimal integer: an optional sign and digits only, nothing around them.
std::optional<long long> ParseDecimal(std::string_view text);

}
