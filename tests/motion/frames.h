/*
 * Builds plain test pictures and reads single pixels back for the motion tests. MakeFrame paints a
 * whole new bitmap through FillRect, and PixelAt turns the stored bytes back into the red, green,
 * blue order of Colour.
 */
#pragma once

#include "base/bitmap.h"

#include <array>
#include <cstdint>
#include <ostream>

namespace vistrel::test {

struct Colour {
    uint8_t red { 0 };
    uint8_t green { 0 };
    uint8_t blue { 0 };
    friend bool operator==(Colour, Colour) = default;
};

inline void PrintTo(Colour colour, std::ostream* out)
{
    *out << "rgb(" << int(colour.red) << ", " << int(colour.green) << ", " << int(colour.blue) << ")";
}

inline Colour Grey(int level)
{
    const auto v = static_cast<uint8_t>(level);
    return { v, v, v };
}

// Fills [x0, x1) x [y0, y1), counted from the top-left corner.
inline void FillRect(Bitmap& bitmap, int x0, int y0, int x1, int y1, Colour colour)
{
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = bitmap.scanLine(y);
        for (int x = x0; x < x1; ++x) {
            // A pixel is three bytes stored blue, green, red. Nothing is clipped here, so the
            // rectangle must lie inside a 24-bit bitmap.
            row[3 * x] = colour.blue;
            row[3 * x + 1] = colour.green;
            row[3 * x + 2] = colour.red;
        }
    }
}

inline Bitmap MakeFrame(int width, int height, Colour colour)
{
    Bitmap frame(width, height);
    FillRect(frame, 0, 0, width, height, colour);
    return frame;
}

inline Colour PixelAt(const Bitmap& bitmap, int x, int y)
{
    const uint8_t* pixel = bitmap.scanLine(y) + 3 * x;
    return { pixel[2], pixel[1], pixel[0] };
}

}
