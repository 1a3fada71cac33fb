#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vistrel {

class Bitmap;

// A GIF of an 8-bit palette bitmap with its own 256-colour palette; a 24-bit
// bitmap is reduced to the station palette first. 0, or -1 on any failure.
int EncodeGif(const Bitmap& bitmap, std::vector<uint8_t>& gif);

// EncodeGif, then replaces the file at path in one step. 0, or -1 on any
// failure; an existing file is then left as it was.
int SaveGif(const Bitmap& bitmap, const std::string& path);

}
