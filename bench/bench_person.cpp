// The person check beside the grid detector: CPU per camera-second at the
// look rate the camera uses, and how well it does on real footage (people
// walking through a hall, opencv-doc's vtest.avi, as a 640 x 480 camera
// sees it) and on swaying leaves with no one in them.
//
// stretch_share: the share of 2 s stretches of the hall footage (people are
// in view all through it) in which at least one look found a person, i.e.
// the stretches alarmed within 2 s. false_alarms_per_10min: the alarms the
// leaves scene raised in ten minutes of looks (consecutive hits are one
// alarm, as one motion alarms once).
#include "camera/person_gate.h"
#include "motion/med.h"
#include "motion/person_check.h"

#include "../tests/motion/footage.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace {

double ProcessCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The share of one core a camera spends at looksPerSecond, from the CPU the
// process spent on the timed looks.
void ReportCoreShare(benchmark::State& state, double cpuSeconds, double looksPerSecond)
{
    const double perLook = state.iterations() ? cpuSeconds / static_cast<double>(state.iterations()) : 0;
    state.counters["core_share_per_camera"] = perLook * looksPerSecond;
}

using vistrel::Bitmap;
using vistrel::PersonFinder;

constexpr double kLooksPerSecond = 1000.0 / vistrel::PersonGate::kLookIntervalMs;
constexpr double kGridLooksPerSecond = 5.0; // the detection tick at 5 frames a second
constexpr int kCameraWidth = 640;
constexpr int kCameraHeight = 480;

// The hall footage at the camera's size, one frame per look at a rate.
std::vector<Bitmap> ReadHallLooks(double looksPerSecond)
{
    {
        std::vector<Bitmap> frames;
        cv::VideoCapture video(vistrel::test::kHallFootage);
        const double fps = video.get(cv::CAP_PROP_FPS) > 0 ? video.get(cv::CAP_PROP_FPS) : 10.0;
        const double step = fps / looksPerSecond;
        cv::Mat picture, scaled;
        double next = 0;
        for (int i = 0; video.read(picture); ++i) {
            if (i < next)
                continue;
            next += step;
            cv::resize(picture, scaled, cv::Size(kCameraWidth, kCameraHeight), 0, 0, cv::INTER_AREA);
            Bitmap& frame = frames.emplace_back(kCameraWidth, kCameraHeight);
            for (int y = 0; y < kCameraHeight; ++y)
                std::memcpy(frame.scanLine(y), scaled.ptr(y), kCameraWidth * 3);
        }
        return frames;
    }
}

const std::vector<Bitmap>& HallLooks()
{
    static const std::vector<Bitmap> looks = ReadHallLooks(kLooksPerSecond);
    return looks;
}

void BM_PersonLook(benchmark::State& state)
{
    const std::vector<Bitmap>& looks = HallLooks();
    if (looks.empty()) {
        state.SkipWithError("no vtest.avi (opencv-doc)");
        return;
    }
    PersonFinder finder(static_cast<int>(state.range(0)));
    size_t i = 0;
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(finder.find(looks[i]));
        i = (i + 1) % looks.size();
    }
    ReportCoreShare(state, ProcessCpuSeconds() - cpuStart, kLooksPerSecond);
}
BENCHMARK(BM_PersonLook)->Arg(320)->Arg(480)->Arg(640)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_GridLook(benchmark::State& state)
{
    const std::vector<Bitmap>& looks = HallLooks();
    if (looks.empty()) {
        state.SkipWithError("no vtest.avi (opencv-doc)");
        return;
    }
    vistrel::TMED detector;
    size_t i = 0;
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        detector.Detect(looks[i]);
        i = (i + 1) % looks.size();
    }
    ReportCoreShare(state, ProcessCpuSeconds() - cpuStart, kGridLooksPerSecond);
}
BENCHMARK(BM_GridLook)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_HallStretches(benchmark::State& state)
{
    // range(1): looks a second.
    const double rate = static_cast<double>(state.range(1));
    const std::vector<Bitmap> looks = ReadHallLooks(rate);
    if (looks.empty()) {
        state.SkipWithError("no vtest.avi (opencv-doc)");
        return;
    }
    const size_t perStretch = static_cast<size_t>(2.0 * rate);
    size_t stretches = 0;
    size_t alarmed = 0;
    for (auto _ : state) {
        PersonFinder finder(static_cast<int>(state.range(0)));
        stretches = 0;
        alarmed = 0;
        for (size_t first = 0; first + perStretch <= looks.size(); first += perStretch) {
            ++stretches;
            for (size_t i = first; i < first + perStretch; ++i)
                if (!finder.find(looks[i]).empty()) {
                    ++alarmed;
                    break;
                }
        }
    }
    state.counters["stretches"] = static_cast<double>(stretches);
    state.counters["stretch_share"] = stretches ? static_cast<double>(alarmed) / static_cast<double>(stretches) : 0;
}
BENCHMARK(BM_HallStretches)
    ->Args({ 320, 3 })
    ->Args({ 480, 3 })
    ->Args({ 640, 3 })
    ->Args({ 640, 2 })
    ->Args({ 640, 1 })
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Ten minutes of looks at the leaves, split over a few threads.
void BM_LeavesFalseAlarms(benchmark::State& state)
{
    const int looks = static_cast<int>(600 * kLooksPerSecond);
    constexpr int kThreads = 4;
    int alarms = 0;
    for (auto _ : state) {
        std::vector<int> found(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                vistrel::test::LeavesScene leaves(kCameraWidth, kCameraHeight);
                PersonFinder finder(static_cast<int>(state.range(0)));
                bool inAlarm = false;
                for (int n = t; n < looks; n += kThreads) {
                    // Looks a third of a second apart at 25 frames a second.
                    const bool hit = !finder.find(leaves.frame(n * 25 / 3)).empty();
                    found[t] += hit && !inAlarm ? 1 : 0;
                    inAlarm = hit;
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        alarms = 0;
        for (int f : found)
            alarms += f;
    }
    state.counters["looks"] = looks;
    state.counters["false_alarms_per_10min"] = alarms;
}
BENCHMARK(BM_LeavesFalseAlarms)->Arg(640)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}

BENCHMARK_MAIN();
