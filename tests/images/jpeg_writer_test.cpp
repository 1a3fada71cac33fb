#include "images/jpeg_writer.h"

#include "image_test_support.h"
#include "images/palette.h"
#include "support/scene_planes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>
#include <turbojpeg.h>

namespace vistrel {
namespace {

using test::Bgr;

struct Decoded {
    int width { 0 };
    int height { 0 };
    int subsampling { -1 };
    std::vector<uint8_t> rgb; // top-down, 3 bytes a pixel
};

// Decodes with turbojpeg directly, independent of LoadJpeg.
bool Decode(const std::vector<uint8_t>& jpeg, Decoded& out)
{
    tjhandle handle = tjInitDecompress();
    int colourspace = 0;
    // The header comes first because its width and height size the buffer: 64 x 48 x 3 = 9216
    // bytes for the fixture's picture.
    bool ok = tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &out.width, &out.height, &out.subsampling,
                  &colourspace)
        == 0;
    if (ok) {
        out.rgb.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 3);
        // A pitch of 0 means rows without padding, which DecodedPixel counts on; flags of 0 give
        // the top row first.
        ok = tjDecompress2(handle, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0)
            == 0;
    }
    // Reached on success and failure alike, so the handle is released either way.
    tjDestroy(handle);
    return ok;
}

Bgr DecodedPixel(const Decoded& d, int x, int y)
{
    const uint8_t* p = d.rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(d.width) + static_cast<size_t>(x)) * 3;
    return { p[2], p[1], p[0] };
}

// A plain scan for the byte pair, without parsing segments. It works on the compressed data too,
// where an 0xFF data byte is followed by a stuffed 0x00 and so cannot look like a frame header.
bool HasMarker(const std::vector<uint8_t>& jpeg, uint8_t marker)
{
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker)
            return true;
    return false;
}

class JpegWriterTest : public ::testing::Test {
protected:
    std::string pathOf(const std::string& name) const { return m_folder.path() + name; }

    test::TempFolder m_folder;
    Bitmap m_picture = test::TwoBandBitmap(64, 48, { 0, 0, 255 }, { 255, 0, 0 }); // red over blue
};

TEST_F(JpegWriterTest, WritesABaselineColourJpegTheRightWayUp)
{
    ASSERT_EQ(SaveJpeg(m_picture, pathOf("a.jpg"), 90), 0);

    const std::vector<uint8_t> jpeg = test::ReadBytes(pathOf("a.jpg"));
    Decoded decoded;
    ASSERT_TRUE(Decode(jpeg, decoded));
    EXPECT_EQ(decoded.width, 64);
    EXPECT_EQ(decoded.height, 48);
    EXPECT_EQ(decoded.subsampling, TJSAMP_420);
    EXPECT_TRUE(HasMarker(jpeg, 0xC0)) << "baseline frame header";
    EXPECT_FALSE(HasMarker(jpeg, 0xC2)) << "progressive frame header";
    // Rows 4 and 43 lie far from the border at row 24, where the colours blur. A flipped picture
    // would be off by about 510, far above 30.
    EXPECT_LT(test::ColourDistance(DecodedPixel(decoded, 32, 4), { 0, 0, 255 }), 30);
    EXPECT_LT(test::ColourDistance(DecodedPixel(decoded, 32, 43), { 255, 0, 0 }), 30);
}

struct QualityCase {
    int requested;
    int encodedAs;
};

// A failing case says the quality it asked for, not the struct's raw bytes.
void PrintTo(const QualityCase& c, std::ostream* out)
{
    *out << "quality " << c.requested << " encoded as " << c.encodedAs;
}

// Inherits the folder and picture from the fixture and adds the quality pair as the parameter.
class JpegQualityTest : public JpegWriterTest, public ::testing::WithParamInterface<QualityCase> { };

TEST_P(JpegQualityTest, ClampsQualityToOneThroughHundred)
{
    const QualityCase c = GetParam();
    ASSERT_EQ(SaveJpeg(m_picture, pathOf("requested.jpg"), c.requested), 0);
    // Encoding the same picture at the clamped quality gives the reference; equal bytes show that
    // both calls used the same setting.
    ASSERT_EQ(SaveJpeg(m_picture, pathOf("expected.jpg"), c.encodedAs), 0);
    const std::vector<uint8_t> requested = test::ReadBytes(pathOf("requested.jpg"));
    EXPECT_EQ(requested, test::ReadBytes(pathOf("expected.jpg")));
    Decoded decoded;
    EXPECT_TRUE(Decode(requested, decoded));
}

// Two values on each side of the range, one of them next to the limit.
INSTANTIATE_TEST_SUITE_P(Clamps, JpegQualityTest,
    ::testing::Values(QualityCase { 0, 1 }, QualityCase { -20, 1 }, QualityCase { 101, 100 },
        QualityCase { 150, 100 }));

TEST_F(JpegWriterTest, QualityChangesTheEncoding)
{
    // Guards the clamp test: were quality ignored, every file would match.
    std::vector<uint8_t> low;
    std::vector<uint8_t> high;
    const Bitmap noisy = [] {
        Bitmap b(64, 48);
        for (size_t i = 0; i < b.imageSize(); ++i)
            b.data()[i] = static_cast<uint8_t>((i * 7919u) >> 3);
        return b;
    }();
    ASSERT_EQ(EncodeJpeg(noisy, 1, low), 0);
    ASSERT_EQ(EncodeJpeg(noisy, 100, high), 0);
    EXPECT_LT(low.size(), high.size());
}

TEST_F(JpegWriterTest, EncodesAPaletteBitmapThroughItsPalette)
{
    Bitmap indexed;
    // The picture now holds indices, so the right colours in the file show that they were looked
    // up and not taken as grey levels.
    ReduceToPalette(m_picture, indexed);
    ASSERT_EQ(SaveJpeg(indexed, pathOf("p.jpg"), 95), 0);
    Bitmap loaded;
    ASSERT_EQ(LoadJpeg(pathOf("p.jpg"), loaded), 0);
    EXPECT_EQ(loaded.width(), 64);
    EXPECT_LT(test::ColourDistance(test::PixelAt(loaded, 10, 2), { 0, 0, 255 }), 30);
    EXPECT_LT(test::ColourDistance(test::PixelAt(loaded, 10, 45), { 255, 0, 0 }), 30);
}

TEST_F(JpegWriterTest, ReplacesAnExistingFileAndLeavesNoTemporaryBehind)
{
    test::WriteBytes(pathOf("a.jpg"), "old picture");
    ASSERT_EQ(SaveJpeg(m_picture, pathOf("a.jpg"), 50), 0);
    Decoded decoded;
    EXPECT_TRUE(Decode(test::ReadBytes(pathOf("a.jpg")), decoded));
    // Comparing the whole listing catches a leftover temporary file under any name.
    EXPECT_EQ(test::FolderEntries(m_folder.path()), std::vector<std::string> { "a.jpg" });
}

TEST_F(JpegWriterTest, FailuresReturnMinusOneAndKeepTheOldFile)
{
    EXPECT_EQ(SaveJpeg(m_picture, pathOf("missing/a.jpg"), 90), -1);
    EXPECT_EQ(SaveJpeg(m_picture, "", 90), -1);

    test::WriteBytes(pathOf("keep.jpg"), "old picture");
    // An empty bitmap cannot be encoded, and the file already at the path must survive the
    // attempt.
    EXPECT_EQ(SaveJpeg(Bitmap(), pathOf("keep.jpg"), 90), -1);
    const std::vector<uint8_t> kept = test::ReadBytes(pathOf("keep.jpg"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old picture");
    EXPECT_EQ(test::FolderEntries(m_folder.path()), std::vector<std::string> { "keep.jpg" });
}

TEST_F(JpegWriterTest, ReaderNeverSeesAHalfWrittenPicture)
{
    // The web server sends the file while the next frame may be rewriting it.
    const Bitmap large = test::TwoBandBitmap(320, 240, { 10, 200, 30 }, { 200, 10, 30 });
    const std::string path = pathOf("live.jpg");
    // Saved once before the thread starts, so the reader finds a picture from its first read.
    ASSERT_EQ(SaveJpeg(large, path, 90), 0);
    std::atomic<bool> stop { false };
    std::thread writer([&] {
        for (int i = 0; i < 150; ++i)
            SaveJpeg(large, path, 60 + i % 40);
        stop = true;
    });
    int torn = 0;
    int reads = 0;
    // Reads as fast as it can until the writer has finished its 150 saves, to meet as many
    // replacements as possible.
    while (!stop) {
        const std::vector<uint8_t> bytes = test::ReadBytes(path);
        ++reads;
        // A whole JPEG starts with FF D8 and ends with FF D9. The size test comes first to protect
        // the indexing, and it makes an empty or missing file count as torn.
        const bool whole = bytes.size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[bytes.size() - 2] == 0xFF
            && bytes.back() == 0xD9;
        if (!whole)
            ++torn;
    }
    // The thread uses locals of this test by reference, so it has to end before they do.
    writer.join();
    // Without a single read, a torn count of 0 would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0);
}

TEST_F(JpegWriterTest, LoadRejectsWhatIsNotAJpeg)
{
    Bitmap loaded;
    // A missing file and a file with other content both give -1.
    EXPECT_EQ(LoadJpeg(pathOf("none.jpg"), loaded), -1);
    test::WriteBytes(pathOf("text.jpg"), "not a picture at all");
    EXPECT_EQ(LoadJpeg(pathOf("text.jpg"), loaded), -1);
}

}
}

namespace vistrel {
namespace {

// A picture with smooth ramps, sharp edges and a top unlike its bottom.
Bitmap RampScene(int width, int height)
{
    Bitmap bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const bool square = x >= 20 && x < 60 && y >= 10 && y < 40;
            row[3 * x] = square ? 220 : static_cast<uint8_t>(x * 255 / width);
            row[3 * x + 1] = square ? 30 : static_cast<uint8_t>(y * 255 / height);
            row[3 * x + 2] = static_cast<uint8_t>(y < height / 3 ? 200 : 60);
        }
    }
    return bitmap;
}

double PsnrAgainst(const Bitmap& source, const Decoded& decoded)
{
    double squares = 0;
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            const auto got = DecodedPixel(decoded, x, y);
            const uint8_t* want = source.scanLine(y) + 3 * x;
            const double differences[3]
                = { double(got.blue) - want[0], double(got.green) - want[1], double(got.red) - want[2] };
            for (double difference : differences)
                squares += difference * difference;
        }
    }
    const double mean = squares / (3.0 * source.width() * source.height());
    return mean == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
}

// A frame's planes make the same picture as its BGR, in either range.
TEST(JpegFromPlanes, ThePictureIsTheSourceWhateverTheFrameCameIn)
{
    struct Case {
        const char* name;
        bool planes;
        bool fullRange;
    };
    const Case cases[] = {
        { "BGR", false, false },
        { "video-range planes", true, false },
        { "full-range planes", true, true },
    };
    const Bitmap source = RampScene(96, 64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> jpeg;
        if (c.planes) {
            const test::ScenePlanes planes(source, c.fullRange);
            ASSERT_EQ(EncodeJpeg(planes.planes(), 90, jpeg), 0);
        } else {
            ASSERT_EQ(EncodeJpeg(source, 90, jpeg), 0);
        }
        Decoded decoded;
        ASSERT_TRUE(Decode(jpeg, decoded));
        EXPECT_EQ(decoded.width, 96);
        EXPECT_EQ(decoded.height, 64);
        EXPECT_EQ(decoded.subsampling, TJSAMP_420);
        EXPECT_GT(PsnrAgainst(source, decoded), 30.0);
    }
    std::vector<uint8_t> jpeg;
    EXPECT_EQ(EncodeJpeg(YuvPlanes {}, 90, jpeg), -1) << "no planes, no picture";
}

}
}
