/*
 * Converts pictures between 24-bit colour and 8-bit palette indexes. The fixed palette and three
 * per-channel lookup tables are built together on first use and are read-only afterwards, so
 * threads can share them. Reducing a pixel takes three lookups and a sum, with no search;
 * expanding reads the source bitmap's own palette instead. NearestPaletteIndex uses none of these
 * tables and searches the palette it is given.
 */
#include "images/palette.h"

#include "base/bitmap.h"

#include <limits>

namespace vistrel {

namespace {

constexpr int kRedLevels = 6;
constexpr int kGreenLevels = 7;
constexpr int kBlueLevels = 6;
// The product is 252, so the highest index is 251 and fits a byte.
static_assert(kRedLevels * kGreenLevels * kBlueLevels <= 256);

// Spreads the levels evenly over 0 to 255, rounded: level 3 of 7 gives (765 + 3) / 6 = 128.
constexpr uint8_t LevelValue(int level, int levels) { return static_cast<uint8_t>((level * 255 + (levels - 1) / 2) / (levels - 1)); }

// The way back from LevelValue: 128 with 7 levels gives (768 + 127) / 255 = 3.
constexpr int NearestLevel(int value, int levels) { return (value * (levels - 1) + 127) / 255; }

struct StationTables {
    std::array<uint32_t, 256> palette {};
    // Per channel: the channel's share of the palette index.
    std::array<uint8_t, 256> red {};
    std::array<uint8_t, 256> green {};
    std::array<uint8_t, 256> blue {};

    StationTables()
    {
        for (int r = 0; r < kRedLevels; ++r)
            for (int g = 0; g < kGreenLevels; ++g)
                for (int b = 0; b < kBlueLevels; ++b)
                    palette[static_cast<size_t>((r * kGreenLevels + g) * kBlueLevels + b)] = PaletteEntry(
                        LevelValue(r, kRedLevels), LevelValue(g, kGreenLevels), LevelValue(b, kBlueLevels));
        for (int v = 0; v < 256; ++v) {
            // The shares must use the same weights as the palette index above. White gives 5 * 42
            // + 6 * 6 + 5 = 251, the last colour filled in.
            red[static_cast<size_t>(v)] = static_cast<uint8_t>(NearestLevel(v, kRedLevels) * kGreenLevels * kBlueLevels);
            green[static_cast<size_t>(v)] = static_cast<uint8_t>(NearestLevel(v, kGreenLevels) * kBlueLevels);
            blue[static_cast<size_t>(v)] = static_cast<uint8_t>(NearestLevel(v, kBlueLevels));
        }
    }

    uint8_t index(uint8_t r, uint8_t g, uint8_t b) const
    {
        return static_cast<uint8_t>(red[r] + green[g] + blue[b]);
    }
};

const StationTables& Tables()
{
    static const StationTables tables;
    return tables;
}

}

const std::array<uint32_t, 256>& StationPalette() { return Tables().palette; }

uint8_t StationPaletteIndex(uint8_t red, uint8_t green, uint8_t blue) { return Tables().index(red, green, blue); }

void ReduceToPalette(const Bitmap& source, Bitmap& destination)
{
    if (source.format() == Bitmap::Format::Pal8) {
        // The copy keeps the source's palette, which need not be the station one.
        destination.copyFrom(source);
        return;
    }
    const StationTables& tables = Tables();
    // Resizing comes before the source is read, so the two must be different bitmaps.
    destination.setSize(source.width(), source.height(), Bitmap::Format::Pal8);
    destination.palette() = tables.palette;
    for (int y = 0; y < source.height(); ++y) {
        // Pixels lie in memory as blue, green, red, so in[2] is the red argument.
        const uint8_t* in = source.scanLine(y);
        uint8_t* out = destination.scanLine(y);
        for (int x = 0; x < source.width(); ++x, in += 3)
            out[x] = tables.index(in[2], in[1], in[0]);
    }
}

void ExpandToBgr(const Bitmap& source, Bitmap& destination)
{
    if (source.format() == Bitmap::Format::Bgr24) {
        destination.copyFrom(source);
        return;
    }
    destination.setSize(source.width(), source.height(), Bitmap::Format::Bgr24);
    const std::array<uint32_t, 256>& palette = source.palette();
    for (int y = 0; y < source.height(); ++y) {
        const uint8_t* in = source.scanLine(y);
        uint8_t* out = destination.scanLine(y);
        for (int x = 0; x < source.width(); ++x, out += 3) {
            const uint32_t entry = palette[in[x]];
            out[0] = PaletteBlue(entry);
            out[1] = PaletteGreen(entry);
            out[2] = PaletteRed(entry);
        }
    }
}

uint8_t NearestPaletteIndex(const std::array<uint32_t, 256>& palette, uint8_t red, uint8_t green, uint8_t blue)
{
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (int i = 0; i < 256; ++i) {
        const uint32_t entry = palette[static_cast<size_t>(i)];
        const int dr = PaletteRed(entry) - red;
        const int dg = PaletteGreen(entry) - green;
        const int db = PaletteBlue(entry) - blue;
        // At most 3 * 255 * 255 = 195075, well within an int.
        const int distance = dr * dr + dg * dg + db * db;
        // Strictly less, so among equally near entries the lowest index wins.
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return static_cast<uint8_t>(best);
}

}
