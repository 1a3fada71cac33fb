#pragma once

#include <array>
#include <cstdint>

namespace vistrel {

class Bitmap;

// A palette entry as a bitmap keeps it: blue in the low byte, then green, red.
constexpr uint32_t PaletteEntry(uint8_t red, uint8_t green, uint8_t blue)
{
    return static_cast<uint32_t>(blue) | (static_cast<uint32_t>(green) << 8) | (static_cast<uint32_t>(red) << 16);
}
constexpr uint8_t PaletteRed(uint32_t entry) { return static_cast<uint8_t>(entry >> 16); }
constexpr uint8_t PaletteGreen(uint32_t entry) { return static_cast<uint8_t>(entry >> 8); }
constexpr uint8_t PaletteBlue(uint32_t entry) { return static_cast<uint8_t>(entry); }

// The fixed palette of every 8-bit picture: 6 levels of red × 7 of green ×
// 6 of blue (green gets the extra level, the eye resolves it best); the four
// spare entries are black. Black and pure white are exact.
const std::array<uint32_t, 256>& StationPalette();

// Index of the station palette colour nearest to the given one.
uint8_t StationPaletteIndex(uint8_t red, uint8_t green, uint8_t blue);

// Reduces a 24-bit bitmap to the station palette (nearest colour, no
// dithering: small GIFs compress better without noise). An 8-bit source is
// copied as it is.
void ReduceToPalette(const Bitmap& source, Bitmap& destination);

// Expands an 8-bit palette bitmap to 24 bits through its palette; a 24-bit
// source is copied.
void ExpandToBgr(const Bitmap& source, Bitmap& destination);

// Index of the palette entry nearest to the colour (squared distance).
uint8_t NearestPaletteIndex(const std::array<uint32_t, 256>& palette, uint8_t red, uint8_t green, uint8_t blue);

}
