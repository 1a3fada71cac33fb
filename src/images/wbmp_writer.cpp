/*
 * Turns a bitmap into a black-and-white WBMP, in memory or on disk, or starts from a JPEG already
 * in a station folder. The conversion checks the request, loads and scales the picture, then
 * passes it to the save step, which encodes it and replaces the file. Scratch bitmaps and the byte
 * buffer are thread_local, so threads never share them.
 */
#include "images/wbmp_writer.h"

#include "base/bitmap.h"
#include "base/station_paths.h"
#include "images/file_replace.h"
#include "images/jpeg_writer.h"
#include "images/palette.h"
#include "images/scaling.h"

#include <algorithm>

namespace vistrel {

namespace {

// WBMP "multi-byte integer": 7 bits a byte, most significant first, the high
// bit set on every byte but the last.
void AppendMultiByte(std::vector<uint8_t>& out, uint32_t value)
{
    // Five groups of 7 bits hold 35 bits, enough for any uint32_t. For 320 the groups are 0x40 and
    // 0x02, written in reverse as 0x82 0x40.
    uint8_t groups[5];
    int count = 0;
    // The body runs at least once, so zero still yields its one byte.
    do {
        groups[count++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1)
        out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
    out.push_back(groups[0]);
}

// The weights add up to 256 and 128 rounds, so white (255, 255, 255) stays 255.
int Brightness(const uint8_t* bgr) { return (bgr[0] * 29 + bgr[1] * 150 + bgr[2] * 77 + 128) >> 8; }

// Reads three bytes a pixel, so palette bitmaps must be expanded first.
void AppendDitheredRows(const Bitmap& bitmap, std::vector<uint8_t>& out)
{
    const int width = bitmap.width();
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    // Error carried into the current and the next row, one spare cell each side.
    std::vector<int> current(static_cast<size_t>(width) + 2, 0);
    std::vector<int> next(static_cast<size_t>(width) + 2, 0);
    for (int y = 0; y < bitmap.height(); ++y) {
        const uint8_t* line = bitmap.scanLine(y);
        const size_t rowStart = out.size();
        // New bytes start black; only white pixels set bits, and the padding bits stay 0.
        out.resize(rowStart + rowBytes, 0);
        for (int x = 0; x < width; ++x) {
            const size_t cell = static_cast<size_t>(x) + 1;
            // Errors are carried in sixteenths (7 + 3 + 5 + 1) and divided only here. A grey of
            // 100 turns black and passes 700 to its right neighbour; if that is also 100, it
            // becomes 100 + 43 = 143 and turns white.
            const int wanted = Brightness(line + 3 * x) + current[cell] / 16;
            const bool white = wanted >= 128;
            if (white)
                out[rowStart + static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            const int error = wanted - (white ? 255 : 0);
            current[cell + 1] += error * 7;
            next[cell - 1] += error * 3;
            next[cell] += error * 5;
            next[cell + 1] += error;
        }
        // The errors gathered for the row below become current, and the used row is cleared to
        // collect the next ones.
        current.swap(next);
        std::fill(next.begin(), next.end(), 0);
    }
}

bool IsPlainFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The explicit length 3 keeps the NUL in the search set; without it the string would end after
    // the backslash.
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Far above any telephone screen; keeps a bad request from allocating gigabytes.
constexpr int kMaxWbmpSide = 4096;

bool IsWbmpSide(int pixels) { return pixels > 0 && pixels <= kMaxWbmpSide; }

const std::string& FolderOf(ImageFolder folder)
{
    switch (folder) {
    case ImageFolder::Www:
        return Paths().wwwFolder;
    case ImageFolder::Wap:
        return Paths().wapFolder;
    }
    // Reached only by a value outside the enumeration.
    return Paths().wwwFolder;
}

}

int EncodeWbmp(const Bitmap& bitmap, std::vector<uint8_t>& wbmp)
{
    if (bitmap.isEmpty())
        return -1;
    thread_local Bitmap expanded;
    const Bitmap* source = &bitmap;
    if (bitmap.format() == Bitmap::Format::Pal8) {
        ExpandToBgr(bitmap, expanded);
        source = &expanded;
    }
    wbmp.clear();
    AppendMultiByte(wbmp, 0); // type 0: no compression, black and white
    wbmp.push_back(0);        // fixed header: no extension headers
    AppendMultiByte(wbmp, static_cast<uint32_t>(source->width()));
    AppendMultiByte(wbmp, static_cast<uint32_t>(source->height()));
    AppendDitheredRows(*source, wbmp);
    return 0;
}

int SaveWbmp(const Bitmap& bitmap, const std::string& path)
{
    thread_local std::vector<uint8_t> wbmp;
    if (EncodeWbmp(bitmap, wbmp) != 0)
        return -1;
    return ReplaceFileContents(path, wbmp.data(), wbmp.size());
}

int ConvertToWbmp(const std::string& baseName, int width, int height, ImageFolder folder)
{
    // The base name may come from a web request: it must stay inside the folder.
    if (!IsPlainFileName(baseName) || !IsWbmpSide(width) || !IsWbmpSide(height))
        return kWbmpFailed;
    // No separator is added here, so the folder path has to end with one.
    const std::string base = FolderOf(folder) + baseName;
    thread_local Bitmap picture;
    thread_local Bitmap scaled;
    if (LoadJpeg(base + ".jpg", picture) != 0)
        return kWbmpFailed;
    // Asking for 24 bits spares EncodeWbmp the palette expansion.
    if (ScaleBitmap(picture, scaled, width, Bitmap::Format::Bgr24, height) != 0)
        return kWbmpFailed;
    return SaveWbmp(scaled, base + ".wbmp") == 0 ? kWbmpWritten : kWbmpFailed;
}

}
