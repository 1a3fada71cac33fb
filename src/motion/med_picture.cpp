/*
 * Copies a frame onto a 24-bit picture, cut or scaled, derives an edge map from a picture and
 * draws grid lines and cell highlights in place. Pixels are blue-green-red bytes throughout, and
 * palette frames are expanded while they are copied. The overlays take their positions from
 * CellStart and CellExtent, so lines and highlights agree on where a cell begins. FrameStretcher
 * alone keeps state between calls, a column table that depends on the two widths.
 */
#include "motion/med_picture.h"

#include "motion/med_arithmetic.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vistrel {

namespace {

constexpr uint8_t kGridGrey = 0x80;

// Writes pixels [0, count) of frame row y as blue-green-red bytes.
void CopyFrameRow(const Bitmap& frame, int y, int count, uint8_t* out)
{
    const uint8_t* source = frame.scanLine(y);
    if (frame.format() == Bitmap::Format::Bgr24) {
        std::memcpy(out, source, 3 * static_cast<size_t>(count));
        return;
    }
    const auto& palette = frame.palette();
    for (int x = 0; x < count; ++x, out += 3) {
        // A palette entry holds blue in its lowest byte, then green, then red.
        const uint32_t entry = palette[source[x]];
        out[0] = static_cast<uint8_t>(entry);
        out[1] = static_cast<uint8_t>(entry >> 8);
        out[2] = static_cast<uint8_t>(entry >> 16);
    }
}

// The smallest squared channel difference whose rounded root exceeds
// sensitivity. A root of an integer is never an exact half, so
// Round(sqrt(q)) > s  <=>  q > s^2 + s + 1/4  <=>  q >= s^2 + s + 1.
int64_t EdgeSquareThreshold(int sensitivity)
{
    // With threshold 0 even equal neighbours count as an edge, so the map turns black apart from
    // its first column.
    if (sensitivity < 0)
        return 0;
    const auto s = static_cast<int64_t>(sensitivity);
    // Sensitivity 10 gives 111: a square sum of 110 has the root 10.49, which rounds to 10 and is
    // no edge, while 111 has 10.54, which rounds to 11 and is one.
    return s * s + s + 1;
}

// Brightened for all 256 byte values, worked out on first use so that marking a cell needs a
// lookup per channel instead of long double arithmetic.
const std::array<uint8_t, 256>& BrightenTable()
{
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> values {};
        for (int v = 0; v < 256; ++v)
            values[static_cast<size_t>(v)] = Brightened(static_cast<uint8_t>(v));
        return values;
    }();
    return table;
}

}

void PutFrameNormal(const Bitmap& frame, Bitmap& picture)
{
    if (picture.isEmpty())
        return;
    const int width = picture.width();
    const int copiedColumns = std::min(width, frame.width());
    const int copiedRows = std::min(picture.height(), frame.height());
    const size_t rowBytes = 3 * static_cast<size_t>(width);
    // A negative column count would become a huge size_t, so it is raised to 0 before the
    // conversion.
    const size_t copiedBytes = 3 * static_cast<size_t>(std::max(0, copiedColumns));
    for (int y = 0; y < picture.height(); ++y) {
        uint8_t* row = picture.scanLine(y);
        if (y >= copiedRows) {
            std::memset(row, 0, rowBytes);
            continue;
        }
        CopyFrameRow(frame, y, copiedColumns, row);
        // The margin is cleared on each call, since the picture may still hold pixels of an
        // earlier, wider frame.
        std::memset(row + copiedBytes, 0, rowBytes - copiedBytes);
    }
}

void FrameStretcher::put(const Bitmap& frame, Bitmap& picture)
{
    // An empty frame leaves the picture as it was; the check also keeps zero sizes out of the
    // divisions below.
    if (picture.isEmpty() || frame.isEmpty())
        return;
    const int width = picture.width();
    const int height = picture.height();
    // The heights are no part of this test because source rows are computed afresh in the loop
    // below.
    if (frame.width() != m_frameWidth || width != m_pictureWidth) {
        m_frameWidth = frame.width();
        m_pictureWidth = width;
        m_sourceX.resize(static_cast<size_t>(std::max(0, width)));
        // Samples at the centre of each target pixel: 8 source columns on 4 target columns give 1,
        // 3, 5 and 7. As 2x + 1 stays below twice the width, the index stays below the frame
        // width. The 64-bit product avoids overflow.
        for (int x = 0; x < width; ++x)
            m_sourceX[static_cast<size_t>(x)]
                = static_cast<int>((2 * static_cast<int64_t>(x) + 1) * m_frameWidth / (2 * static_cast<int64_t>(width)));
    }
    // With equal widths the column table maps each x to itself, so whole rows can be copied
    // instead.
    const bool sameWidth = frame.width() == width;
    const bool palette = frame.format() == Bitmap::Format::Pal8;
    const int* sourceX = m_sourceX.data();
    for (int y = 0; y < height; ++y) {
        const auto sourceY = static_cast<int>((2 * static_cast<int64_t>(y) + 1) * frame.height() / (2 * static_cast<int64_t>(height)));
        uint8_t* out = picture.scanLine(y);
        if (sameWidth) {
            CopyFrameRow(frame, sourceY, width, out);
            continue;
        }
        const uint8_t* sourceRow = frame.scanLine(sourceY);
        if (palette) {
            for (int x = 0; x < width; ++x, out += 3) {
                const uint32_t entry = frame.palette()[sourceRow[sourceX[x]]];
                out[0] = static_cast<uint8_t>(entry);
                out[1] = static_cast<uint8_t>(entry >> 8);
                out[2] = static_cast<uint8_t>(entry >> 16);
            }
            continue;
        }
        for (int x = 0; x < width; ++x, out += 3) {
            const uint8_t* source = sourceRow + 3 * static_cast<size_t>(sourceX[x]);
            out[0] = source[0];
            out[1] = source[1];
            out[2] = source[2];
        }
    }
}

void BuildEdgeMap(const Bitmap& picture, Bitmap& edges, int sensitivity)
{
    // Sizes and tables in locals: byte stores may alias anything, so the
    // compiler would reload members after every pixel.
    const int width = picture.width();
    const int height = picture.height();
    edges.setSize(width, height);
    if (edges.isEmpty())
        return;
    const int64_t threshold = EdgeSquareThreshold(sensitivity);
    for (int y = 0; y < height; ++y) {
        // The left neighbour is read after its place in the output was written, so edges must not
        // be the same bitmap as picture.
        const uint8_t* in = picture.scanLine(y);
        uint8_t* out = edges.scanLine(y);
        if (width > 0)
            std::memset(out, 255, 3);
        for (int x = 1; x < width; ++x) {
            const uint8_t* pixel = in + 3 * static_cast<size_t>(x);
            // Index -3 is the blue byte of the pixel to the left; starting at x = 1 keeps it
            // inside the row.
            const int dB = pixel[0] - pixel[-3];
            const int dG = pixel[1] - pixel[-2];
            const int dR = pixel[2] - pixel[-1];
            const bool edge = dB * dB + dG * dG + dR * dR >= threshold;
            const auto level = static_cast<uint8_t>(edge ? 0 : 255);
            uint8_t* target = out + 3 * static_cast<size_t>(x);
            target[0] = level;
            target[1] = level;
            target[2] = level;
        }
    }
}

void DrawGrid(Bitmap& picture, int columns, int rows)
{
    const int width = picture.width();
    const int height = picture.height();
    if (width <= 0 || height <= 0)
        return;
    // Line k lies on the first pixel row of cell row k, just past row k - 1. With height 120 and 4
    // rows the lines are at 30, 60 and 90; the one at 120 falls outside and is skipped.
    for (int k = 1; k <= rows; ++k) {
        const int y = CellStart(k, rows, height);
        if (y < 0 || y >= height)
            continue;
        std::memset(picture.scanLine(y), kGridGrey, 3 * static_cast<size_t>(width - 1));
    }
    for (int k = 1; k <= columns; ++k) {
        const int x = CellStart(k, columns, width);
        if (x < 0 || x >= width)
            continue;
        for (int y = 0; y < height - 1; ++y)
            std::memset(picture.scanLine(y) + 3 * static_cast<size_t>(x), kGridGrey, 3);
    }
}

void MarkCell(Bitmap& picture, int row, int column, int columns, int rows, bool onEdgeMap)
{
    const int width = picture.width();
    const int height = picture.height();
    if (width <= 0 || height <= 0)
        return;
    // Row and column must lie within the grid: the far ends are clamped below, the starting corner
    // is not.
    const int y0 = CellStart(row, rows, height);
    const int x0 = CellStart(column, columns, width);
    // Clamping the ranges rather than each coordinate: a pixel on the
    // picture's border is brightened once, not once per clamped step.
    const int y1 = std::min(y0 + CellExtent(rows, height), height - 1);
    // Both ends are inclusive, so a cell starting at 30 with extent 30 covers 30 to 60. Marked
    // neighbours therefore share a strip one pixel wide, which on the frame is brightened once for
    // each of them.
    const int x1 = std::min(x0 + CellExtent(columns, width), width - 1);
    const auto& brighten = BrightenTable();
    for (int y = y0; y <= y1; ++y) {
        uint8_t* pixel = picture.scanLine(y) + 3 * static_cast<size_t>(x0);
        for (int x = x0; x <= x1; ++x, pixel += 3) {
            // Blue is left alone: black edge pixels turn yellow, while white ones stay white.
            if (onEdgeMap) {
                pixel[1] = 255;
                pixel[2] = 255;
                continue;
            }
            // Both channels get the larger brightened value: red 100 and green 60 become 150 and
            // 150. The level is taken before either byte is overwritten.
            const uint8_t level = std::max(brighten[pixel[2]], brighten[pixel[1]]);
            pixel[1] = level;
            pixel[2] = level;
        }
    }
}

}
