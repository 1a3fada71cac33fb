#include "base/bitmap.h"
#include "camera/image_request.h"
#include "images/disk_cleanup.h"
#include "images/file_replace.h"
#include "images/jpeg_writer.h"
#include "images/scaling.h"
#include "web/image_wait.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <turbojpeg.h>
#include <vector>

namespace {

using vistrel::Bitmap;

// A camera-like picture: smooth gradients with a little sensor noise, so the
// encoder does the work it does on real frames.
Bitmap CameraLikeFrame(int width, int height)
{
    Bitmap frame(width, height);
    // A fixed seed makes the noise identical in every call, so runs compress the same picture and
    // their times can be compared.
    unsigned noise = 12345;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = frame.scanLine(y);
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            // Taken from bits 16 to 18, since the low bits of such a generator repeat quickly. The
            // result runs from -4 to 3.
            const int jitter = static_cast<int>((noise >> 16) & 7) - 4;
            // Clamped before the cast, which would otherwise wrap: at x = 639 the gradient is 254,
            // and a jitter of 3 gives 257, stored as 255 instead of 1.
            row[3 * x] = static_cast<uint8_t>(std::clamp(x * 255 / width + jitter, 0, 255));
            row[3 * x + 1] = static_cast<uint8_t>(std::clamp(y * 255 / height + jitter, 0, 255));
            row[3 * x + 2] = static_cast<uint8_t>(std::clamp(((x + y) / 4) % 256 + jitter, 0, 255));
        }
    }
    return frame;
}

std::string BenchFolder()
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vistrel-bench-images";
    std::filesystem::create_directories(folder);
    // Callers append a bare file name, so the slash has to be there.
    return folder.string() + "/";
}

// The whole snapshot: encode, write beside, rename over the old picture.
void BM_SaveJpeg_640x480_q90(benchmark::State& state)
{
    const Bitmap frame = CameraLikeFrame(640, 480);
    const std::string path = BenchFolder() + "snapshot.jpg";
    for (auto _ : state) {
        if (vistrel::SaveJpeg(frame, path, 90) != 0)
            state.SkipWithError("SaveJpeg failed");
    }
    // Removed only after the loop, so every iteration but the first replaces an existing picture.
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveJpeg_640x480_q90)->Unit(benchmark::kMicrosecond);

// The floor: the same encoding straight into memory.
void BM_TjCompress2Memory_640x480_q90(benchmark::State& state)
{
    const Bitmap frame = CameraLikeFrame(640, 480);
    tjhandle handle = tjInitCompress();
    // The worst-case size for these dimensions and subsampling, which TJFLAG_NOREALLOC requires
    // because the buffer can't grow.
    unsigned long capacity = tjBufSize(640, 480, TJSAMP_420);
    unsigned char* buffer = tjAlloc(static_cast<int>(capacity));
    for (auto _ : state) {
        // tjCompress2 overwrites this with the JPEG's length, so it is set afresh each time.
        unsigned long size = capacity;
        if (tjCompress2(handle, frame.data(), 640, static_cast<int>(frame.stride()), 480, TJPF_BGR, &buffer, &size,
                TJSAMP_420, 90, TJFLAG_BOTTOMUP | TJFLAG_NOREALLOC)
            != 0)
            state.SkipWithError("tjCompress2 failed");
        benchmark::DoNotOptimize(size);
    }
    tjFree(buffer);
    tjDestroy(handle);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TjCompress2Memory_640x480_q90)->Unit(benchmark::kMicrosecond);

// The rest of SaveJpeg: a fresh file beside the old one, renamed over it.
void BM_ReplaceFileContents_JpegSized(benchmark::State& state)
{
    std::vector<uint8_t> jpeg;
    // Encoded once outside the loop, which leaves only the file work in the timing.
    vistrel::EncodeJpeg(CameraLikeFrame(640, 480), 90, jpeg);
    const std::string path = BenchFolder() + "replaced.jpg";
    for (auto _ : state) {
        if (vistrel::ReplaceFileContents(path, jpeg.data(), jpeg.size()) != 0)
            state.SkipWithError("ReplaceFileContents failed");
    }
    std::filesystem::remove(path);
    // Counted in bytes, so the report shows write throughput and not pictures per second.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(jpeg.size()));
}
BENCHMARK(BM_ReplaceFileContents_JpegSized)->Unit(benchmark::kMicrosecond);

// An on-demand picture: the frame scaled to the browser's size.
void BM_ScaleBitmap_640x480_to_320x240(benchmark::State& state)
{
    const Bitmap frame = CameraLikeFrame(640, 480);
    Bitmap scaled;
    // The width comes before the format and the height after it; both sides are halved.
    for (auto _ : state)
        vistrel::ScaleBitmap(frame, scaled, 320, Bitmap::Format::Bgr24, 240);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScaleBitmap_640x480_to_320x240)->Unit(benchmark::kMicrosecond);


// One look of the disk clean-up at a films folder of many films: listing
// them with what the cameras say of each, and choosing what goes. In a
// shortage it is taken every few seconds, otherwise only below the floor.
void BM_CleanupLook(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const std::string folder = BenchFolder() + "films/";
    fs::create_directories(folder);
    const auto now = fs::file_time_type::clock::now();
    const int films = static_cast<int>(state.range(0));
    for (int i = 0; i < films; ++i) {
        const std::string name = folder + "Cam" + std::to_string(1 + i % 16) + " film " + std::to_string(i) + ".avi";
        std::ofstream(name) << "x";
        fs::last_write_time(name, now - std::chrono::minutes(films - i));
    }
    const auto clockNow = vistrel::FilmAgeClock::now();
    for (auto _ : state) {
        const vistrel::CleanupPlan plan
            = vistrel::PlanCleanup(vistrel::ListFilms(folder, "avi"), 0, uint64_t { 200 } << 20, clockNow);
        benchmark::DoNotOptimize(plan.shortage);
    }
    fs::remove_all(folder);
    state.SetItemsProcessed(state.iterations() * films);
}
BENCHMARK(BM_CleanupLook)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}

// What one frame costs the capture thread when viewers wait for pictures:
// the requests of a name share one picture, so eight viewers of one address
// should cost what one does, and names of one size share the scaling.
void BM_ServeImageRequests_640x480(benchmark::State& state, std::vector<std::string> names)
{
    const Bitmap frame = CameraLikeFrame(640, 480);
    Bitmap scaled;
    vistrel::ImageRequests requests;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<vistrel::ImageRequests::Wait>> waits;
        for (const std::string& name : names)
            waits.push_back(requests.ask(0, name));
        state.ResumeTiming();
        if (!vistrel::ServeImageRequests(requests, 0, frame, true, scaled))
            state.SkipWithError("nothing was served");
        state.PauseTiming();
        waits.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_ServeImageRequests_640x480, one_viewer_320x240_jpg, { "1x320x240x50.jpg" })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ServeImageRequests_640x480, eight_viewers_of_one_name,
    std::vector<std::string>(8, "1x320x240x50.jpg"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ServeImageRequests_640x480, four_qualities_of_one_size,
    { "1x320x240x30.jpg", "1x320x240x50.jpg", "1x320x240x70.jpg", "1x320x240x90.jpg" })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ServeImageRequests_640x480, jpg_gif_wbmp_of_one_size,
    { "1x320x240x50.jpg", "1x320x240x50.gif", "1x320x240x50.wbmp" })
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ServeImageRequests_640x480, four_sizes,
    { "1x160x120x50.jpg", "1x320x240x50.jpg", "1x480x360x50.jpg", "1x640x480x50.jpg" })
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
