/*
 * Exercises the V4L2 capture code without a camera. The device tests pass paths that cannot be a
 * capture device, so they reach only the refusals and the empty scan results. The helper tests
 * feed literal values to pure functions and compare what comes back: node numbers, flipped rows,
 * connectors, frame sizes and header fields. No state passes from one test to the next.
 */
#include "platform/v4l2_device.h"
#include "platform/v4l2_helpers.h"

#include "platform/frame_recorder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

namespace vistrel {
namespace {

TEST(V4l2Device, AMissingNodeCannotBeOpened)
{
    std::unique_ptr<V4l2CaptureDevice> device;
    EXPECT_EQ(V4l2CaptureDevice::open("/dev/video-vistrel-missing", device), CaptureCode::OpenFailed);
    // A refused open leaves the caller's pointer null, so the pointer and the code agree.
    EXPECT_EQ(device, nullptr);
}

TEST(V4l2Device, ANodeThatIsNoCameraIsRefused)
{
    std::unique_ptr<V4l2CaptureDevice> device;
    // /dev/null exists and can be opened, so it gets another code than a path that is missing.
    EXPECT_EQ(V4l2CaptureDevice::open("/dev/null", device), CaptureCode::NotCaptureDevice);
    EXPECT_EQ(device, nullptr);
}

TEST(V4l2Device, ScanningSkipsWhatIsNoCaptureDevice)
{
    test::TempFolder folder;
    // Both names have the form VideoNodeNumber accepts, so the names alone cannot be the reason
    // for the empty result. Each temporary stream closes at the end of its statement, before the
    // scan.
    std::ofstream(folder.file("video0")) << "plain file";
    std::ofstream(folder.file("video12")) << "plain file";
    EXPECT_TRUE(ScanV4l2Devices(folder.path()).empty());
    // A folder that does not exist gives an empty list too, not an error.
    EXPECT_TRUE(ScanV4l2Devices(folder.file("missing")).empty());
}

TEST(V4l2Helpers, VideoNodeNames)
{
    struct Case {
        const char* name;
        int number;
    };
    // The number counts only when "video" starts the name and digits alone follow it to the end;
    // -1 stands for every other name.
    const Case cases[] = { { "video0", 0 }, { "video17", 17 }, { "video", -1 }, { "video1a", -1 }, { "vbi0", -1 },
        { "xvideo0", -1 }, { "video-loop", -1 } };
    for (const Case& c : cases)
        EXPECT_EQ(VideoNodeNumber(c.name), c.number) << c.name;
}

TEST(V4l2Helpers, TopDownRowsBecomePaddedBottomUpRows)
{
    // Width 5: 15 bytes a row, padded to 16 in the bitmap.
    constexpr int kWidth = 5;
    constexpr int kHeight = 3;
    // 20 differs from both the 15 pixel bytes and the 16-byte bitmap row, so mixing up the strides
    // would shift the rows after the first.
    constexpr size_t kSourceStride = 20; // a driver's own padding
    // Pixel bytes run from 0 to 34 (10 * 2 + 14), so neither filler, 0xEE here or 0xAA in the
    // bitmap, can pass for a pixel.
    std::vector<uint8_t> source(kSourceStride * kHeight, 0xEE);
    for (int y = 0; y < kHeight; ++y) {
        for (int i = 0; i < kWidth * 3; ++i)
            source[static_cast<size_t>(y) * kSourceStride + static_cast<size_t>(i)] = static_cast<uint8_t>(10 * y + i);
    }
    std::vector<uint8_t> dib(DibStride(kWidth, 24) * kHeight, 0xAA);
    CopyTopDownToDib(source.data(), kSourceStride, kWidth, kHeight, dib.data());

    for (int dibRow = 0; dibRow < kHeight; ++dibRow) {
        // With three rows, bitmap row 0 must hold source row 2, whose first byte is 20.
        int sourceRow = kHeight - 1 - dibRow;
        for (int i = 0; i < kWidth * 3; ++i)
            EXPECT_EQ(dib[static_cast<size_t>(dibRow) * 16 + static_cast<size_t>(i)], 10 * sourceRow + i);
        EXPECT_EQ(dib[static_cast<size_t>(dibRow) * 16 + 15], 0) << "padding is cleared";
    }
}

TEST(V4l2Helpers, InputsAreClassifiedByNameThenKind)
{
    struct Case {
        const char* name;
        uint32_t type;
        PhysicalConnector connector;
    };
    // The camera type alone settles nothing: "Composite1", "S-Video", "Camera 1" and "HDMI" share
    // it and get four different connectors.
    const Case cases[] = {
        { "Composite1", V4L2_INPUT_TYPE_CAMERA, PhysicalConnector::Composite },
        { "composite 0", V4L2_INPUT_TYPE_CAMERA, PhysicalConnector::Composite },
        { "S-Video", V4L2_INPUT_TYPE_CAMERA, PhysicalConnector::SVideo },
        { "SVideo", V4L2_INPUT_TYPE_CAMERA, PhysicalConnector::SVideo },
        { "s_video 1", V4L2_INPUT_TYPE_CAMERA, PhysicalConnector::SVideo },
        { "Television", V4L2_INPUT_TYPE_TUNER, PhysicalConnector::Tuner },
        { "Antenna", V4L2_INPUT_TYPE_TUNER, PhysicalConnector::Tuner },
        { "Camera 1", V4L2_INPUT_TYPE_CAMERA, PhysicalConnector::Camera },
        { "HDMI", V4L2_INPUT_TYPE_CAMERA, PhysicalConnector::Other },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyVideoInput(c.name, c.type), c.connector) << c.name;
}

TEST(V4l2Helpers, RangesOfferTheCommonSizesThatFitAndTheLargest)
{
    using Sizes = std::vector<std::pair<int, int>>;
    // The arguments are least, largest and step, first for the width and then for the height. 176
    // is 160 + 16 and 144 is 120 + 3 * 8, so that size is on both steps.
    EXPECT_EQ(SizesInRange(160, 640, 16, 120, 480, 8),
        (Sizes { { 160, 120 }, { 176, 144 }, { 320, 240 }, { 352, 288 }, { 640, 480 } }));
    // 176 × 144 is off a step of 32 from 160; 720 × 576 and up are too big.
    EXPECT_EQ(SizesInRange(160, 800, 32, 120, 600, 24),
        (Sizes { { 160, 120 }, { 320, 240 }, { 352, 288 }, { 640, 480 }, { 800, 600 } }));
    // No common size fits here, which leaves the largest alone.
    EXPECT_EQ(SizesInRange(48, 100, 1, 32, 80, 1), (Sizes { { 100, 80 } }));
}

TEST(V4l2Helpers, PixelFormatsAsBitmapHeadersSeeThem)
{
    struct Case {
        uint32_t pixelFormat;
        uint32_t compression;
        int bits;
    };
    // Plain BGR is compression 0 in a bitmap header, while the other formats keep their own code.
    const Case cases[] = {
        { V4L2_PIX_FMT_BGR24, 0, 24 },
        { V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_YUYV, 16 },
        { V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_MJPEG, 24 },
        { V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_YUV420, 12 },
        { V4L2_PIX_FMT_GREY, V4L2_PIX_FMT_GREY, 8 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompressionOfPixelFormat(c.pixelFormat), c.compression);
        EXPECT_EQ(BitCountOfPixelFormat(c.pixelFormat), c.bits);
    }
    // V4L2 packs its codes as bitmap headers do: "YUYV" reads back as text.
    EXPECT_EQ(CompressionText(CompressionOfPixelFormat(V4L2_PIX_FMT_YUYV)), "YUYV");
}

}
}
