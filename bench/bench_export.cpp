// Export of one hour of a 1080p H.264 camera: sixty one-minute films
// written by the station's own film writer (packets of libx264 at about
// 4 Mbit/s, a key frame every two seconds, as a network camera passes them
// through), cut to an MP4 clip of the whole hour without re-encoding.
// Beside it, for scale, ten minutes of a 1080p MP43 camera re-encoded to
// H.264. Reports how many times faster than real time the clip is written
// and the peak resident memory of the export itself: the films are made in
// a child process, so their encoder's memory is not counted.
//
// Films go to VISTREL_BENCH_DIR (default: the temporary folder); they take
// about 2 GB and are read back from the page cache unless the machine
// lacks the memory for them.

#include "base/bitmap.h"
#include "base/datetime.h"
#include "platform/av_helpers.h"
#include "recording/avi_writer.h"
#include "recording/clip_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace vistrel;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRate = 25;
constexpr int kFilmMinutes = 60; // of the H.264 camera
constexpr int kFramesPerFilm = 60 * kRate;
constexpr int64_t kBitRate = 4'000'000;

struct Packet {
    std::vector<uint8_t> bytes;
    bool key { false };
};

// A textured view with a car crossing it and sensor noise, so the encoder
// spends its bit rate as on a real scene.
void Paint(AVFrame* frame, int index, uint32_t& noise)
{
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        for (int x = 0; x < kWidth; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const int texture = ((x * 7) ^ (y * 5)) & 0x7F;
            const bool car = x >= (index * 8) % kWidth && x < (index * 8) % kWidth + 240 && y >= 600 && y < 760;
            row[x] = static_cast<uint8_t>((car ? 200 : 40 + texture) + static_cast<int>(noise & 7));
        }
    }
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < kHeight / 2; ++y)
            std::fill_n(frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane], kWidth / 2,
                static_cast<uint8_t>(plane == 1 ? 120 : 136));
}

struct CameraCodec {
    const char* encoder;
    uint32_t fourCC;
};
constexpr CameraCodec kH264 { "libx264", 0x34363248 };
constexpr CameraCodec kMp43 { "msmpeg4", 0x3334504D };

// One minute of the camera's packets; empty without the encoder.
std::vector<Packet> EncodeMinute(const CameraCodec& camera)
{
    std::vector<Packet> packets;
    const AVCodec* codec = avcodec_find_encoder_by_name(camera.encoder);
    if (codec == nullptr)
        return packets;
    std::unique_ptr<AVCodecContext, CodecFreer> context(avcodec_alloc_context3(codec));
    context->width = kWidth;
    context->height = kHeight;
    context->time_base = { 1, kRate };
    context->framerate = { kRate, 1 };
    context->gop_size = 2 * kRate;
    context->max_b_frames = 0;
    context->bit_rate = kBitRate;
    context->rc_max_rate = kBitRate;
    context->rc_buffer_size = static_cast<int>(kBitRate);
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    if (camera.fourCC == kH264.fourCC) {
        av_opt_set(context->priv_data, "preset", "ultrafast", 0);
        av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    }
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return packets;
    std::unique_ptr<AVFrame, FrameFreer> picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = kWidth;
    picture->height = kHeight;
    av_frame_get_buffer(picture.get(), 0);
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    auto drain = [&] {
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            packets.push_back({ std::vector<uint8_t>(packet->data, packet->data + packet->size),
                (packet->flags & AV_PKT_FLAG_KEY) != 0 });
            av_packet_unref(packet.get());
        }
    };
    uint32_t noise = 2024;
    for (int i = 0; i < kFramesPerFilm; ++i) {
        av_frame_make_writable(picture.get());
        Paint(picture.get(), i, noise);
        picture->pts = i;
        avcodec_send_frame(context.get(), picture.get());
        drain();
    }
    avcodec_send_frame(context.get(), nullptr);
    drain();
    return packets;
}

DateTimeParts HourStart() { return { 2026, 12, 21, 10, 0, 0 }; }

std::string FilmName(const std::string& folder, int minute)
{
    DateTimeParts parts = HourStart();
    parts.minute = minute;
    return folder + "Cam1 " + FormatDateTime("yyyy_mm_dd hh_nn_ss", EncodeDateTime(parts)) + ".avi";
}

// The films, made in a child process; false when they could not be made.
bool WriteFilms(const std::string& folder, const CameraCodec& camera, int minutes)
{
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        av_log_set_level(AV_LOG_ERROR);
        const std::vector<Packet> packets = EncodeMinute(camera);
        if (packets.size() != static_cast<size_t>(kFramesPerFilm))
            _exit(1);
        for (int minute = 0; minute < minutes; ++minute) {
            TAviWriter writer;
            if (writer.Open(Bitmap(kWidth, kHeight), FilmName(folder, minute), camera.fourCC, kRate).isError())
                _exit(1);
            for (size_t i = 0; i < packets.size(); ++i)
                writer.WriteFrame(packets[i].bytes.size(), packets[i].bytes.data(), packets[i].key,
                    FrameTime::own(static_cast<double>(i) / kRate));
            if (writer.Close().isError())
                _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// "VmHWM" or "VmRSS" of this process in KiB.
long StatusKib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::char_traits<char>::length(field) + 1, nullptr, 10);
    return -1;
}

void ExportFilms(benchmark::State& state, const CameraCodec& camera, int minutes)
{
    const char* base = std::getenv("VISTREL_BENCH_DIR");
    std::string pattern
        = (base ? std::string(base) : std::filesystem::temp_directory_path().string()) + "/vistrel-bench-export-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no bench folder");
        return;
    }
    const std::string folder = pattern + "/";
    if (!WriteFilms(folder, camera, minutes)) {
        std::filesystem::remove_all(folder);
        state.SkipWithError("the films could not be made (is the encoder there?)");
        return;
    }
    std::vector<ClipSource> sources;
    uint64_t filmBytes = 0;
    for (int minute = 0; minute < minutes; ++minute) {
        const std::string path = FilmName(folder, minute);
        DateTimeParts parts = HourStart();
        parts.minute = minute;
        sources.push_back({ path, DateTimeToUnix(EncodeDateTime(parts)) });
        filmBytes += std::filesystem::file_size(path);
    }
    const ClipSpan span { sources.front().startUnixSeconds, sources.front().startUnixSeconds + minutes * 60.0 };
    const std::string clip = folder + "clip.mp4";
    av_log_set_level(AV_LOG_ERROR);
    const long rssBefore = StatusKib("VmRSS:");
    // The peak is counted from here on.
    std::ofstream("/proc/self/clear_refs") << "5";
    ClipResult result;
    double seconds = 0;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        result = WriteClip(sources, span, clip);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (!result.ok) {
            state.SkipWithError(result.error.c_str());
            break;
        }
    }
    state.counters["x_real_time"] = seconds > 0 ? (span.toUnixSeconds - span.fromUnixSeconds) / seconds : 0;
    state.counters["peak_rss_MiB"] = static_cast<double>(StatusKib("VmHWM:")) / 1024.0;
    state.counters["rss_before_MiB"] = static_cast<double>(rssBefore) / 1024.0;
    state.counters["films_MiB"] = static_cast<double>(filmBytes) / (1 << 20);
    state.counters["clip_s"] = result.seconds;
    state.counters["copied"] = result.reencoded ? 0 : 1;
    std::filesystem::remove_all(folder);
}

void BM_ExportHourOf1080pH264(benchmark::State& state) { ExportFilms(state, kH264, kFilmMinutes); }
void BM_ExportTenMinutesOf1080pMp43(benchmark::State& state) { ExportFilms(state, kMp43, 10); }

BENCHMARK(BM_ExportHourOf1080pH264)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ExportTenMinutesOf1080pMp43)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}

BENCHMARK_MAIN();
