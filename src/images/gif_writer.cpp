/*
 * Builds the whole GIF in memory and only then, when saving, passes the bytes to
 * ReplaceFileContents, so a failed encoding never touches the file. Bitmaps that are not Pal8 go
 * through a per-thread reduced copy first. The giflib calls must keep their order: open, screen
 * description, image description, rows, close.
 */
#include "images/gif_writer.h"

#include "base/bitmap.h"
#include "images/file_replace.h"
#include "images/palette.h"

#include <gif_lib.h>
#include <memory>

namespace vistrel {

namespace {

struct GifCloser {
    // Runs only on the early error returns, where the result is already -1, so the close error is
    // dropped.
    void operator()(GifFileType* gif) const { EGifCloseFile(gif, nullptr); }
};
using GifWriter = std::unique_ptr<GifFileType, GifCloser>;

struct ColorMapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using ColorMap = std::unique_ptr<ColorMapObject, ColorMapDeleter>;

int AppendToVector(GifFileType* gif, const GifByteType* bytes, int size)
{
    // UserData is the vector's address given to EGifOpen. Returning the full size reports success;
    // giflib takes a short count as a write error.
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + size);
    return size;
}

ColorMap MakeColorMap(const std::array<uint32_t, 256>& palette)
{
    GifColorType colours[256];
    for (size_t i = 0; i < palette.size(); ++i) {
        colours[i].Red = PaletteRed(palette[i]);
        colours[i].Green = PaletteGreen(palette[i]);
        colours[i].Blue = PaletteBlue(palette[i]);
    }
    return ColorMap(GifMakeMapObject(256, colours));
}

int EncodePal8(const Bitmap& bitmap, std::vector<uint8_t>& gif)
{
    gif.clear();
    int error = 0;
    GifWriter writer(EGifOpen(&gif, AppendToVector, &error));
    if (!writer)
        return -1;
    ColorMap colours = MakeColorMap(bitmap.palette());
    if (!colours)
        return -1;
    // The screen description copies the colour map.
    if (EGifPutScreenDesc(writer.get(), bitmap.width(), bitmap.height(), 8, 0, colours.get()) == GIF_ERROR)
        return -1;
    // Not interlaced, and without a local colour map, so the pixels use the screen's map.
    if (EGifPutImageDesc(writer.get(), 0, 0, bitmap.width(), bitmap.height(), false, nullptr) == GIF_ERROR)
        return -1;
    std::vector<GifPixelType> row(static_cast<size_t>(bitmap.width()));
    for (int y = 0; y < bitmap.height(); ++y) {
        const uint8_t* line = bitmap.scanLine(y);
        // EGifPutLine takes a non-const row, so it gets a copy and the bitmap stays untouched.
        row.assign(line, line + bitmap.width());
        if (EGifPutLine(writer.get(), row.data(), bitmap.width()) == GIF_ERROR)
            return -1;
    }
    // Closing writes the trailer; only then is the picture whole.
    if (EGifCloseFile(writer.release(), &error) == GIF_ERROR)
        return -1;
    return 0;
}

}

int EncodeGif(const Bitmap& bitmap, std::vector<uint8_t>& gif)
{
    // GIF stores width and height in 16 bits: 65535 still fits, 65536 is refused.
    if (bitmap.isEmpty() || bitmap.width() > 0xFFFF || bitmap.height() > 0xFFFF)
        return -1;
    if (bitmap.format() == Bitmap::Format::Pal8)
        return EncodePal8(bitmap, gif);
    thread_local Bitmap reduced;
    ReduceToPalette(bitmap, reduced);
    return EncodePal8(reduced, gif);
}

int SaveGif(const Bitmap& bitmap, const std::string& path)
{
    // Kept per thread so that its capacity is reused by the next save.
    thread_local std::vector<uint8_t> gif;
    if (EncodeGif(bitmap, gif) != 0)
        return -1;
    return ReplaceFileContents(path, gif.data(), gif.size());
}

}
