// The camera's compressor beside the bare library doing the same work, so
// the wrapper's own cost shows as the difference.

#include "bare_mp43.h"

#include "base/bitmap.h"
#include "recording/video_codec.h"

#include <benchmark/benchmark.h>

#include <array>

namespace {

using namespace vistrel;

// Two camera-like pictures to alternate, so every frame differs.
std::array<Bitmap, 2> scenes(int width, int height)
{
    std::array<Bitmap, 2> pictures { Bitmap(width, height), Bitmap(width, height) };
    for (int n = 0; n < 2; ++n) {
        for (int y = 0; y < height; ++y) {
            uint8_t* row = pictures[static_cast<size_t>(n)].scanLine(y);
            for (int x = 0; x < width; ++x) {
                const bool inSquare = x >= 40 + n * 8 && x < 120 + n * 8 && y >= 40 && y < 120;
                row[x * 3 + 0] = inSquare ? 220 : static_cast<uint8_t>((x * 7 + y * 3) & 0xFF);
                row[x * 3 + 1] = static_cast<uint8_t>(y * 255 / height);
                row[x * 3 + 2] = static_cast<uint8_t>((x ^ y) & 0x3F);
            }
        }
    }
    return pictures;
}

void CompressFrameMp43(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto pictures = scenes(width, height);

    BitmapInfoHeader input = pictures[0].infoHeader();
    input.sizeImage = static_cast<uint32_t>(width * height * 3);
    BitmapInfoHeader output = input;
    output.compression = PackFourCC('M', 'P', '4', '3');

    TVideoCoDec codec;
    codec.SetManageKeyFrames(true);
    codec.InitCompressor(input, output, 1, 10000);
    codec.SetFramesInfo(1024, 1000000 / 25, 1);
    if (!codec.BeginCompress()) {
        state.SkipWithError("MP43 compressor did not start");
        return;
    }
    size_t n = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        uint8_t key = 0;
        uint32_t size = 0;
        const uint8_t* data = codec.CompressFrame(pictures[n++ & 1].data(), key, size);
        benchmark::DoNotOptimize(data);
        bytes += size;
    }
    codec.EndCompress();
    state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

// The same conversion and encoding through the libraries directly.
void BareLibraryMp43(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto pictures = scenes(width, height);
    bench::BareMp43 bare(width, height);
    if (!bare.isOpen()) {
        state.SkipWithError("msmpeg4 did not open");
        return;
    }
    size_t n = 0;
    uint64_t bytes = 0;
    for (auto _ : state)
        bytes += bare.encode(pictures[n++ & 1]);
    state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

}

BENCHMARK(CompressFrameMp43)->Args({ 320, 240 })->Args({ 640, 480 })->Unit(benchmark::kMicrosecond);
BENCHMARK(BareLibraryMp43)->Args({ 320, 240 })->Args({ 640, 480 })->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
