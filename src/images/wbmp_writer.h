#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vistrel {

class Bitmap;

// WBMP type 0 (black and white, for WAP telephones): type 0, fixed header 0,
// width and height as multi-byte integers, then rows from the top, each padded
// to a byte, most significant bit first, 1 = white. The bitmap's brightness is
// dithered (Floyd–Steinberg) so grey areas keep their tone. 0, or -1 when the
// bitmap is empty.
int EncodeWbmp(const Bitmap& bitmap, std::vector<uint8_t>& wbmp);

// EncodeWbmp, then replaces the file at path in one step. 0, or -1.
int SaveWbmp(const Bitmap& bitmap, const std::string& path);

enum class ImageFolder { Www = 1, Wap = 2 };

// Results of ConvertToWbmp.
constexpr int kWbmpWritten = 0;
constexpr int kWbmpFailed = -1;
constexpr int kWbmpConverterMissing = -2; // kept for callers; the in-process converter is never missing

// Turns folder + baseName + ".jpg" (written just before by the caller) into
// folder + baseName + ".wbmp" of width × height, the folder being the WWW or
// the WAP folder. Done in-process and synchronously: the process's current
// folder is never changed (capture threads run beside it). Returns 0 when the
// WBMP has been written, -1 when the base name is not a plain file name, the
// size is not positive, the JPEG cannot be read or the WBMP cannot be written.
int ConvertToWbmp(const std::string& baseName, int width, int height, ImageFolder folder);

}
