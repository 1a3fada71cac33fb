// A V4L2 camera's YUYV or MJPEG frames on their way to the compressor: made
// 4:2:0 planes and fed as they are, against drawn in BGR as a BGR24 request
// draws them and converted back to YUV by the compressor.

#include "base/bitmap.h"
#include "platform/test_pattern_scene.h"
#include "platform/v4l2_frames.h"
#include "recording/video_codec.h"
#include "started_compressor.h"

#include <benchmark/benchmark.h>
#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <memory>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using namespace vistrel;

constexpr int kClipFrames = 25;
constexpr int32_t kKeyRate = 25;
constexpr int32_t kQuality = 10000;

// A second of the camera scene as a webcam fills its buffers: YUYV, or
// MJPEG at 4:2:2 as most webcams send it.
std::vector<std::vector<uint8_t>> Clip(uint32_t format, int width, int height)
{
    TestPatternScene scene(1);
    Bitmap frame(width, height);
    SwsContext* scaler = sws_getContext(
        width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<std::vector<uint8_t>> clip;
    tjhandle compressor = tjInitCompress();
    for (int i = 0; i < kClipFrames; ++i) {
        scene.render(i / 25.0, frame, SceneKind::Camera);
        if (format == V4L2_PIX_FMT_MJPEG) {
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            tjCompress2(compressor, frame.data(), width, static_cast<int>(frame.stride()), height, TJPF_BGR, &jpeg,
                &size, TJSAMP_422, 85, TJFLAG_BOTTOMUP);
            clip.emplace_back(jpeg, jpeg + size);
            tjFree(jpeg);
            continue;
        }
        std::vector<uint8_t> yuyv(static_cast<size_t>(width) * static_cast<size_t>(height) * 2);
        const int stride = static_cast<int>(frame.stride());
        const uint8_t* rows[1] = { frame.scanLine(0) };
        const int strides[1] = { -stride };
        uint8_t* target[1] = { yuyv.data() };
        const int targetStrides[1] = { width * 2 };
        sws_scale(scaler, rows, strides, 0, height, target, targetStrides);
        clip.push_back(std::move(yuyv));
    }
    tjDestroy(compressor);
    sws_freeContext(scaler);
    return clip;
}

// Compresses whatever the converter hands it; without a codec it only
// takes the frame, to show the conversion's own cost.
class CompressingSink : public FrameSink {
public:
    CompressingSink(TVideoCoDec* codec, bool takesPlanes)
        : m_codec(codec)
        , m_takesPlanes(takesPlanes)
    {
    }
    bool takesPlanes() override { return m_takesPlanes; }
    void deliverFramePlanes(double, const YuvPlanes& planes) override
    {
        benchmark::DoNotOptimize(planes.data[0]);
        if (m_codec)
            count(m_codec->CompressFrame(planes, m_key, m_size));
    }
    void deliverFrame(double, const uint8_t* bgr, size_t) override
    {
        benchmark::DoNotOptimize(bgr);
        if (m_codec)
            count(m_codec->CompressFrame(bgr, m_key, m_size));
    }
    void deliverEvent(GraphEvent, int32_t, int32_t) override { }

    uint64_t bytes { 0 };

private:
    void count(const uint8_t* data)
    {
        benchmark::DoNotOptimize(data);
        bytes += m_size;
    }

    TVideoCoDec* m_codec;
    bool m_takesPlanes;
    uint8_t m_key { 0 };
    uint32_t m_size { 0 };
};

// Arguments: width, height, 1 to draw BGR instead of planes, the codec
// (0 none, 1 MP43, 2 H.264), and 1 for MJPEG instead of YUYV.
void CameraToCompressor(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const bool bgr = state.range(2) != 0;
    const int64_t codecKind = state.range(3);
    const uint32_t format = state.range(4) != 0 ? V4L2_PIX_FMT_MJPEG : V4L2_PIX_FMT_YUYV;
    const auto clip = Clip(format, width, height);
    auto frames = V4l2Frames::create(V4l2Layout { format, width, height, 0 }, -1);
    if (!frames) {
        state.SkipWithError("no converter");
        return;
    }
    TVideoCoDec codec;
    if (codecKind != 0
        && !bench::StartCompressor(codec, width, height, codecKind == 1 ? kMp43Code : kH264Code, kKeyRate, kQuality)) {
        state.SkipWithError("the compressor did not start");
        return;
    }
    CompressingSink sink(codecKind != 0 ? &codec : nullptr, !bgr);
    size_t n = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& buffer = clip[n++ % clip.size()];
        benchmark::DoNotOptimize(frames->deliver(sink, buffer.data(), buffer.size(), 0.0));
    }
    if (codecKind != 0)
        codec.EndCompress();
    state.counters["bytes/frame"] = static_cast<double>(sink.bytes) / static_cast<double>(state.iterations());
}

void Arguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({ "width", "height", "bgr", "codec", "mjpeg" });
    for (int mjpeg = 0; mjpeg <= 1; ++mjpeg) {
        for (const auto& size : { std::pair { 640, 480 }, std::pair { 1280, 720 } }) {
            for (int codec = 0; codec <= 2; ++codec) {
                for (int bgr = 0; bgr <= 1; ++bgr)
                    benchmark->Args({ size.first, size.second, bgr, codec, mjpeg });
            }
        }
    }
}

}

BENCHMARK(CameraToCompressor)->Apply(Arguments)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
