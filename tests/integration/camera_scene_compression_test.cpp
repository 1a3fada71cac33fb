// The camera-like test scenes must cost the recorder what a camera's
// picture costs: the camera's own encoder settings (MP43, every frame a key
// frame, best quality) give a real 640 × 480 picture 80 … 175 KB and a
// 320 × 240 one 30 … 50 KB, the flat scene about 5 and 2 KB.

#include "base/bitmap.h"
#include "platform/test_pattern_scene.h"
#include "recording/video_codec.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

// Mean compressed bytes of frames 0.2 s apart, a burst included.
double MeanFrameBytes(SceneKind kind, int width, int height)
{
    Bitmap frame(width, height);
    BitmapInfoHeader input = frame.infoHeader();
    input.sizeImage = static_cast<uint32_t>(frame.imageSize());
    BitmapInfoHeader output = input;
    output.compression = PackFourCC('M', 'P', '4', '3');
    TVideoCoDec codec;
    codec.SetManageKeyFrames(true);
    if (codec.InitCompressor(input, output, 1, 10000).isError())
        return -1;
    codec.SetFramesInfo(1024, 1000000 / 5, 1);
    if (codec.BeginCompress().isError())
        return -1;
    TestPatternScene scene(1);
    constexpr int kFrames = 40;
    uint64_t bytes = 0;
    for (int n = 0; n < kFrames; ++n) {
        scene.render(n / 5.0, frame, kind);
        uint8_t key = 0;
        uint32_t size = 0;
        if (!codec.CompressFrame(frame.data(), key, size))
            return -1;
        bytes += size;
    }
    codec.EndCompress();
    return static_cast<double>(bytes) / kFrames;
}

TEST(CameraSceneCompression, CameraLikeScenesCompressLikeACameraPictureAndTheFlatOneDoesNot)
{
    const struct {
        int width;
        int height;
        double least;
        double most;
    } cases[] = { { 640, 480, 60'000, 200'000 }, { 320, 240, 18'000, 60'000 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const double flat = MeanFrameBytes(SceneKind::Flat, c.width, c.height);
        ASSERT_GT(flat, 0);
        EXPECT_LT(flat, c.least / 3);
        for (SceneKind kind : { SceneKind::Camera, SceneKind::CameraCorner }) {
            const double camera = MeanFrameBytes(kind, c.width, c.height);
            EXPECT_GE(camera, c.least) << "scene " << static_cast<int>(kind);
            EXPECT_LE(camera, c.most) << "scene " << static_cast<int>(kind);
        }
    }
}

}
}
