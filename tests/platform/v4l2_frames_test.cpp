// A V4L2 camera's buffers, in each format it may hand over, made 4:2:0
// planes or BGR without a device.
#include "platform/v4l2_frames.h"

#include <gtest/gtest.h>
#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vistrel {
namespace {

constexpr uint8_t kPadding = 0xEE;

// The known picture: four coloured blocks above a gradient. Its chroma is
// 4:2:2, each odd row 4 above the row before, so that the 4:2:0 value of a
// block is the two rows' average, exactly.
uint8_t Luma(int x, int y, int width, int height)
{
    static constexpr uint8_t kBlocks[4] = { 81, 145, 41, 235 };
    if (y < height / 2)
        return kBlocks[x * 4 / width];
    return static_cast<uint8_t>(16 + x * 219 / (width - 1));
}

// plane 1 is U, 2 is V, at chroma column column of row y.
uint8_t Chroma422(int plane, int column, int y, int width, int height)
{
    static constexpr uint8_t kBlue[4] = { 90, 54, 236, 128 };
    static constexpr uint8_t kRed[4] = { 236, 34, 110, 128 };
    const int x = 2 * column;
    int level = 0;
    if (y < height / 2)
        level = plane == 1 ? kBlue[x * 4 / width] : kRed[x * 4 / width];
    else
        level = plane == 1 ? 16 + y * 200 / height : 232 - x * 200 / width;
    return static_cast<uint8_t>(level + (y % 2) * 4);
}

uint8_t Chroma420(int plane, int column, int row, int width, int height)
{
    return static_cast<uint8_t>(
        (Chroma422(plane, column, 2 * row, width, height) + Chroma422(plane, column, 2 * row + 1, width, height) + 1)
        / 2);
}

// The BGR picture the BGR24 and MJPEG buffers are made from, top-down.
std::vector<uint8_t> SourceBgr(int width, int height)
{
    static constexpr uint8_t kBlocks[4][3] = { { 0, 0, 255 }, { 0, 200, 0 }, { 255, 40, 40 }, { 230, 230, 230 } };
    std::vector<uint8_t> bgr(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel
                = bgr.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
            if (y < height / 2) {
                std::memcpy(pixel, kBlocks[x * 4 / width], 3);
                continue;
            }
            pixel[0] = static_cast<uint8_t>(x * 255 / width);
            pixel[1] = static_cast<uint8_t>(y * 255 / height);
            pixel[2] = 128;
        }
    }
    return bgr;
}

// The smallest row stride of a format, and the bytes a buffer of stride
// needs: the last row's padding is no part of it.
size_t TightStride(uint32_t format, int width)
{
    switch (format) {
    case V4L2_PIX_FMT_BGR24:
        return static_cast<size_t>(width) * 3;
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
        return static_cast<size_t>(width) * 2;
    default:
        return static_cast<size_t>(width);
    }
}

size_t NeededBytes(uint32_t format, size_t stride, int width, int height)
{
    const auto rows = static_cast<size_t>(height);
    switch (format) {
    case V4L2_PIX_FMT_NV12:
        return stride * rows + stride * (rows / 2 - 1) + static_cast<size_t>(width);
    case V4L2_PIX_FMT_YUV420:
        return stride * rows + stride / 2 * (rows - 1) + static_cast<size_t>(width / 2);
    default:
        return stride * (rows - 1) + TightStride(format, width);
    }
}

// The known picture as a driver would lay it out, padded rows filled with
// what no pixel is, the buffer no longer than it must be.
std::vector<uint8_t> RawBuffer(uint32_t format, int width, int height, uint32_t bytesPerLine)
{
    const size_t stride = std::max<size_t>(bytesPerLine, TightStride(format, width));
    std::vector<uint8_t> buffer(NeededBytes(format, stride, width, height), kPadding);
    const int chromaWidth = width / 2;
    if (format == V4L2_PIX_FMT_BGR24) {
        const std::vector<uint8_t> bgr = SourceBgr(width, height);
        for (int y = 0; y < height; ++y)
            std::memcpy(buffer.data() + static_cast<size_t>(y) * stride,
                bgr.data() + static_cast<size_t>(y * width * 3), static_cast<size_t>(width) * 3);
        return buffer;
    }
    if (format == V4L2_PIX_FMT_YUYV || format == V4L2_PIX_FMT_UYVY) {
        const bool lumaFirst = format == V4L2_PIX_FMT_YUYV;
        for (int y = 0; y < height; ++y) {
            uint8_t* row = buffer.data() + static_cast<size_t>(y) * stride;
            for (int column = 0; column < chromaWidth; ++column) {
                uint8_t* pair = row + 4 * column;
                const uint8_t u = Chroma422(1, column, y, width, height);
                const uint8_t v = Chroma422(2, column, y, width, height);
                const uint8_t left = Luma(2 * column, y, width, height);
                const uint8_t right = Luma(2 * column + 1, y, width, height);
                const uint8_t packed[2][4] = { { left, u, right, v }, { u, left, v, right } };
                std::memcpy(pair, packed[lumaFirst ? 0 : 1], 4);
            }
        }
        return buffer;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            buffer[static_cast<size_t>(y) * stride + static_cast<size_t>(x)] = Luma(x, y, width, height);
    }
    uint8_t* chroma = buffer.data() + stride * static_cast<size_t>(height);
    for (int row = 0; row < height / 2; ++row) {
        for (int column = 0; column < chromaWidth; ++column) {
            const uint8_t u = Chroma420(1, column, row, width, height);
            const uint8_t v = Chroma420(2, column, row, width, height);
            if (format == V4L2_PIX_FMT_NV12) {
                chroma[static_cast<size_t>(row) * stride + 2 * static_cast<size_t>(column)] = u;
                chroma[static_cast<size_t>(row) * stride + 2 * static_cast<size_t>(column) + 1] = v;
                continue;
            }
            const size_t chromaStride = stride / 2;
            const size_t at = static_cast<size_t>(row) * chromaStride + static_cast<size_t>(column);
            chroma[at] = u;
            chroma[chromaStride * static_cast<size_t>(height / 2) + at] = v;
        }
    }
    return buffer;
}

struct TurboFreer {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboHandle = std::unique_ptr<void, TurboFreer>;

std::vector<uint8_t> Jpeg(const std::vector<uint8_t>& bgr, int width, int height, int subsampling)
{
    TurboHandle compressor(tjInitCompress());
    unsigned char* made = nullptr;
    unsigned long size = 0;
    if (tjCompress2(compressor.get(), bgr.data(), width, width * 3, height, TJPF_BGR, &made, &size, subsampling, 95, 0)
        != 0)
        return {};
    std::vector<uint8_t> jpeg(made, made + size);
    tjFree(made);
    return jpeg;
}

// As many UVC cameras send their frames: without Huffman tables, which
// the decoder must know as the standard's.
std::vector<uint8_t> WithoutHuffmanTables(const std::vector<uint8_t>& jpeg)
{
    std::vector<uint8_t> stripped(jpeg.begin(), jpeg.begin() + 2);
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const size_t length = 2 + (static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] != 0xC4)
            stripped.insert(
                stripped.end(), jpeg.begin() + static_cast<long>(at), jpeg.begin() + static_cast<long>(at + length));
        at += length;
    }
    stripped.insert(stripped.end(), jpeg.begin() + static_cast<long>(at), jpeg.end());
    return stripped;
}

double Psnr(const uint8_t* a, size_t aStride, const uint8_t* b, size_t bStride, size_t rowBytes, int rows)
{
    double squares = 0;
    for (int y = 0; y < rows; ++y) {
        for (size_t x = 0; x < rowBytes; ++x) {
            const double difference = a[static_cast<size_t>(y) * aStride + x] - b[static_cast<size_t>(y) * bStride + x];
            squares += difference * difference;
        }
    }
    const double mean = squares / (static_cast<double>(rowBytes) * rows);
    return 10.0 * std::log10(255.0 * 255.0 / std::max(mean, 1e-9));
}

// What a BGR24 request gives for a buffer: libv4lconvert's own drawing.
int QueryOnly(void*, int, unsigned long request, void* argument)
{
    if (request != VIDIOC_QUERYCAP) {
        errno = ENOTTY;
        return -1;
    }
    auto* capability = static_cast<v4l2_capability*>(argument);
    *capability = {};
    capability->capabilities = capability->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    return 0;
}

std::vector<uint8_t> RequestedBgr(uint32_t format, std::vector<uint8_t> buffer, int width, int height)
{
    libv4l_dev_ops operations {};
    operations.ioctl = QueryOnly;
    v4lconvert_data* converter = v4lconvert_create_with_dev_ops(-1, nullptr, &operations);
    if (!converter)
        return {};
    v4l2_format source {};
    source.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    source.fmt.pix.width = static_cast<uint32_t>(width);
    source.fmt.pix.height = static_cast<uint32_t>(height);
    source.fmt.pix.pixelformat = format;
    source.fmt.pix.bytesperline = static_cast<uint32_t>(TightStride(format, width));
    source.fmt.pix.sizeimage = static_cast<uint32_t>(buffer.size());
    v4l2_format target = source;
    target.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    target.fmt.pix.bytesperline = static_cast<uint32_t>(width) * 3;
    std::vector<uint8_t> bgr(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    target.fmt.pix.sizeimage = static_cast<uint32_t>(bgr.size());
    const int drawn = v4lconvert_convert(converter, &source, &target, buffer.data(), static_cast<int>(buffer.size()),
        bgr.data(), static_cast<int>(bgr.size()));
    v4lconvert_destroy(converter);
    return drawn == static_cast<int>(bgr.size()) ? bgr : std::vector<uint8_t>();
}

// Keeps what it is handed: planes as a copy, BGR as its bytes.
class RecordingSink : public FrameSink {
public:
    explicit RecordingSink(bool takesPlanes)
        : m_takesPlanes(takesPlanes)
    {
    }
    bool takesPlanes() override { return m_takesPlanes; }
    void deliverFramePlanes(double, const YuvPlanes& planes) override
    {
        ++planesCount;
        image.copyFrom(planes);
    }
    void deliverFrame(double, const uint8_t* frame, size_t length) override
    {
        ++bgrCount;
        bgr.assign(frame, frame + length);
    }
    void deliverEvent(GraphEvent, int32_t, int32_t) override { }

    int planesCount { 0 };
    int bgrCount { 0 };
    YuvImage image;
    std::vector<uint8_t> bgr; // bottom-up, rows padded to 4 bytes

private:
    bool m_takesPlanes;
};

// Top-down rows of three bytes a pixel against the sink's bottom-up bitmap.
int LargestDifference(const std::vector<uint8_t>& topDown, const std::vector<uint8_t>& dib, int width, int height)
{
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const size_t dibStride = DibStride(width, 24);
    int largest = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = dib.data() + static_cast<size_t>(height - 1 - y) * dibStride;
        for (size_t x = 0; x < rowBytes; ++x)
            largest = std::max(largest, std::abs(row[x] - topDown[static_cast<size_t>(y) * rowBytes + x]));
    }
    return largest;
}

double DibPsnr(const std::vector<uint8_t>& topDown, const std::vector<uint8_t>& dib, int width, int height)
{
    const size_t dibStride = DibStride(width, 24);
    // The bitmap read from its last row up is top-down with a negative stride.
    std::vector<uint8_t> flipped(topDown.size());
    for (int y = 0; y < height; ++y)
        std::memcpy(flipped.data() + static_cast<size_t>(y * width * 3),
            dib.data() + static_cast<size_t>(height - 1 - y) * dibStride, static_cast<size_t>(width) * 3);
    return Psnr(topDown.data(), static_cast<size_t>(width) * 3, flipped.data(), static_cast<size_t>(width) * 3,
        static_cast<size_t>(width) * 3, height);
}

struct FormatCase {
    const char* name;
    uint32_t format;
    int width;
    int height;
    uint32_t bytesPerLine; // 0: unpadded
    int jpegSubsampling { -1 };
    bool huffmanTables { true };
};

// Levels a JPEG's planes keep at quality 95 against the source's own,
// well above a picture shifted, turned over or with its chroma swapped.
constexpr double kJpegLumaPsnr = 36.0;
constexpr double kJpegChromaPsnr = 34.0;
constexpr double kJpegBgrPsnr = 27.0;

TEST(V4l2Frames, EveryFormatGivesTheKnownPictureAsPlanesOrAsBgr)
{
    const FormatCase cases[] = {
        { "YUYV", V4L2_PIX_FMT_YUYV, 96, 64, 0 },
        { "YUYV, padded rows", V4L2_PIX_FMT_YUYV, 96, 64, 96 * 2 + 40 },
        { "UYVY", V4L2_PIX_FMT_UYVY, 64, 48, 0 },
        { "NV12", V4L2_PIX_FMT_NV12, 96, 64, 0 },
        { "NV12, padded rows", V4L2_PIX_FMT_NV12, 96, 64, 128 },
        { "YU12", V4L2_PIX_FMT_YUV420, 96, 64, 0 },
        { "YU12, padded rows", V4L2_PIX_FMT_YUV420, 96, 64, 112 },
        { "BGR24", V4L2_PIX_FMT_BGR24, 96, 64, 0 },
        { "BGR24, padded rows", V4L2_PIX_FMT_BGR24, 98, 64, 98 * 3 + 10 },
        { "MJPEG 4:2:0", V4L2_PIX_FMT_MJPEG, 96, 64, 0, TJSAMP_420 },
        { "MJPEG 4:2:2", V4L2_PIX_FMT_MJPEG, 100, 60, 0, TJSAMP_422 },
        { "MJPEG 4:2:2 without Huffman tables", V4L2_PIX_FMT_MJPEG, 96, 64, 0, TJSAMP_422, false },
        { "JPEG 4:4:4", V4L2_PIX_FMT_JPEG, 96, 64, 0, TJSAMP_444 },
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = c.width;
        const int height = c.height;
        const bool isJpeg = c.jpegSubsampling >= 0;
        const std::vector<uint8_t> bgrSource = SourceBgr(width, height);
        std::vector<uint8_t> buffer;
        if (isJpeg) {
            buffer = Jpeg(bgrSource, width, height, c.jpegSubsampling);
            if (!c.huffmanTables)
                buffer = WithoutHuffmanTables(buffer);
        } else {
            buffer = RawBuffer(c.format, width, height, c.bytesPerLine);
        }
        ASSERT_FALSE(buffer.empty());
        auto frames = V4l2Frames::create(V4l2Layout { c.format, width, height, c.bytesPerLine }, -1);
        ASSERT_NE(frames, nullptr);

        for (const bool takesPlanes : { true, false }) {
            SCOPED_TRACE(takesPlanes ? "a sink that takes planes" : "a sink that takes BGR");
            RecordingSink sink(takesPlanes);
            ASSERT_TRUE(frames->deliver(sink, buffer.data(), buffer.size(), 0.5));
            const bool planesExpected = takesPlanes && c.format != V4L2_PIX_FMT_BGR24;
            ASSERT_EQ(sink.planesCount, planesExpected ? 1 : 0);
            ASSERT_EQ(sink.bgrCount, planesExpected ? 0 : 1);

            if (planesExpected && isJpeg) {
                std::vector<uint8_t> reference(static_cast<size_t>(width * height * 3 / 2));
                unsigned char* planes[3] = { reference.data(), reference.data() + width * height,
                    reference.data() + width * height * 5 / 4 };
                TurboHandle encoder(tjInitCompress());
                ASSERT_EQ(tjEncodeYUVPlanes(encoder.get(), bgrSource.data(), width, width * 3, height, TJPF_BGR, planes,
                              nullptr, TJSAMP_420, 0),
                    0);
                EXPECT_TRUE(sink.image.fullRange());
                for (int index = 0; index < 3; ++index) {
                    const int columns = index == 0 ? width : width / 2;
                    const int rows = index == 0 ? height : height / 2;
                    EXPECT_GT(Psnr(sink.image.plane(index), static_cast<size_t>(sink.image.stride(index)),
                                  planes[index], static_cast<size_t>(columns), static_cast<size_t>(columns), rows),
                        index == 0 ? kJpegLumaPsnr : kJpegChromaPsnr)
                        << "plane " << index;
                }
            } else if (planesExpected) {
                EXPECT_TRUE(sink.image.fullRange()) << "luma as the BGR drawing reads it, 0-255";
                int wrong = 0;
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x)
                        wrong += sink.image.plane(0)[y * sink.image.stride(0) + x] != Luma(x, y, width, height);
                }
                for (int index = 1; index < 3; ++index) {
                    for (int row = 0; row < height / 2; ++row) {
                        for (int column = 0; column < width / 2; ++column)
                            wrong += sink.image.plane(index)[row * sink.image.stride(index) + column]
                                != Chroma420(index, column, row, width, height);
                    }
                }
                EXPECT_EQ(wrong, 0) << "levels that differ from the picture's";
            } else if (isJpeg) {
                EXPECT_GT(DibPsnr(bgrSource, sink.bgr, width, height), kJpegBgrPsnr);
            } else if (c.format == V4L2_PIX_FMT_BGR24) {
                EXPECT_EQ(LargestDifference(bgrSource, sink.bgr, width, height), 0);
            } else {
                // The same picture a BGR24 request gives, from the unpadded
                // buffer.
                const std::vector<uint8_t> expected
                    = RequestedBgr(c.format, RawBuffer(c.format, width, height, 0), width, height);
                ASSERT_FALSE(expected.empty());
                EXPECT_LE(LargestDifference(expected, sink.bgr, width, height), 1);
            }

            // One byte short of the picture is a damaged frame.
            if (!isJpeg) {
                EXPECT_FALSE(frames->deliver(sink, buffer.data(), buffer.size() - 1, 0.6));
                EXPECT_EQ(sink.planesCount + sink.bgrCount, 1);
            }
        }
    }
}

TEST(V4l2Frames, AJpegThatDoesNotDecodeOrIsOfAnotherSizeDeliversNothing)
{
    constexpr int kWidth = 96;
    constexpr int kHeight = 64;
    const std::vector<uint8_t> whole = Jpeg(SourceBgr(kWidth, kHeight), kWidth, kHeight, TJSAMP_422);
    ASSERT_FALSE(whole.empty());
    std::vector<uint8_t> damaged = whole;
    for (size_t i = damaged.size() / 2; i < damaged.size() - 2; i += 7)
        damaged[i] = 0xFF; // markers where the picture should be
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { "cut short", std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)) },
        { "only its start", std::vector<uint8_t>(whole.begin(), whole.begin() + 3) },
        { "damaged inside", damaged },
        { "no JPEG at all", std::vector<uint8_t>(4096, 0x5A) },
        { "twice the size", Jpeg(SourceBgr(kWidth * 2, kHeight * 2), kWidth * 2, kHeight * 2, TJSAMP_422) },
        { "half the size", Jpeg(SourceBgr(kWidth / 2, kHeight / 2), kWidth / 2, kHeight / 2, TJSAMP_420) },
    };
    auto frames = V4l2Frames::create(V4l2Layout { V4L2_PIX_FMT_MJPEG, kWidth, kHeight, 0 }, -1);
    ASSERT_NE(frames, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool takesPlanes : { true, false }) {
            SCOPED_TRACE(takesPlanes ? "a sink that takes planes" : "a sink that takes BGR");
            RecordingSink sink(takesPlanes);
            EXPECT_FALSE(frames->deliver(sink, c.bytes.data(), c.bytes.size(), 0.5));
            EXPECT_EQ(sink.planesCount + sink.bgrCount, 0);
        }
    }
    // The converter goes on with the next whole frame.
    RecordingSink sink(true);
    EXPECT_TRUE(frames->deliver(sink, whole.data(), whole.size(), 0.7));
    EXPECT_EQ(sink.planesCount, 1);
}

TEST(V4l2Frames, OnlyTheYuvFormatsAndJpegAtAnEvenSizeAreTakenAsTheyCome)
{
    struct Case {
        uint32_t format;
        int width;
        int height;
        bool native;
    };
    const Case cases[] = {
        { V4L2_PIX_FMT_YUYV, 640, 480, true },
        { V4L2_PIX_FMT_UYVY, 1280, 720, true },
        { V4L2_PIX_FMT_NV12, 1920, 1080, true },
        { V4L2_PIX_FMT_YUV420, 320, 240, true },
        { V4L2_PIX_FMT_MJPEG, 1280, 720, true },
        { V4L2_PIX_FMT_YUYV, 641, 480, false },
        { V4L2_PIX_FMT_NV12, 640, 481, false },
        { V4L2_PIX_FMT_YVU420, 640, 480, false },
        { V4L2_PIX_FMT_RGB565, 640, 480, false },
        { V4L2_PIX_FMT_H264, 640, 480, false },
        { V4L2_PIX_FMT_BGR24, 640, 480, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(TakesNativeFrames(c.format, c.width, c.height), c.native);
        const bool made = V4l2Frames::create(V4l2Layout { c.format, c.width, c.height, 0 }, -1) != nullptr;
        EXPECT_EQ(made, c.native || c.format == V4L2_PIX_FMT_BGR24);
    }
}

}
}
