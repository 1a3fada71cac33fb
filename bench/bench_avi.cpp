// The film writer beside a bare write(2) of the same frame bytes, and what
// making films durable costs per frame: the once-a-second sync thread
// against an fdatasync after every frame on the writing thread.
//
// Films go to VISTREL_BENCH_DIR (default: the temporary folder); point it
// at the films disk to measure that disk. A film is started afresh every
// kFramesPerFilm frames and the one before the last deleted, so a run
// stays small.

#include "base/bitmap.h"
#include "recording/avi_durability.h"
#include "recording/avi_writer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace vistrel;

constexpr int kFramesPerFilm = 128;

class BenchFolder {
public:
    BenchFolder()
    {
        const char* base = std::getenv("VISTREL_BENCH_DIR");
        std::string pattern = (base ? std::string(base) : std::filesystem::temp_directory_path().string())
            + "/vistrel-bench-XXXXXX";
        if (mkdtemp(pattern.data()))
            m_path = pattern + "/";
    }
    ~BenchFolder()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }
    std::string film(int n) const { return m_path + "Kam1 bench " + std::to_string(n) + ".avi"; }
    // Films are deleted, not overwritten: truncating a file the disk has not
    // caught up with makes the file system flush it on close.
    void dropOld(int n) const
    {
        if (n >= 2)
            ::unlink(film(n - 2).c_str());
    }

private:
    std::string m_path;
};

Bitmap CameraFrame(int width, int height)
{
    Bitmap frame(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = frame.scanLine(y);
        for (int x = 0; x < width * 3; ++x)
            row[x] = static_cast<uint8_t>((x * 7 + y * 3) & 0xFF);
    }
    return frame;
}

// How the film's bytes reach the disk in each variant.
enum class Sync { None, EveryFrame };

void PlainWrite(benchmark::State& state, Sync sync)
{
    const Bitmap frame = CameraFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    BenchFolder folder;
    int fd = -1;
    int frames = 0;
    int films = 0;
    for (auto _ : state) {
        if (frames % kFramesPerFilm == 0) {
            if (fd >= 0)
                ::close(fd);
            folder.dropOld(films);
            fd = ::open(folder.film(films++).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        }
        if (::write(fd, frame.data(), frame.imageSize()) != static_cast<ssize_t>(frame.imageSize())) {
            state.SkipWithError("write failed");
            break;
        }
        if (sync == Sync::EveryFrame)
            ::fdatasync(fd);
        ++frames;
    }
    if (fd >= 0)
        ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.imageSize()));
}

// The station's way: the writer only writes, its films are synced once a
// second by the durability thread (which also closes finished films).
void BM_AviWriteBitmap(benchmark::State& state)
{
    const Bitmap frame = CameraFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    BenchFolder folder;
    AviDurability durability(std::chrono::milliseconds(1000));
    AviWriterOptions options;
    options.durability = &durability;
    TAviWriter writer(options);
    int frames = 0;
    int films = 0;
    for (auto _ : state) {
        if (frames % kFramesPerFilm == 0) {
            if (writer.Close().isError()) {
                state.SkipWithError("film not finished");
                break;
            }
            folder.dropOld(films);
            if (writer.Open(frame, folder.film(films++), 0, 25.0).isError()) {
                state.SkipWithError("film not opened");
                break;
            }
        }
        writer.WriteBitmap(&frame, false);
        ++frames;
    }
    if (writer.Close().isError())
        state.SkipWithError("film not finished");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.imageSize()));
    state.counters["syncs"] = static_cast<double>(durability.syncCount());
}

void BM_PlainWrite(benchmark::State& state) { PlainWrite(state, Sync::None); }
// What the durability thread spares the capture thread.
void BM_PlainWriteFdatasyncEachFrame(benchmark::State& state) { PlainWrite(state, Sync::EveryFrame); }

// Long enough for the sync thread to make several passes.
void FrameSizes(benchmark::internal::Benchmark* b)
{
    b->Args({ 320, 240 })->Args({ 640, 480 })->UseRealTime()->MinTime(3.0);
}

BENCHMARK(BM_PlainWrite)->Apply(FrameSizes);
BENCHMARK(BM_AviWriteBitmap)->Apply(FrameSizes);
BENCHMARK(BM_PlainWriteFdatasyncEachFrame)->Apply(FrameSizes);

}

BENCHMARK_MAIN();
