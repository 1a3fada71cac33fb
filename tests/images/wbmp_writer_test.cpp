/*
 * Checks the WBMP writer by reading its output back with a small parser of its own, so that a
 * mistake in the writer cannot cancel itself out. Some tests encode a bitmap directly; others save
 * a JPEG in the WAP or WWW folder and let ConvertToWbmp make the WBMP beside it. The fixture
 * points the program's paths at a temporary home for each test and puts the former ones back
 * afterwards.
 */
#include "images/wbmp_writer.h"

#include "base/station_paths.h"
#include "image_test_support.h"
#include "images/jpeg_writer.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace vistrel {
namespace {

// A WBMP type 0 parsed by the book, independent of the writer.
struct ParsedWbmp {
    uint32_t width { 0 };
    uint32_t height { 0 };
    std::vector<uint8_t> rows;

    // Each row starts on a new byte and its leftmost pixel is the highest bit. Pixel x = 10 is in
    // byte 1 under the mask 0x20. The coordinates are not checked, so they must lie inside the
    // picture.
    bool isWhite(uint32_t x, uint32_t y) const
    {
        const size_t rowBytes = (width + 7) / 8;
        return (rows[y * rowBytes + x / 8] & (0x80 >> (x % 8))) != 0;
    }
};

// Reads a number stored seven bits per byte, highest part first, where a set top bit means that
// another byte follows. The bytes 0x81 0x48 give 1 × 128 + 72 = 200. Moves the position past what
// it read, and returns nothing if the data ends early or five bytes pass without a last one.
std::optional<uint32_t> ReadMultiByte(const std::vector<uint8_t>& bytes, size_t& at)
{
    uint32_t value = 0;
    for (int i = 0; i < 5 && at < bytes.size(); ++i) {
        const uint8_t b = bytes[at++];
        value = (value << 7) | (b & 0x7F);
        if ((b & 0x80) == 0)
            return value;
    }
    return std::nullopt;
}

std::optional<ParsedWbmp> ParseWbmp(const std::vector<uint8_t>& bytes)
{
    size_t at = 0;
    const auto type = ReadMultiByte(bytes, at);
    // The position is checked before the fixed header byte is read, as the data may end right
    // after the type.
    if (!type || *type != 0 || at >= bytes.size() || bytes[at++] != 0)
        return std::nullopt;
    const auto width = ReadMultiByte(bytes, at);
    const auto height = ReadMultiByte(bytes, at);
    if (!width || !height)
        return std::nullopt;
    ParsedWbmp parsed { *width, *height, std::vector<uint8_t>(bytes.begin() + static_cast<long>(at), bytes.end()) };
    // The rest must be exactly the rows, neither cut short nor followed by extra bytes: 200 × 3
    // needs 25 × 3 = 75. isWhite relies on this to stay inside the vector.
    if (parsed.rows.size() != (parsed.width + 7) / 8 * parsed.height)
        return std::nullopt;
    return parsed;
}

// Left part black, the rest white.
Bitmap SplitBitmap(int width, int height, int blackColumns)
{
    Bitmap bitmap(width, height);
    bitmap.fill(255, 255, 255);
    for (int y = 0; y < height; ++y)
        std::fill(bitmap.scanLine(y), bitmap.scanLine(y) + 3 * blackColumns, 0);
    return bitmap;
}

// Goes pixel by pixel, not byte by byte, so the padding bits at the end of a row never count.
int CountWhite(const ParsedWbmp& wbmp)
{
    int white = 0;
    for (uint32_t y = 0; y < wbmp.height; ++y)
        for (uint32_t x = 0; x < wbmp.width; ++x)
            white += wbmp.isWhite(x, y) ? 1 : 0;
    return white;
}

class WbmpWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The paths are shared by the whole program, so they have to be saved before SetPaths
        // replaces them.
        m_savedPaths = Paths();
        SetPaths(StationPaths::forHome(m_home.path(), LanguageId::Polish));
        std::filesystem::create_directories(Paths().wwwFolder);
        std::filesystem::create_directories(Paths().wapFolder);
    }
    void TearDown() override { SetPaths(m_savedPaths); }

    test::TempFolder m_home;
    StationPaths m_savedPaths;
};

TEST_F(WbmpWriterTest, WritesTypeZeroWithMultiByteSizesAndWhiteAsOne)
{
    // 200 needs two bytes of size; the edge at 100 falls inside a byte.
    const std::string path = m_home.path() + "a.wbmp";
    ASSERT_EQ(SaveWbmp(SplitBitmap(200, 3, 100), path), 0);

    const std::vector<uint8_t> bytes = test::ReadBytes(path);
    // Two header bytes, two of width, one of height and at least one of pixels; the indexing below
    // relies on it.
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(bytes[2], 0x81);
    EXPECT_EQ(bytes[3], 0x48);
    const auto wbmp = ParseWbmp(bytes);
    ASSERT_TRUE(wbmp);
    EXPECT_EQ(wbmp->width, 200u);
    EXPECT_EQ(wbmp->height, 3u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 200; ++x)
            ASSERT_EQ(wbmp->isWhite(x, y), x >= 100) << x << "," << y;
}

TEST_F(WbmpWriterTest, KeepsTheToneOfGreyAreas)
{
    Bitmap grey(64, 32);
    grey.fill(128, 128, 128);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(EncodeWbmp(grey, bytes), 0);
    const auto wbmp = ParseWbmp(bytes);
    ASSERT_TRUE(wbmp);
    const int white = CountWhite(*wbmp);
    // Of 2048 pixels, 1024 should be white, give or take 102. A plain threshold would make the
    // area all black or all white and fail.
    EXPECT_NEAR(white, 64 * 32 / 2, 64 * 32 / 20);
}

TEST_F(WbmpWriterTest, ConvertsTheJpegBesideItToTheRequestedSize)
{
    // The edge at column 160 of 320 lands at column 50 of 100, far from the columns 10 and 90
    // checked below.
    ASSERT_EQ(SaveJpeg(SplitBitmap(320, 240, 160), Paths().wapFolder + "obraz1.jpg", 90), 0);

    ASSERT_EQ(ConvertToWbmp("obraz1", 100, 75, ImageFolder::Wap), kWbmpWritten);

    const auto wbmp = ParseWbmp(test::ReadBytes(Paths().wapFolder + "obraz1.wbmp"));
    ASSERT_TRUE(wbmp);
    EXPECT_EQ(wbmp->width, 100u);
    EXPECT_EQ(wbmp->height, 75u);
    // Away from the edge, where the JPEG rings.
    for (uint32_t y = 0; y < 75; ++y) {
        EXPECT_FALSE(wbmp->isWhite(10, y));
        EXPECT_TRUE(wbmp->isWhite(90, y));
    }
    EXPECT_FALSE(std::filesystem::exists(Paths().wwwFolder + "obraz1.wbmp"));
}

TEST_F(WbmpWriterTest, ConvertsInTheWwwFolderForKindOne)
{
    // No black columns, so each of the 1200 pixels must come out white.
    ASSERT_EQ(SaveJpeg(SplitBitmap(64, 48, 0), Paths().wwwFolder + "1x40x30x50.jpg", 50), 0);
    EXPECT_EQ(ConvertToWbmp("1x40x30x50", 40, 30, ImageFolder::Www), kWbmpWritten);
    const auto wbmp = ParseWbmp(test::ReadBytes(Paths().wwwFolder + "1x40x30x50.wbmp"));
    ASSERT_TRUE(wbmp);
    EXPECT_EQ(CountWhite(*wbmp), 40 * 30);
}

TEST_F(WbmpWriterTest, ConversionFailuresWriteNothing)
{
    // With real JPEGs both outside and inside the folder, the bad sizes cannot fail merely for
    // want of a picture, and a conversion that escaped the folder would leave a file to find.
    ASSERT_EQ(SaveJpeg(SplitBitmap(32, 32, 16), m_home.path() + "outside.jpg", 90), 0);
    ASSERT_EQ(SaveJpeg(SplitBitmap(32, 32, 16), Paths().wapFolder + "ok.jpg", 90), 0);
    struct Case {
        std::string baseName;
        int width;
        int height;
    };
    const Case cases[] = {
        { "absent", 100, 75 },     // no JPEG to convert
        { "../outside", 100, 75 }, // the name leaves the folder
        { "sub/ok", 100, 75 },
        { "", 100, 75 },
        { "ok", 0, 75 },
        { "ok", 100, -1 },
        { "ok", 5000, 75 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConvertToWbmp(c.baseName, c.width, c.height, ImageFolder::Wap), kWbmpFailed) << c.baseName;
    // Compares the whole folder listing, so a half-written or oddly named file would show as well.
    EXPECT_EQ(test::FolderEntries(Paths().wapFolder), std::vector<std::string> { "ok.jpg" });
    EXPECT_FALSE(std::filesystem::exists(m_home.path() + "outside.wbmp"));
}

}
}
