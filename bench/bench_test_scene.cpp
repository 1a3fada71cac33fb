// What a test-pattern frame costs to make, beside what it costs to compress:
// the scene must stay a small share of the encoder's time, and the
// camera-like scenes must cost the encoder what a camera's picture costs.
// Both report bytes/frame (the MP43 frame the camera would record).

#include "base/bitmap.h"
#include "platform/test_pattern_scene.h"
#include "recording/video_codec.h"
#include "started_compressor.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace vistrel;

constexpr double kFrameSeconds = 1.0 / 25.0;

// Scene times inside a burst and out of it alternate with the script, as a
// running device would give them.
void RenderScene(benchmark::State& state)
{
    const auto kind = static_cast<SceneKind>(state.range(0));
    Bitmap frame(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    TestPatternScene scene(1);
    int64_t n = 0;
    for (auto _ : state) {
        scene.render(static_cast<double>(n++) * kFrameSeconds, frame, kind);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.imageSize()));
}

// The camera's own settings: MP43, every frame a key frame, quality 10000.
void RenderAndCompress(benchmark::State& state)
{
    av_log_set_level(AV_LOG_ERROR);
    const auto kind = static_cast<SceneKind>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    const int height = static_cast<int>(state.range(2));
    Bitmap frame(width, height);
    TVideoCoDec codec;
    if (!bench::StartCompressor(codec, width, height, kMp43Code, 1, 10000)) {
        state.SkipWithError("MP43 compressor did not start");
        return;
    }
    TestPatternScene scene(1);
    int64_t n = 0;
    uint64_t bytes = 0;
    int64_t lost = 0;
    for (auto _ : state) {
        scene.render(static_cast<double>(n++) * kFrameSeconds, frame, kind);
        uint8_t key = 0;
        uint32_t size = 0;
        if (!codec.CompressFrame(frame.data(), key, size) || size == 0)
            ++lost;
        bytes += size;
    }
    codec.EndCompress();
    state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
    // A frame the encoder gave nothing for would make the figures look cheap.
    state.counters["frames_lost"] = static_cast<double>(lost);
}

void Scenes(benchmark::internal::Benchmark* b)
{
    for (int kind : { 0, 1, 2, 3 })
        for (auto size : { std::pair { 320, 240 }, std::pair { 640, 480 } })
            b->Args({ kind, size.first, size.second });
    b->ArgNames({ "scene", "width", "height" });
}

}

BENCHMARK(RenderScene)->Apply(Scenes)->Unit(benchmark::kMicrosecond);
BENCHMARK(RenderAndCompress)->Apply(Scenes)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
