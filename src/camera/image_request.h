#pragma once

#include <optional>
#include <string>

namespace vistrel {

// An image request name: camera, width, height and quality joined by "x",
// then "." and the image type ("1x320x240x50.jpg").
struct ParsedImageRequest {
    int camera { 0 };
    int width { 0 };
    int height { 0 };
    int quality { 0 };
    std::string extension; // "jpg", "gif" or "wbmp"
    std::string baseName;  // the name without its extension
};

// Width is clamped to 40…720, height to 30…576, quality to 1…99.
// nullopt when the name does not have that form.
std::optional<ParsedImageRequest> ParseImageRequestName(const std::string& name);

}
