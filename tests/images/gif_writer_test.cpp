/*
 * Saves bitmaps as GIF files and reads them back with giflib and, where it is installed, with
 * ffmpeg, so the writer is not judged by its own code. Both readers' pixels are turned into Bgr
 * and compared exactly, which works because the test colours are themselves palette entries. The
 * last test checks that property of the palette, and how far other colours may move when they are
 * reduced.
 */
#include "images/gif_writer.h"

#include "image_test_support.h"
#include "images/palette.h"

#include <cstdio>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <memory>

namespace vistrel {
namespace {

using test::Bgr;

// Lets unique_ptr close the file on every path; the error code from closing is dropped.
struct GifReaderCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};
using GifReader = std::unique_ptr<GifFileType, GifReaderCloser>;

GifReader OpenGif(const std::string& path)
{
    int error = 0;
    GifReader gif(DGifOpenFileName(path.c_str(), &error));
    // Opening reads only the header; DGifSlurp loads the images that GifPixel needs. A failure in
    // either step gives a null reader.
    if (gif && DGifSlurp(gif.get()) != GIF_OK)
        gif.reset();
    return gif;
}

Bgr GifPixel(const GifFileType& gif, int x, int y)
{
    const SavedImage& image = gif.SavedImages[0];
    // An image's own colour map takes precedence over the global one, as the format requires.
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif.SColorMap;
    // Rows follow each other without padding, so the step from row to row is the image width.
    const GifColorType c = map->Colors[image.RasterBits[y * image.ImageDesc.Width + x]];
    return { c.Blue, c.Green, c.Red };
}

// rgb24 rows from the top, decoded by ffmpeg: a reader that is not ours.
std::vector<uint8_t> DecodeWithFfmpeg(const std::string& path)
{
    const std::string command = "ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
    std::vector<uint8_t> rgb;
    // Owning the pipe with pclose ends the process on every return. ffmpeg's messages are
    // discarded, so a failed decode shows only as missing bytes, which the caller's size check
    // catches.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return rgb;
    uint8_t buffer[4096];
    size_t got = 0;
    // A pipe may deliver any amount at a time, so blocks are appended as they come until a read
    // gives nothing.
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        rgb.insert(rgb.end(), buffer, buffer + got);
    return rgb;
}

bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

class GifWriterTest : public ::testing::Test {
protected:
    std::string pathOf(const std::string& name) const { return m_folder.path() + name; }

    test::TempFolder m_folder;
    // Odd width: rows of an 8-bit bitmap are padded, the GIF's are not.
    Bitmap m_picture = test::TwoBandBitmap(37, 20, { 0, 255, 0 }, { 255, 255, 255 }); // green over white
};

TEST_F(GifWriterTest, WritesThePaletteBitmapAsIs)
{
    Bitmap indexed;
    ReduceToPalette(m_picture, indexed);
    // A single odd pixel in the corner shows that the indices are written unchanged and that the
    // first row is still on top.
    indexed.scanLine(0)[0] = StationPaletteIndex(255, 0, 0); // a red top-left pixel
    ASSERT_EQ(SaveGif(indexed, pathOf("a.gif")), 0);

    const GifReader gif = OpenGif(pathOf("a.gif"));
    ASSERT_TRUE(gif);
    ASSERT_EQ(gif->ImageCount, 1);
    EXPECT_EQ(gif->SWidth, 37);
    EXPECT_EQ(gif->SHeight, 20);
    EXPECT_EQ(test::ColourDistance(GifPixel(*gif, 0, 0), { 0, 0, 255 }), 0);
    // Column 36 is the last one, next to the padding in the bitmap's row.
    EXPECT_EQ(test::ColourDistance(GifPixel(*gif, 36, 0), { 0, 255, 0 }), 0);
    EXPECT_EQ(test::ColourDistance(GifPixel(*gif, 36, 19), { 255, 255, 255 }), 0);
}

TEST_F(GifWriterTest, ReducesATrueColourBitmapFirst)
{
    ASSERT_EQ(SaveGif(m_picture, pathOf("b.gif")), 0);
    const GifReader gif = OpenGif(pathOf("b.gif"));
    ASSERT_TRUE(gif);
    EXPECT_EQ(test::ColourDistance(GifPixel(*gif, 5, 2), { 0, 255, 0 }), 0);
    EXPECT_EQ(test::ColourDistance(GifPixel(*gif, 5, 17), { 255, 255, 255 }), 0);
}

TEST_F(GifWriterTest, FfmpegDecodesIt)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg not installed";
    ASSERT_EQ(SaveGif(m_picture, pathOf("c.gif")), 0);
    const std::vector<uint8_t> rgb = DecodeWithFfmpeg(pathOf("c.gif"));
    // 2220 bytes. An assertion that stops the test, because the lambda below indexes the buffer
    // without a check.
    ASSERT_EQ(rgb.size(), 37u * 20u * 3u);
    const auto at = [&](int x, int y) {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * 37 + static_cast<size_t>(x)) * 3];
        return Bgr { p[2], p[1], p[0] };
    };
    EXPECT_EQ(test::ColourDistance(at(20, 1), { 0, 255, 0 }), 0);
    EXPECT_EQ(test::ColourDistance(at(20, 18), { 255, 255, 255 }), 0);
}

TEST_F(GifWriterTest, FailuresReturnMinusOne)
{
    EXPECT_EQ(SaveGif(m_picture, pathOf("missing/a.gif")), -1);
    EXPECT_EQ(SaveGif(Bitmap(), pathOf("empty.gif")), -1);
    // Neither failure may leave a file behind, not even an empty one.
    EXPECT_TRUE(test::FolderEntries(m_folder.path()).empty());
}

TEST(StationPaletteTest, KeepsPureColoursAndStaysCloseToAnyOther)
{
    const auto& palette = StationPalette();
    for (int i = 0; i < 6 * 7 * 6; ++i) {
        const uint32_t e = palette[static_cast<size_t>(i)];
        // Every one of the 252 entries must map back to its own index, so no two entries can share
        // a colour.
        ASSERT_EQ(StationPaletteIndex(PaletteRed(e), PaletteGreen(e), PaletteBlue(e)), i) << "entry " << i;
    }
    const Bgr pure[] = { { 0, 0, 0 }, { 255, 255, 255 }, { 0, 0, 255 }, { 0, 255, 0 }, { 255, 0, 0 } };
    for (const Bgr c : pure) {
        const uint32_t e = palette[StationPaletteIndex(c.red, c.green, c.blue)];
        EXPECT_EQ(test::ColourDistance({ PaletteBlue(e), PaletteGreen(e), PaletteRed(e) }, c), 0);
    }
    // Half a step of the coarsest channel (6 levels) at most.
    for (int v = 0; v < 256; v += 3) {
        const auto r = static_cast<uint8_t>(v);
        const auto g = static_cast<uint8_t>(255 - v);
        // Moves the channels independently: v = 60 gives red 60, green 195 and blue 300 % 256 =
        // 44.
        const auto b = static_cast<uint8_t>((v * 5) % 256);
        const uint32_t e = palette[StationPaletteIndex(r, g, b)];
        EXPECT_LE(std::abs(PaletteRed(e) - r), 26);
        // Green has 7 levels, 42.5 apart, so half a step is 21.25. Red and blue have 6, 51 apart,
        // so 25.5. Both limits are rounded up.
        EXPECT_LE(std::abs(PaletteGreen(e) - g), 22);
        EXPECT_LE(std::abs(PaletteBlue(e) - b), 26);
    }
}

}
}
