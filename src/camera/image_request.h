#pragma once

#include <optional>
#include <string>

namespace vistrel {

class Bitmap;
class ImageRequests;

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

// Capture thread of camera index: makes every picture the web server's
// viewers of the camera wait for from frame and hands each to all of its
// waiters. Each size is scaled once and each name encoded once, however
// many wait for it; stamp draws the date and time on the pictures. scaled
// is the capture thread's own bitmap for the scaled picture. Returns
// whether any request was answered.
bool ServeImageRequests(ImageRequests& requests, int index, const Bitmap& frame, bool stamp, Bitmap& scaled);

}
