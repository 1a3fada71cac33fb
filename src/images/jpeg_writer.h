#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vistrel {

class Bitmap;
struct YuvPlanes;

constexpr int kMinJpegQuality = 1;
constexpr int kMaxJpegQuality = 100;

// Colour baseline JPEG (4:2:0) of a 24-bit or 8-bit palette bitmap; the
// quality is clamped to 1 … 100. Returns 0, or -1 when the bitmap is empty or
// the encoder fails. Safe to call from several threads at once.
int EncodeJpeg(const Bitmap& bitmap, int quality, std::vector<uint8_t>& jpeg);

// EncodeJpeg, then replaces the file at path in one step. 0, or -1 on any
// failure (missing folder, full disk, empty bitmap); an existing file is then
// left as it was.
int SaveJpeg(const Bitmap& bitmap, const std::string& path, int quality);

// The same from a frame's 4:2:0 planes, encoded as they are: no BGR in
// between (video-range planes are stretched to the JPEG's full range).
int EncodeJpeg(const YuvPlanes& planes, int quality, std::vector<uint8_t>& jpeg);
int SaveJpeg(const YuvPlanes& planes, const std::string& path, int quality);

// Decodes a JPEG file into a 24-bit bitmap. 0, or -1 when the file is missing
// or is not a JPEG.
int LoadJpeg(const std::string& path, Bitmap& bitmap);

}
