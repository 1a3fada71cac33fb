// The camera's compressor beside the bare library doing the same work, so
// the wrapper's own cost shows as the difference.

#include "base/bitmap.h"
#include "recording/video_codec.h"

#include <benchmark/benchmark.h>

#include <array>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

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

// The same conversion and encoding through libavcodec directly: bottom-up
// BGR24 turned over into yuv420p, msmpeg4 intra frames at quantiser 2.
void BareLibraryMp43(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto pictures = scenes(width, height);
    av_log_set_level(AV_LOG_ERROR);

    const AVCodec* encoder = avcodec_find_encoder_by_name("msmpeg4");
    av::CodecContextPtr context(avcodec_alloc_context3(encoder));
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational { 1, 25 };
    context->gop_size = 1;
    context->max_b_frames = 0;
    context->thread_count = 1;
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * 2;
    if (avcodec_open2(context.get(), encoder, nullptr) < 0) {
        state.SkipWithError("msmpeg4 did not open");
        return;
    }
    av::FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame.get(), 0);
    av::PacketPtr packet(av_packet_alloc());
    av::SwsContextPtr scaler(sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P,
        SWS_BILINEAR, nullptr, nullptr, nullptr));

    const int stride = static_cast<int>(DibStride(width, 24));
    size_t n = 0;
    int64_t pts = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        av_frame_make_writable(frame.get());
        const uint8_t* source[1] = { pictures[n++ & 1].data() + static_cast<ptrdiff_t>(height - 1) * stride };
        int sourceStride[1] = { -stride };
        sws_scale(scaler.get(), source, sourceStride, 0, height, frame->data, frame->linesize);
        frame->pts = pts++;
        frame->pict_type = AV_PICTURE_TYPE_I;
        frame->quality = FF_QP2LAMBDA * 2;
        avcodec_send_frame(context.get(), frame.get());
        if (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            bytes += static_cast<uint64_t>(packet->size);
            av_packet_unref(packet.get());
        }
    }
    state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

}

BENCHMARK(CompressFrameMp43)->Args({ 320, 240 })->Args({ 640, 480 })->Unit(benchmark::kMicrosecond);
BENCHMARK(BareLibraryMp43)->Args({ 320, 240 })->Args({ 640, 480 })->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
