// The motion detector's cost per call beside plain memory passes over the
// same 320 x 240 analysis area. All report bytes of the analysis area per
// second, so the rates compare directly; the detector's runs also give
// their cost as a multiple of one read pass (x_memory_pass).
#include "motion/med.h"
#include "platform/test_pattern_scene.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <numeric>
#include <vector>

namespace {

using vistrel::Bitmap;
using vistrel::TMED;
using vistrel::TShowItem;
using vistrel::TWindowScale;

constexpr int kAreaWidth = 320;
constexpr int kAreaHeight = 240;
constexpr int64_t kAreaBytes = int64_t { kAreaWidth } * kAreaHeight * 3;

// A textured frame, and a second one with a moving block, so that calls
// alternate between motion and none as in a watched scene.
Bitmap MakeScene(int width, int height, int shift)
{
    Bitmap frame(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = frame.scanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<uint8_t>(x + y);
            row[3 * x + 1] = static_cast<uint8_t>(x * 3 + shift);
            row[3 * x + 2] = static_cast<uint8_t>(y * 2);
        }
    }
    for (int y = 60; y < 120; ++y) {
        uint8_t* row = frame.scanLine(y);
        std::memset(row + 3 * (40 + shift), 250, 3 * 60);
    }
    return frame;
}

void SetBytes(benchmark::State& state) { state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kAreaBytes); }

// One read of every byte, summed in 16 lanes so that it runs at vector
// speed like the detector's own pass.
uint64_t SumBytes(const std::vector<uint8_t>& area)
{
    uint32_t lanes[16] = {};
    const uint8_t* bytes = area.data();
    size_t i = 0;
    for (; i + 16 <= area.size(); i += 16) {
        for (size_t j = 0; j < 16; ++j)
            lanes[j] += bytes[i + j];
    }
    uint64_t sum = std::accumulate(std::begin(lanes), std::end(lanes), uint64_t { 0 });
    for (; i < area.size(); ++i)
        sum += bytes[i];
    return sum;
}

// The plain pass timed on its own, so the detector's cost can be given as
// a number of such passes.
double NanosecondsPerMemoryPass()
{
    std::vector<uint8_t> area(static_cast<size_t>(kAreaBytes), 7);
    constexpr int kPasses = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < kPasses; ++pass) {
        benchmark::DoNotOptimize(area.data());
        benchmark::DoNotOptimize(SumBytes(area));
    }
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / kPasses;
}

void ReportAgainstMemoryPass(benchmark::State& state, std::chrono::steady_clock::duration elapsed, size_t calls)
{
    const double perCall = std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(calls);
    const double perPass = NanosecondsPerMemoryPass();
    state.counters["memory_pass_ns"] = perPass;
    state.counters["x_memory_pass"] = perCall / perPass;
}

void BM_MemoryPassSum(benchmark::State& state)
{
    std::vector<uint8_t> area(static_cast<size_t>(kAreaBytes), 7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(area.data());
        benchmark::DoNotOptimize(SumBytes(area));
    }
    SetBytes(state);
}
BENCHMARK(BM_MemoryPassSum);

void BM_MemoryPassCopy(benchmark::State& state)
{
    std::vector<uint8_t> from(static_cast<size_t>(kAreaBytes), 7);
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
BENCHMARK(BM_MemoryPassCopy);

// Cut to the top-left area, no overlays: how the camera unit ran it before
// it watched the whole picture, the figure to compare the next one with.
void BM_DetectCamera(benchmark::State& state)
{
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    const Bitmap frames[] = { MakeScene(width, height, 0), MakeScene(width, height, 100) };
    TMED med;
    med.SetShowItem({});
    med.SetWindowScale(TWindowScale::wscNormal);
    int64_t motions = 0;
    med.SetOnMotion([&](TMED&) { ++motions; });
    size_t call = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        med.Detect(frames[call++ & 1]);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    SetBytes(state);
    ReportAgainstMemoryPass(state, elapsed, call);
    state.counters["motion_calls"] = benchmark::Counter(static_cast<double>(motions) / static_cast<double>(call));
}
BENCHMARK(BM_DetectCamera)->Args({ 640, 480 })->Args({ 320, 240 });

// As the camera unit runs it now: cells averaged over the whole frame, no
// overlays, on the camera-like scene (texture, fresh sensor noise, a block
// crossing during bursts) looked at 5 times a second. Bytes are the frame's.
void BM_DetectWholeFrame(benchmark::State& state)
{
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    // Two seconds of looks, the end of a burst (device 1: 4 … 7 s) and calm.
    vistrel::TestPatternScene scene(1);
    std::vector<Bitmap> frames;
    for (int look = 0; look < 10; ++look) {
        frames.emplace_back(width, height);
        scene.render(6.0 + look * 0.2, frames.back(), vistrel::SceneKind::Camera);
    }
    TMED med;
    med.SetShowItem({});
    med.SetWholeFrame(true);
    int64_t motions = 0;
    med.SetOnMotion([&](TMED&) { ++motions; });
    size_t call = 0;
    for (auto _ : state)
        med.Detect(frames[call++ % frames.size()]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frames[0].imageSize()));
    state.counters["motion_calls"] = benchmark::Counter(static_cast<double>(motions) / static_cast<double>(call));
}
BENCHMARK(BM_DetectWholeFrame)->Args({ 320, 240 })->Args({ 640, 480 })->Args({ 1280, 720 });

// Construction defaults: scaled onto the area, grid, edge map and marks.
void BM_DetectStretchedOverlays(benchmark::State& state)
{
    const Bitmap frames[] = { MakeScene(640, 480, 0), MakeScene(640, 480, 100) };
    TMED med;
    size_t call = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        med.Detect(frames[call++ & 1]);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    SetBytes(state);
    ReportAgainstMemoryPass(state, elapsed, call);
}
BENCHMARK(BM_DetectStretchedOverlays);

}

BENCHMARK_MAIN();
