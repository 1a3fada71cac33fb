// Playback from the films: how long a seek takes to its first picture (the
// worst case decodes a whole key frame interval), how many pictures one
// core gives a viewer per second, converted and made JPEG as the player
// receives them, and the memory each viewer holds. Films are written once per codec by the station's writer
// and codec, camera-like pictures under sensor noise with motion bursts.

#include "base/datetime.h"
#include "camera_content.h"
#include "images/jpeg_writer.h"
#include "images/scaling.h"
#include "recording/avi_writer.h"
#include "recording/video_codec.h"
#include "started_compressor.h"
#include "web/recorded_playback.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace vistrel;

constexpr int kRate = 25;
constexpr int kKeyInterval = 50; // two seconds
constexpr int kFilmSeconds = 20;

struct FilmKind {
    const char* name;
    uint32_t code;
    int width;
    int height;
};
const FilmKind kKinds[] = {
    { "MP43 640x480", kMp43Code, 640, 480 },
    { "H.264 1280x720", kH264Code, 1280, 720 },
    { "H.264 1920x1080", kH264Code, 1920, 1080 },
};

double FilmStart()
{
    DateTimeParts parts;
    parts.year = 2026;
    parts.month = 12;
    parts.day = 21;
    parts.hour = 10;
    return EncodeDateTime(parts) * 86400.0;
}

// One folder per kind of film, written on first use and kept for the run.
struct Folders {
    std::map<std::string, std::string> byKind;
    ~Folders()
    {
        std::error_code ignored;
        for (const auto& [kind, folder] : byKind)
            std::filesystem::remove_all(folder, ignored);
    }
};

const std::string& FilmFolder(const FilmKind& kind)
{
    static Folders folders;
    auto& folder = folders.byKind[kind.name];
    if (!folder.empty())
        return folder;
    std::string pattern = (std::filesystem::temp_directory_path() / "vistrel-bench-play-XXXXXX").string();
    folder = std::string(mkdtemp(pattern.data())) + "/";
    const Bitmap still = bench::PhotoLikeStill(kind.width, kind.height);
    bench::SensorNoise noise(7);
    MotionScript script;
    Bitmap picture(kind.width, kind.height);
    TVideoCoDec codec;
    if (!bench::StartCompressor(
            codec, kind.width, kind.height, kind.code, kKeyInterval, QualityForCrf(kFilmH264Crf), kRate))
        return folder;
    TAviWriter writer;
    writer.SetStartTime(FilmStart() / 86400.0);
    if (writer.Open(picture, folder + "Cam1 2026_12_21 10_00_00.avi", kind.code, kRate).isError())
        return folder;
    for (int i = 0; i < kRate * kFilmSeconds; ++i) {
        noise.render(still, script, double(i) / kRate, picture);
        uint8_t key = 0;
        uint32_t size = 0;
        if (const uint8_t* data = codec.CompressFrame(picture.data(), key, size))
            writer.WriteFrame(size, data, key == 1, FrameTime::own(double(i) / kRate));
    }
    if (writer.Close().isError())
        std::fprintf(stderr, "cannot finish the film in %s\n", folder.c_str());
    codec.EndCompress();
    return folder;
}

// Instants just before a key frame: the decoder works through a whole interval first.
void SeekToFirstPicture(benchmark::State& state, const FilmKind& kind)
{
    const std::string& folder = FilmFolder(kind);
    int seek = 0;
    for (auto _ : state) {
        const double at = FilmStart() + (kKeyInterval * (1 + seek++ % (kFilmSeconds / 2 - 1)) - 1) / double(kRate);
        auto playback = RecordedPlayback::open(folder, 1, at, 1);
        RecordedPlayback::Picture picture;
        if (!playback || playback->next(picture) != RecordedPlayback::Result::Picture) {
            state.SkipWithError("no picture");
            break;
        }
        benchmark::DoNotOptimize(picture.bitmap.data());
    }
}

// Every picture decoded, the shown ones fitted into 720×576 and made JPEG.
void PicturesPerSecond(benchmark::State& state, const FilmKind& kind, double speed)
{
    const std::string& folder = FilmFolder(kind);
    auto playback = RecordedPlayback::open(folder, 1, FilmStart(), speed);
    RecordedPlayback::Picture picture;
    Bitmap scaled;
    std::vector<uint8_t> jpeg;
    const double scale = std::min({ 1.0, 720.0 / kind.width, 576.0 / kind.height });
    int64_t pictures = 0;
    for (auto _ : state) {
        if (playback->next(picture) != RecordedPlayback::Result::Picture) {
            state.PauseTiming();
            playback = RecordedPlayback::open(folder, 1, FilmStart(), speed);
            state.ResumeTiming();
            continue;
        }
        const Bitmap* shown = &picture.bitmap;
        if (scale < 1) {
            ScaleBitmap(picture.bitmap, scaled, int(kind.width * scale) & ~1, Bitmap::Format::Bgr24,
                int(kind.height * scale) & ~1);
            shown = &scaled;
        }
        EncodeJpeg(*shown, 70, jpeg);
        ++pictures;
    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
    // What the film's own rate needs at this speed, for comparison.
    state.counters["needed/s"] = std::min(double(kRate) * speed, 1 / RecordedPlayback::kMinShowSeconds);
}

// What the heap holds now, mapped blocks included: resident memory would
// hide what earlier benchmarks freed and these viewers took again.
double HeldMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// As many viewers as the station lets in, each past its first picture.
void MemoryPerViewer(benchmark::State& state, const FilmKind& kind)
{
    constexpr int kViewers = 8;
    const std::string& folder = FilmFolder(kind);
    double perViewer = 0;
    for (auto _ : state) {
        const double before = HeldMiB();
        std::vector<std::unique_ptr<RecordedPlayback>> viewers;
        std::vector<RecordedPlayback::Picture> pictures(kViewers);
        for (int i = 0; i < kViewers; ++i) {
            viewers.push_back(RecordedPlayback::open(folder, 1, FilmStart() + i, 1));
            for (int frame = 0; viewers.back() && frame < kRate; ++frame)
                viewers.back()->next(pictures[static_cast<size_t>(i)]);
        }
        perViewer = (HeldMiB() - before) / kViewers;
    }
    state.counters["MiB/viewer"] = perViewer;
}

int Register()
{
    for (const FilmKind& kind : kKinds) {
        benchmark::RegisterBenchmark((std::string("SeekToFirstPicture/") + kind.name).c_str(),
            [&kind](benchmark::State& state) { SeekToFirstPicture(state, kind); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("MemoryPerViewer/") + kind.name).c_str(),
            [&kind](benchmark::State& state) { MemoryPerViewer(state, kind); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        for (const double speed : { 1.0, 4.0 })
            benchmark::RegisterBenchmark(
                (std::string("PicturesPerSecond/") + kind.name + "/" + std::to_string(int(speed)) + "x").c_str(),
                [&kind, speed](benchmark::State& state) { PicturesPerSecond(state, kind, speed); })
                ->Unit(benchmark::kMillisecond);
    }
    return 0;
}
const int g_registered = Register();

}

BENCHMARK_MAIN();
