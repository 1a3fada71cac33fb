/*
 * Pins down the memory layout of Bitmap and its 40-byte info header, which follow the Windows DIB
 * format: rows padded to four bytes, bottom row first, blue before red. The tests write through
 * one view, such as scanLine or fill, and read the raw bytes back through another. Later ones
 * cover buffer reuse, copying, bounded pixel input and the canvas lock.
 */
#include "base/bitmap.h"

#include "base/text_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace vistrel {
namespace {

TEST(BitmapTest, RowsArePaddedToFourBytes)
{
    // The stride is the row's bytes rounded up to a multiple of four: width 5 at 24 bits needs 15
    // bytes and takes 16, while width 4 needs exactly 12.
    const struct {
        int width;
        Bitmap::Format format;
        size_t stride;
    } cases[] = {
        { 1, Bitmap::Format::Bgr24, 4 },
        { 2, Bitmap::Format::Bgr24, 8 },
        { 3, Bitmap::Format::Bgr24, 12 },
        { 4, Bitmap::Format::Bgr24, 12 },
        { 5, Bitmap::Format::Bgr24, 16 },
        { 320, Bitmap::Format::Bgr24, 960 },
        { 1, Bitmap::Format::Pal8, 4 },
        { 4, Bitmap::Format::Pal8, 4 },
        { 5, Bitmap::Format::Pal8, 8 },
        { 0, Bitmap::Format::Bgr24, 0 },
    };
    for (const auto& c : cases) {
        const Bitmap bitmap(c.width, 3, c.format);
        EXPECT_EQ(bitmap.stride(), c.stride) << c.width;
        EXPECT_EQ(bitmap.imageSize(), c.stride * 3) << c.width;
    }
    // The second argument is bits per pixel: 5 × 16 bits are 10 bytes, padded to 12, and 7 single
    // bits still take 4.
    EXPECT_EQ(DibStride(5, 16), 12u);
    EXPECT_EQ(DibStride(7, 1), 4u);
}

TEST(BitmapTest, NegativeOrZeroSizeIsEmpty)
{
    EXPECT_TRUE(Bitmap().isEmpty());
    // A negative width must not turn into a huge unsigned size.
    EXPECT_TRUE(Bitmap(-4, 3).isEmpty());
    EXPECT_EQ(Bitmap(-4, 3).imageSize(), 0u);
    EXPECT_TRUE(Bitmap(4, 0).isEmpty());
    EXPECT_FALSE(Bitmap(1, 1).isEmpty());
}

TEST(BitmapTest, ScanLinesCountFromTheTopOverBottomUpData)
{
    Bitmap bitmap(3, 4);
    ASSERT_EQ(bitmap.stride(), 12u);
    // Row y starts at (height - 1 - y) × stride, so the last row is at offset 0 and the top row of
    // four at 36.
    EXPECT_EQ(bitmap.scanLine(3), bitmap.data());
    EXPECT_EQ(bitmap.scanLine(0), bitmap.data() + 3 * 12);

    bitmap.scanLine(0)[0] = 0xAA; // top-left pixel, blue
    bitmap.scanLine(3)[2] = 0xBB; // bottom-left pixel, red
    EXPECT_EQ(bitmap.data()[36], 0xAA);
    EXPECT_EQ(bitmap.data()[2], 0xBB);
}

TEST(BitmapTest, FillWritesPixelsInBlueGreenRedOrderAndLeavesThePadding)
{
    Bitmap bitmap(3, 2);
    bitmap.fill(1, 2, 3);
    // Three pixels take 9 bytes; the last 3 are padding, still zero from construction.
    const uint8_t row[12] = { 1, 2, 3, 1, 2, 3, 1, 2, 3, 0, 0, 0 };
    EXPECT_EQ(std::memcmp(bitmap.data(), row, 12), 0);
    EXPECT_EQ(std::memcmp(bitmap.data() + 12, row, 12), 0);
}

TEST(BitmapTest, InfoHeaderBytesAreLittleEndianAtTheirOffsets)
{
    const Bitmap bitmap(3, 2);
    BitmapInfoHeader header = bitmap.infoHeader();
    // The first letter is packed into the lowest byte, so the little-endian header spells MP43 in
    // reading order.
    header.compression = static_cast<uint32_t>(*FourCCToInt("MP43"));
    header.xPelsPerMeter = 0x01020304;
    // Two's complement: -2 is FFFFFFFE, stored as FE FF FF FF.
    header.yPelsPerMeter = -2;
    header.clrImportant = 0xA1B2C3D4;
    const auto bytes = header.toBytes();

    const uint8_t expected[40] = {
        40, 0, 0, 0, // size
        3, 0, 0, 0, // width
        2, 0, 0, 0, // height
        1, 0, // planes
        24, 0, // bit count
        'M', 'P', '4', '3', // compression
        24, 0, 0, 0, // image size: 12 bytes × 2 rows
        4, 3, 2, 1, // x pixels per metre
        0xFE, 0xFF, 0xFF, 0xFF, // y pixels per metre
        0, 0, 0, 0, // colours used
        0xD4, 0xC3, 0xB2, 0xA1, // important colours
    };
    EXPECT_EQ(std::memcmp(bytes.data(), expected, 40), 0);
}

TEST(BitmapTest, InfoHeaderRoundTripsThroughItsBytes)
{
    BitmapInfoHeader header;
    header.width = 640;
    header.height = -480; // top-down
    header.planes = 1;
    header.bitCount = 12;
    header.compression = 0x30323449;
    // 640 × 480 pixels at 12 bits, or 1.5 bytes, each.
    header.sizeImage = 460800;
    header.xPelsPerMeter = 2835;
    header.yPelsPerMeter = 2835;
    header.clrUsed = 3;
    header.clrImportant = 0xFFFFFFFF;

    const auto bytes = header.toBytes();
    const BitmapInfoHeader back = BitmapInfoHeader::fromBytes(bytes.data());
    EXPECT_EQ(back.size, 40u);
    EXPECT_EQ(back.width, 640);
    EXPECT_EQ(back.height, -480);
    EXPECT_EQ(back.planes, 1);
    EXPECT_EQ(back.bitCount, 12);
    EXPECT_EQ(back.compression, 0x30323449u);
    EXPECT_EQ(back.sizeImage, 460800u);
    EXPECT_EQ(back.xPelsPerMeter, 2835);
    EXPECT_EQ(back.yPelsPerMeter, 2835);
    EXPECT_EQ(back.clrUsed, 3u);
    EXPECT_EQ(back.clrImportant, 0xFFFFFFFFu);
    EXPECT_EQ(back.toBytes(), bytes);
}

TEST(BitmapTest, PaletteBitmapHeaderDeclaresItsColours)
{
    const BitmapInfoHeader header = Bitmap(5, 2, Bitmap::Format::Pal8).infoHeader();
    EXPECT_EQ(header.bitCount, 8);
    // Eight bits index 256 entries; the image size is a stride of 8 times 2 rows.
    EXPECT_EQ(header.clrUsed, 256u);
    EXPECT_EQ(header.sizeImage, 16u);
}

TEST(BitmapTest, ShrinkingAndRegrowingReusesTheBuffer)
{
    Bitmap bitmap(320, 240);
    // Equal pointers at the end show that shrinking kept the allocation, so the larger size needed
    // no new one.
    const uint8_t* buffer = bitmap.data();
    bitmap.setSize(160, 120);
    EXPECT_EQ(bitmap.imageSize(), 480u * 120u);
    bitmap.setSize(320, 240);
    EXPECT_EQ(bitmap.data(), buffer);
}

TEST(BitmapTest, CopyTakesSizeFormatPixelsAndPalette)
{
    Bitmap source(5, 3, Bitmap::Format::Pal8);
    source.fill(7, 0, 0);
    source.palette()[7] = 0x00112233;

    // The target starts with another size and format, so each property checked below must have
    // come from the source.
    Bitmap copy(1, 1);
    copy.copyFrom(source);
    EXPECT_EQ(copy.width(), 5);
    EXPECT_EQ(copy.height(), 3);
    EXPECT_EQ(copy.format(), Bitmap::Format::Pal8);
    EXPECT_EQ(std::memcmp(copy.data(), source.data(), source.imageSize()), 0);
    EXPECT_EQ(copy.palette()[7], 0x00112233u);
}

TEST(BitmapTest, AssignPixelsCopiesNoMoreThanTheImage)
{
    // One pixel is 3 bytes, padded to 4, times two rows; the last 4 of the 12 input bytes would
    // run past the image.
    Bitmap bitmap(1, 2); // 8 bytes
    const uint8_t dib[12] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 };
    bitmap.assignPixels(dib, sizeof dib);
    EXPECT_EQ(std::memcmp(bitmap.data(), dib, 8), 0);

    // With input shorter than the image, just the given bytes are written and the rest keeps its
    // zeros.
    Bitmap fresh(1, 2);
    fresh.assignPixels(dib, 3);
    EXPECT_EQ(fresh.data()[2], 3);
    EXPECT_EQ(fresh.data()[3], 0);
}

TEST(BitmapTest, CanvasLockIsATryLockAndCopiesStartUnlocked)
{
    Bitmap bitmap(2, 2);
    ASSERT_TRUE(bitmap.canvasLock().try_lock());

    bool lockedElsewhere = true;
    // The attempt needs a second thread: retrying on the owning thread is undefined for a
    // std::mutex and would succeed on a recursive one.
    std::thread other([&] {
        lockedElsewhere = bitmap.canvasLock().try_lock();
        // A lock must be released by the thread that took it, even when the test is about to fail.
        if (lockedElsewhere)
            bitmap.canvasLock().unlock();
    });
    // Joining comes before the read, as the flag is a plain bool shared by both threads.
    other.join();
    EXPECT_FALSE(lockedElsewhere);

    // Copied while the original is locked, to show that the lock state is not carried over.
    Bitmap copy = bitmap;
    EXPECT_TRUE(copy.canvasLock().try_lock());
    copy.canvasLock().unlock();
    bitmap.canvasLock().unlock();
}

}
}
