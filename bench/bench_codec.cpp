// The camera's compressor beside the bare library doing the same work, so
// the wrapper's own cost shows as the difference.

#include "bare_mp43.h"
#include "camera_content.h"

#include "base/bitmap.h"
#include "recording/video_codec.h"

#include <benchmark/benchmark.h>

#include <array>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

using namespace vistrel;

// Two camera-like pictures to alternate, so every frame differs.
std::array<Bitmap, 2> scenes(int width, int height)
{
    // Both pictures share one background; only the bright square moves, by 8 pixels. It covers
    // columns 40 to 119 in the first and 48 to 127 in the second, rows 40 to 119 in both.
    std::array<Bitmap, 2> pictures { Bitmap(width, height), Bitmap(width, height) };
    for (int n = 0; n < 2; ++n) {
        for (int y = 0; y < height; ++y) {
            uint8_t* row = pictures[static_cast<size_t>(n)].scanLine(y);
            for (int x = 0; x < width; ++x) {
                const bool inSquare = x >= 40 + n * 8 && x < 120 + n * 8 && y >= 40 && y < 120;
                // The mask folds the ramp back into a byte: x = 40, y = 0 gives 280 and is stored
                // as 24. The square is bright in this first byte only, while the other two keep
                // the background.
                row[x * 3 + 0] = inSquare ? 220 : static_cast<uint8_t>((x * 7 + y * 3) & 0xFF);
                row[x * 3 + 1] = static_cast<uint8_t>(y * 255 / height);
                row[x * 3 + 2] = static_cast<uint8_t>((x ^ y) & 0x3F);
            }
        }
    }
    return pictures;
}

// Start and stop of the compressor lie outside the timed loop, so the figure is the cost of
// CompressFrame() alone.
void CompressFrameMp43(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto pictures = scenes(width, height);

    BitmapInfoHeader input = pictures[0].infoHeader();
    // The size leaves out row padding, which is right for the widths used here: 320 * 3 = 960 and
    // 640 * 3 = 1920 are already multiples of four.
    input.sizeImage = static_cast<uint32_t>(width * height * 3);
    BitmapInfoHeader output = input;
    output.compression = PackFourCC('M', 'P', '4', '3');

    TVideoCoDec codec;
    codec.SetManageKeyFrames(true);
    codec.InitCompressor(input, output, 1, 10000);
    // 1000000 / 25 is 40000, the same 25 frames a second that BareMp43 sets with its time base of
    // 1/25.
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
        // The lowest bit of the counter picks the pictures in turn: 0, 1, 0, 1.
        const uint8_t* data = codec.CompressFrame(pictures[n++ & 1].data(), key, size);
        benchmark::DoNotOptimize(data);
        bytes += size;
    }
    codec.EndCompress();
    // The bare benchmark reports the same counter. The two times can be compared fairly only while
    // these sizes stay close, as a gap would mean that different work was done.
    state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

// The same conversion and encoding through the libraries directly.
void BareLibraryMp43(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto pictures = scenes(width, height);
    // Built before the loop, so opening the encoder is not timed.
    bench::BareMp43 bare(width, height);
    if (!bare.isOpen()) {
        state.SkipWithError("msmpeg4 did not open");
        return;
    }
    size_t n = 0;
    uint64_t bytes = 0;
    for (auto _ : state)
        bytes += bare.encode(pictures[n++ & 1]);
    // A failed encode() adds 0 bytes and does not stop the run, so failures show up as a lower
    // average.
    state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

}

// Turning a bottom-up BGR24 frame into top-down yuv420p, two ways: reading
// the source from its last row with a negative stride (what the compressor
// does), or reading it in memory order and writing each plane from its
// last row. Camera-like content: a photograph-like still under noise.
void ConvertBottomUp(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const bool flipDestination = state.range(2) != 0;
    Bitmap picture(width, height);
    // Rendered once and converted again on every pass, so the noise generator stays out of the
    // timing.
    bench::SensorNoise(1).render(bench::PhotoLikeStill(width, height), MotionScript {}, 0.0, picture);
    av::FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame.get(), 0);
    av::SwsContextPtr scaler(sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P,
        SWS_BILINEAR, nullptr, nullptr, nullptr));
    const int stride = static_cast<int>(picture.stride());
    for (auto _ : state) {
        if (flipDestination) {
            const uint8_t* source[1] = { picture.data() };
            const int sourceStride[1] = { stride };
            uint8_t* planes[3];
            int strides[3];
            for (int p = 0; p < 3; ++p) {
                // In yuv420p the two chroma planes have half the rows: for a height of 480 the
                // luma plane starts at row 479 and the chroma planes at row 239. The heights used
                // are even, so the halving is exact.
                const int rows = p == 0 ? height : height / 2;
                planes[p] = frame->data[p] + static_cast<ptrdiff_t>(rows - 1) * frame->linesize[p];
                strides[p] = -frame->linesize[p];
            }
            sws_scale(scaler.get(), source, sourceStride, 0, height, planes, strides);
        } else {
            // Here the flip lies in the source: reading begins at its last row and the planes are
            // filled from the top.
            const uint8_t* source[1] = { picture.data() + static_cast<ptrdiff_t>(height - 1) * stride };
            const int sourceStride[1] = { -stride };
            sws_scale(scaler.get(), source, sourceStride, 0, height, frame->data, frame->linesize);
        }
        // Makes the result count as used, so the compiler cannot drop the conversion.
        benchmark::DoNotOptimize(frame->data[0][0]);
    }
}

BENCHMARK(CompressFrameMp43)->Args({ 320, 240 })->Args({ 640, 480 })->Unit(benchmark::kMicrosecond);
BENCHMARK(BareLibraryMp43)->Args({ 320, 240 })->Args({ 640, 480 })->Unit(benchmark::kMicrosecond);
// The entries come in pairs that differ only in the last argument, so each pair compares the two
// directions at one size.
BENCHMARK(ConvertBottomUp)
    ->ArgNames({ "width", "height", "flip_destination" })
    ->Args({ 640, 480, 0 })
    ->Args({ 640, 480, 1 })
    ->Args({ 1280, 720, 0 })
    ->Args({ 1280, 720, 1 })
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
