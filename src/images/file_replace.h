#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vistrel {

// Writes the bytes to a fresh file beside the path, then renames it over the
// path, so a web client or an uploader reading the old picture never sees half
// of the new one. Returns 0, or -1 (nothing left behind) on any failure.
int ReplaceFileContents(const std::string& path, const uint8_t* bytes, size_t size);

}
