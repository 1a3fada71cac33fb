/*
 * Draws white text on a black box in the top left corner of a bitmap, using a small built-in font.
 * DrawDateStamp formats the time and hands the text to DrawStampText, which sizes the box, looks
 * up a glyph for each character and paints its set bits through Painter. Painter hides the pixel
 * depth and clips at the edges, so the layout code needs no bounds checks of its own.
 */
#include "images/date_stamp.h"

#include "base/bitmap.h"
#include "images/palette.h"

#include <algorithm>
#include <array>

namespace vistrel {

namespace {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kCellWidth = kGlyphWidth + 1;
constexpr int kMargin = 1;
constexpr int kDoubleFontFromWidth = 400;

using Glyph = std::array<uint8_t, kGlyphHeight>; // one row a byte, bit 4 the leftmost pixel

constexpr std::array<Glyph, 10> kDigits { {
    { 0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E },
    { 0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E },
    { 0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F },
    { 0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E },
    { 0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02 },
    { 0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E },
    { 0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E },
    { 0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08 },
    { 0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E },
    { 0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C },
} };
constexpr Glyph kDot { 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C };
constexpr Glyph kColon { 0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00 };
constexpr Glyph kBlank {};

const Glyph& GlyphOf(char c)
{
    if (c >= '0' && c <= '9')
        return kDigits[static_cast<size_t>(c - '0')];
    if (c == '.')
        return kDot;
    if (c == ':')
        return kColon;
    // Other characters are not skipped: they take up a full empty cell, so the following ones keep
    // their place.
    return kBlank;
}

// Writes one pixel in whichever depth the bitmap has.
class Painter {
public:
    explicit Painter(Bitmap& bitmap)
        : m_bitmap(bitmap)
    {
        // The nearest palette entries are looked up once here rather than for each pixel; the
        // indices stay unused in the other depth.
        if (bitmap.format() == Bitmap::Format::Pal8) {
            m_whiteIndex = NearestPaletteIndex(bitmap.palette(), 255, 255, 255);
            m_blackIndex = NearestPaletteIndex(bitmap.palette(), 0, 0, 0);
        }
    }

    void fillRect(int left, int top, int right, int bottom, bool white)
    {
        // Clipping happens here, before put, which writes without checking. Text too long for the
        // bitmap is cut off at the right edge.
        right = std::min(right, m_bitmap.width());
        bottom = std::min(bottom, m_bitmap.height());
        for (int y = std::max(top, 0); y < bottom; ++y)
            for (int x = std::max(left, 0); x < right; ++x)
                put(x, y, white);
    }

private:
    void put(int x, int y, bool white)
    {
        uint8_t* line = m_bitmap.scanLine(y);
        if (m_bitmap.format() == Bitmap::Format::Pal8) {
            line[x] = white ? m_whiteIndex : m_blackIndex;
            return;
        }
        // All three channels get the same value, so their order in the pixel does not matter.
        const uint8_t value = white ? 255 : 0;
        line[3 * x] = value;
        line[3 * x + 1] = value;
        line[3 * x + 2] = value;
    }

    Bitmap& m_bitmap;
    uint8_t m_whiteIndex { 0 };
    uint8_t m_blackIndex { 0 };
};

}

void DrawStampText(Bitmap& bitmap, std::string_view text)
{
    if (bitmap.isEmpty() || text.empty())
        return;
    const int scale = bitmap.width() >= kDoubleFontFromWidth ? 2 : 1;
    // The −1 drops the gap after the last character. For 19 characters that is 2 + 19 * 6 − 1 =
    // 115 pixels, or 230 at scale 2.
    const int boxWidth = (2 * kMargin + static_cast<int>(text.size()) * kCellWidth - 1) * scale;
    const int boxHeight = (2 * kMargin + kGlyphHeight) * scale;
    Painter painter(bitmap);
    // The box has to be filled before the glyphs, or it would wipe them out.
    painter.fillRect(0, 0, boxWidth, boxHeight, false);
    for (size_t i = 0; i < text.size(); ++i) {
        const Glyph& glyph = GlyphOf(text[i]);
        const int left = (kMargin + static_cast<int>(i) * kCellWidth) * scale;
        for (int row = 0; row < kGlyphHeight; ++row) {
            const int top = (kMargin + row) * scale;
            for (int column = 0; column < kGlyphWidth; ++column) {
                if ((glyph[static_cast<size_t>(row)] & (0x10 >> column)) == 0)
                    continue;
                const int x = left + column * scale;
                // Each font pixel becomes a square of scale by scale; at scale 2, column 3 of the
                // first character starts at x = 2 + 6 = 8.
                painter.fillRect(x, top, x + scale, top + scale, true);
            }
        }
    }
}

void DrawDateStamp(Bitmap& bitmap, TDateTime dateTime) { DrawStampText(bitmap, FormatDateTime(kDateStampFormat, dateTime)); }

}
