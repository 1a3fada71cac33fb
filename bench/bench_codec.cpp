// The camera's compressor beside the bare library doing the same work, so
// the wrapper's own cost shows as the difference; and what a camera-day of
// films costs per codec and key frame interval.

#include "bare_mp43.h"
#include "camera_content.h"
#include "started_compressor.h"

#include "base/bitmap.h"
#include "base/yuv_planes.h"
#include "platform/test_pattern_scene.h"
#include "recording/video_codec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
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

// Compresses frameAt(0), frameAt(1) … once per iteration; the bytes made.
template <typename FrameAt>
uint64_t TimedCompression(benchmark::State& state, TVideoCoDec& codec, FrameAt frameAt)
{
    size_t n = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        uint8_t key = 0;
        uint32_t size = 0;
        const uint8_t* data = codec.CompressFrame(frameAt(n++).data(), key, size);
        benchmark::DoNotOptimize(data);
        bytes += size;
    }
    return bytes;
}

void CompressFrameMp43(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto pictures = scenes(width, height);

    TVideoCoDec codec;
    if (!bench::StartCompressor(codec, width, height, kMp43Code, 1, 10000)) {
        state.SkipWithError("MP43 compressor did not start");
        return;
    }
    const uint64_t bytes = TimedCompression(state, codec, [&](size_t n) -> const Bitmap& { return pictures[n & 1]; });
    codec.EndCompress();
    state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

// The same frames handed over as a decoder's 4:2:0 planes (video range), as
// a re-encoded network camera hands them: no BGR conversion in the codec.
void CompressFrameMp43FromPlanes(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const auto pictures = scenes(width, height);
    std::array<YuvImage, 2> planes;
    av::SwsContextPtr scaler(sws_getContext(
        width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    av::FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame.get(), 0);
    for (size_t n = 0; n < planes.size(); ++n) {
        const int stride = static_cast<int>(pictures[n].stride());
        const uint8_t* source[1] = { pictures[n].scanLine(0) };
        const int sourceStride[1] = { -stride };
        sws_scale(scaler.get(), source, sourceStride, 0, height, frame->data, frame->linesize);
        YuvPlanes lent;
        for (int index = 0; index < 3; ++index) {
            lent.data[index] = frame->data[index];
            lent.stride[index] = frame->linesize[index];
        }
        lent.width = width;
        lent.height = height;
        planes[n].copyFrom(lent);
    }

    TVideoCoDec codec;
    if (!bench::StartCompressor(codec, width, height, kMp43Code, 1, 10000)) {
        state.SkipWithError("MP43 compressor did not start");
        return;
    }
    size_t n = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        uint8_t key = 0;
        uint32_t size = 0;
        const uint8_t* data = codec.CompressFrame(planes[n++ & 1].planes(), key, size);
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


// ---- What a camera-day of films costs, per codec and key frame interval --

// A clip of source frames, bottom-up BGR as the camera hands them over.
struct Clip {
    std::vector<Bitmap> frames;
};

constexpr int kClipFrames = 250;
constexpr const char* kRealRecording = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";

const Clip& CameraSceneClip()
{
    static const Clip clip = [] {
        Clip made;
        TestPatternScene scene(1);
        for (int i = 0; i < kClipFrames; ++i) {
            Bitmap frame(640, 480);
            scene.render(i / 25.0, frame, SceneKind::Camera);
            made.frames.push_back(std::move(frame));
        }
        return made;
    }();
    return clip;
}

// The first frames of the pedestrians film; empty when it is not installed.
const Clip& RealRecordingClip()
{
    static const Clip clip = [] {
        Clip made;
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, kRealRecording, nullptr, nullptr) < 0)
            return made;
        const auto closeInput = [](AVFormatContext* f) { avformat_close_input(&f); };
        std::unique_ptr<AVFormatContext, decltype(closeInput)> input(format, closeInput);
        if (avformat_find_stream_info(format, nullptr) < 0)
            return made;
        const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0)
            return made;
        const AVCodecParameters* parameters = format->streams[stream]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        av::CodecContextPtr decoder(avcodec_alloc_context3(codec));
        if (!codec || !decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0
            || avcodec_open2(decoder.get(), codec, nullptr) < 0)
            return made;
        const int width = parameters->width & ~1;
        const int height = parameters->height & ~1;
        av::PacketPtr packet(av_packet_alloc());
        av::FramePtr picture(av_frame_alloc());
        av::SwsContextPtr scaler;
        auto take = [&] {
            while (avcodec_receive_frame(decoder.get(), picture.get()) == 0
                && static_cast<int>(made.frames.size()) < kClipFrames) {
                scaler.reset(sws_getCachedContext(scaler.release(), picture->width, picture->height,
                    static_cast<AVPixelFormat>(picture->format), width, height, AV_PIX_FMT_BGR24, SWS_BILINEAR,
                    nullptr, nullptr, nullptr));
                Bitmap frame(width, height);
                const int stride = static_cast<int>(frame.stride());
                uint8_t* rows[1] = { frame.data() + static_cast<ptrdiff_t>(height - 1) * stride };
                const int strides[1] = { -stride };
                sws_scale(scaler.get(), picture->data, picture->linesize, 0, height, rows, strides);
                made.frames.push_back(std::move(frame));
            }
        };
        while (static_cast<int>(made.frames.size()) < kClipFrames && av_read_frame(format, packet.get()) >= 0) {
            if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) >= 0)
                take();
            av_packet_unref(packet.get());
        }
        return made;
    }();
    return clip;
}

// Luma of a bottom-up BGR frame as the compressor's conversion makes it.
std::vector<uint8_t> LumaOf(const Bitmap& frame)
{
    const int width = frame.width();
    const int height = frame.height();
    av::SwsContextPtr scaler(sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P,
        SWS_BILINEAR, nullptr, nullptr, nullptr));
    av::FramePtr yuv(av_frame_alloc());
    yuv->format = AV_PIX_FMT_YUV420P;
    yuv->width = width;
    yuv->height = height;
    av_frame_get_buffer(yuv.get(), 0);
    const int stride = static_cast<int>(frame.stride());
    const uint8_t* rows[1] = { frame.data() + static_cast<ptrdiff_t>(height - 1) * stride };
    const int strides[1] = { -stride };
    sws_scale(scaler.get(), rows, strides, 0, height, yuv->data, yuv->linesize);
    std::vector<uint8_t> luma(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(luma.data() + static_cast<size_t>(y) * static_cast<size_t>(width),
            yuv->data[0] + static_cast<ptrdiff_t>(y) * yuv->linesize[0], static_cast<size_t>(width));
    return luma;
}

struct FilmCodecCase {
    uint32_t code;
    int interval;
    int crf; // H.264 only
};

// MP43 as films are today (every frame a key frame), MP43 with predicted
// frames, and libx264 ultrafast at a two-second key frame interval.
constexpr FilmCodecCase kFilmCodecCases[] = {
    { kMp43Code, 1, 0 },
    { kMp43Code, 25, 0 },
    { kMp43Code, 50, 0 },
    { kH264Code, 50, 20 },
    { kH264Code, 50, 22 },
    { kH264Code, 50, 23 },
    { kH264Code, 50, 26 },
    { kH264Code, 50, 28 },
};

bool StartFilmCodec(TVideoCoDec& codec, const FilmCodecCase& c, const Bitmap& frame)
{
    BitmapInfoHeader input = frame.infoHeader();
    input.sizeImage = static_cast<uint32_t>(frame.imageSize());
    BitmapInfoHeader output = input;
    output.compression = c.code;
    const int32_t quality = c.code == kH264Code ? QualityForCrf(c.crf) : 10000;
    if (codec.InitCompressor(input, output, c.interval, quality).isError())
        return false;
    codec.SetFramesInfo(1024, 1000000 / 25, 1);
    return !codec.BeginCompress().isError();
}

// PSNR of the luma over one pass of the clip, decoding the film's frames in
// order as a player does; 0 when the decoder is missing.
double FilmPsnrY(const FilmCodecCase& c, const Clip& clip)
{
    TVideoCoDec codec;
    if (!StartFilmCodec(codec, c, clip.frames.front()))
        return 0.0;
    const AVCodec* decoderCodec = avcodec_find_decoder(c.code == kH264Code ? AV_CODEC_ID_H264 : AV_CODEC_ID_MSMPEG4V3);
    av::CodecContextPtr decoder(avcodec_alloc_context3(decoderCodec));
    if (!decoderCodec || !decoder)
        return 0.0;
    decoder->width = clip.frames.front().width();
    decoder->height = clip.frames.front().height();
    decoder->thread_count = 1;
    if (avcodec_open2(decoder.get(), decoderCodec, nullptr) < 0)
        return 0.0;
    av::PacketPtr packet(av_packet_alloc());
    av::FramePtr picture(av_frame_alloc());
    double squaredError = 0.0;
    double samples = 0.0;
    for (const Bitmap& frame : clip.frames) {
        uint8_t key = 0;
        uint32_t size = 0;
        const uint8_t* data = codec.CompressFrame(frame.data(), key, size);
        if (!data || size == 0)
            continue;
        av_new_packet(packet.get(), static_cast<int>(size));
        std::memcpy(packet->data, data, size);
        if (avcodec_send_packet(decoder.get(), packet.get()) < 0 || avcodec_receive_frame(decoder.get(), picture.get()) < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        av_packet_unref(packet.get());
        const std::vector<uint8_t> source = LumaOf(frame);
        const int width = frame.width();
        for (int y = 0; y < frame.height(); ++y) {
            const uint8_t* decoded = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
            const uint8_t* original = source.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
            for (int x = 0; x < width; ++x) {
                const double difference = static_cast<double>(decoded[x]) - original[x];
                squaredError += difference * difference;
            }
        }
        samples += static_cast<double>(width) * frame.height();
        av_frame_unref(picture.get());
    }
    codec.EndCompress();
    if (samples == 0.0 || squaredError == 0.0)
        return 0.0;
    return 10.0 * std::log10(255.0 * 255.0 / (squaredError / samples));
}

// Per codec: CPU per frame (the compressing thread's own time, colour
// conversion included), bytes per frame, GB per camera-day at 25 fps and
// PSNR-Y against the source. range(0): the case, range(1): 0 the camera-like
// scene at 640×480, 1 the real recording.
void FilmCodecDay(benchmark::State& state)
{
    const FilmCodecCase& c = kFilmCodecCases[static_cast<size_t>(state.range(0))];
    const Clip& clip = state.range(1) == 0 ? CameraSceneClip() : RealRecordingClip();
    if (clip.frames.empty()) {
        state.SkipWithError("the real recording is not installed (opencv-doc)");
        return;
    }
    TVideoCoDec codec;
    if (!StartFilmCodec(codec, c, clip.frames.front())) {
        state.SkipWithError("this libavcodec lacks the compressor");
        return;
    }
    const uint64_t bytes = TimedCompression(
        state, codec, [&](size_t n) -> const Bitmap& { return clip.frames[n % clip.frames.size()]; });
    const double cpuMs = static_cast<double>(codec.compressTime().count()) / 1e6
        / static_cast<double>(std::max<int64_t>(codec.compressCalls(), 1));
    codec.EndCompress();
    const double bytesPerFrame = static_cast<double>(bytes) / static_cast<double>(state.iterations());
    state.counters["cpu_ms/frame"] = cpuMs;
    state.counters["bytes/frame"] = bytesPerFrame;
    state.counters["GB/day"] = bytesPerFrame * 25.0 * 86400.0 / 1e9;
    state.counters["PSNR_Y"] = FilmPsnrY(c, clip);
    const std::string codecName = c.code == kH264Code ? "H264 crf " + std::to_string(c.crf) : std::string("MP43");
    state.SetLabel(codecName + " every " + std::to_string(c.interval) + (state.range(1) == 0 ? ", camera scene" : ", vtest.avi"));
}

void FilmCodecCases(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({ "case", "source" });
    for (int source = 0; source < 2; ++source) {
        for (size_t i = 0; i < std::size(kFilmCodecCases); ++i)
            benchmark->Args({ static_cast<int64_t>(i), source });
    }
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

BENCHMARK(CompressFrameMp43)
    ->Args({ 320, 240 })
    ->Args({ 640, 480 })
    ->Args({ 1280, 720 })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(CompressFrameMp43FromPlanes)->Args({ 640, 480 })->Args({ 1280, 720 })->Unit(benchmark::kMicrosecond);
BENCHMARK(BareLibraryMp43)->Args({ 320, 240 })->Args({ 640, 480 })->Unit(benchmark::kMicrosecond);
BENCHMARK(ConvertBottomUp)
    ->ArgNames({ "width", "height", "flip_destination" })
    ->Args({ 640, 480, 0 })
    ->Args({ 640, 480, 1 })
    ->Args({ 1280, 720, 0 })
    ->Args({ 1280, 720, 1 })
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(FilmCodecDay)->Apply(FilmCodecCases)->Iterations(kClipFrames * 2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
