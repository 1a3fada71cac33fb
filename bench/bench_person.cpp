// The person check beside the grid detector: CPU per camera-second at the
// look rate the camera uses, and how well it does on real footage (people
// walking through a hall, opencv-doc's vtest.avi, as a 640 x 480 camera
// sees it) and on swaying leaves with no one in them.
//
// stretch_share: the share of 2 s stretches of the hall footage (people are
// in view all through it) in which at least one look found a person, i.e.
// the stretches alarmed within 2 s. false_alarms_per_10min: the alarms the
// leaves scene raised in ten minutes of looks (consecutive hits are one
// alarm, as one motion alarms once). The looks' second argument picks the
// search: 0 the whole picture, 1 only what the background model saw move.
// BM_MotionSteadiness and BM_PersonAlarmStretches choose the motion
// filters' defaults.
#include "camera/person_gate.h"
#include "motion/med.h"
#include "motion/motion_steadiness.h"
#include "motion/person_check.h"

#include "../tests/motion/footage.h"

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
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

vistrel::PersonSearch SearchOf(int64_t arg)
{
    return arg != 0 ? vistrel::PersonSearch::MovingParts : vistrel::PersonSearch::WholePicture;
}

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
    PersonFinder finder(static_cast<int>(state.range(0)), SearchOf(state.range(1)));
    size_t i = 0;
    double searched = 0;
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(finder.find(looks[i]));
        searched += finder.searchedShare();
        i = (i + 1) % looks.size();
    }
    ReportCoreShare(state, ProcessCpuSeconds() - cpuStart, kLooksPerSecond);
    state.counters["searched_share"] = state.iterations() ? searched / static_cast<double>(state.iterations()) : 0;
}
// Args(look width, 0 whole picture / 1 moving parts only).
BENCHMARK(BM_PersonLook)
    ->Args({ 320, 0 })
    ->Args({ 480, 0 })
    ->Args({ 640, 0 })
    ->Args({ 640, 1 })
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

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
        PersonFinder finder(static_cast<int>(state.range(0)), SearchOf(state.range(2)));
        stretches = 0;
        alarmed = 0;
        for (size_t first = 0; first + perStretch <= looks.size(); first += perStretch) {
            ++stretches;
            bool seen = false;
            // Every look goes to the finder, as the background model needs.
            for (size_t i = first; i < first + perStretch; ++i)
                seen = !finder.find(looks[i]).empty() || seen;
            alarmed += seen ? 1 : 0;
        }
    }
    state.counters["stretches"] = static_cast<double>(stretches);
    state.counters["stretch_share"] = stretches ? static_cast<double>(alarmed) / static_cast<double>(stretches) : 0;
}
// Args(look width, looks a second, 0 whole picture / 1 moving parts only).
BENCHMARK(BM_HallStretches)
    ->Args({ 320, 3, 0 })
    ->Args({ 480, 3, 0 })
    ->Args({ 640, 3, 0 })
    ->Args({ 640, 2, 0 })
    ->Args({ 640, 1, 0 })
    ->Args({ 640, 3, 1 })
    ->Args({ 640, 2, 1 })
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
                PersonFinder finder(static_cast<int>(state.range(0)), SearchOf(state.range(1)));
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
BENCHMARK(BM_LeavesFalseAlarms)
    ->Args({ 640, 0 })
    ->Args({ 640, 1 })
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The grid detector at 5 looks a second with the motion filters of
// MotionSteadiness: Args(minimum cells, minimum ms, "DR-czułość").
//   hall_onset_share: share of 2 s stretches of the hall (motion taken as
//     starting at each stretch) in which motion counted within 1.8 s, which
//     leaves the person check its first look (a gated one answers in about
//     15 ms) before the 2 s are out;
//   hall_events, leaves_events, blip_events: motion starts in the hall
//     footage, in ten minutes of leaves and in ten minutes of a still wall
//     with a one-look blob every 5 s (a drop or an insect at the lens).
struct SteadyLooks {
    vistrel::TMED detector;
    vistrel::MotionSteadiness steadiness;
    bool counted { false };
    int events { 0 };

    SteadyLooks(int minCells, uint32_t minMs, int level = 4)
    {
        detector.SetWholeFrame(true);
        detector.SetGlobalSensitivity(level);
        steadiness.configure(minCells, minMs);
    }
    // Whether the motion counts after this look.
    bool look(const Bitmap& frame, uint32_t now)
    {
        detector.Detect(frame);
        const bool counts
            = detector.Detected() ? steadiness.motionLook(detector.MovedCells(), now) : steadiness.quietLook(now);
        if (counts && !counted)
            ++events;
        counted = counts;
        return counts;
    }
};

Bitmap StillWall(int n, bool blob)
{
    Bitmap picture(kCameraWidth, kCameraHeight);
    std::mt19937 random(static_cast<uint32_t>(n));
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < kCameraHeight; ++y) {
        uint8_t* row = picture.scanLine(y);
        for (int x = 0; x < kCameraWidth * 3; ++x)
            row[x] = static_cast<uint8_t>(std::clamp(90 + ((x / 48 + y / 16) % 2) * 30 + noise(random), 0, 255));
    }
    if (blob) {
        const int cx = (n * 97) % (kCameraWidth - 40);
        const int cy = (n * 53) % (kCameraHeight - 40);
        for (int y = cy; y < cy + 30; ++y)
            std::memset(picture.scanLine(y) + 3 * cx, 240, 3 * 30);
    }
    return picture;
}

void BM_MotionSteadiness(benchmark::State& state)
{
    const int minCells = static_cast<int>(state.range(0));
    const auto minMs = static_cast<uint32_t>(state.range(1));
    const int level = static_cast<int>(state.range(2));
    constexpr uint32_t kStepMs = 200;
    const std::vector<Bitmap> hall = ReadHallLooks(1000.0 / kStepMs);
    if (hall.empty()) {
        state.SkipWithError("no vtest.avi (opencv-doc)");
        return;
    }
    constexpr int kTenMinutes = 600 * 1000 / kStepMs;
    for (auto _ : state) {
        SteadyLooks run(minCells, minMs, level);
        const size_t perStretch = 2000 / kStepMs;
        size_t stretches = 0;
        size_t onTime = 0;
        for (size_t first = 0; first + perStretch <= hall.size(); first += perStretch) {
            ++stretches;
            run.steadiness = vistrel::MotionSteadiness {};
            run.steadiness.configure(minCells, minMs);
            run.counted = false;
            for (size_t i = first; i < first + perStretch; ++i) {
                const uint32_t sinceStart = static_cast<uint32_t>(i - first) * kStepMs;
                if (run.look(hall[i], static_cast<uint32_t>(i) * kStepMs) && sinceStart <= 1800) {
                    ++onTime;
                    break;
                }
            }
        }
        SteadyLooks whole(minCells, minMs, level);
        for (size_t i = 0; i < hall.size(); ++i)
            whole.look(hall[i], static_cast<uint32_t>(i) * kStepMs);
        SteadyLooks leavesRun(minCells, minMs, level);
        vistrel::test::LeavesScene leaves(kCameraWidth, kCameraHeight);
        for (int i = 0; i < kTenMinutes; ++i)
            leavesRun.look(leaves.frame(i * 5), static_cast<uint32_t>(i) * kStepMs);
        SteadyLooks wallRun(minCells, minMs, level);
        for (int i = 0; i < kTenMinutes; ++i)
            wallRun.look(StillWall(i, i % 25 == 12), static_cast<uint32_t>(i) * kStepMs);
        state.counters["hall_onset_share"]
            = stretches ? static_cast<double>(onTime) / static_cast<double>(stretches) : 0;
        state.counters["hall_events"] = whole.events;
        state.counters["leaves_events"] = leavesRun.events;
        state.counters["blip_events"] = wallRun.events;
    }
}
BENCHMARK(BM_MotionSteadiness)
    ->Args({ 1, 0, 4 })
    ->Args({ 1, 0, 6 })
    ->Args({ 1, 400, 6 })
    ->Args({ 2, 400, 6 })
    ->Args({ 1, 0, 7 })
    ->Args({ 2, 400, 7 })
    ->Args({ 3, 400, 7 })
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The camera's whole path on the hall footage at 5 looks a second: the grid
// detector, the motion filters (Args(minimum cells, minimum ms)) and the
// person gate, driven as the camera's motion events drive it, each look
// answered before the next tick; Args(…, "DR-czułość").
// alarmed_share: the 2 s
// stretches during which the camera was in a person alarm at some look;
// the goal asks for all of them. looks_per_s: pictures offered to the check.
void BM_PersonAlarmStretches(benchmark::State& state)
{
    constexpr uint32_t kStepMs = 200;
    const std::vector<Bitmap> hall = ReadHallLooks(1000.0 / kStepMs);
    if (hall.empty()) {
        state.SkipWithError("no vtest.avi (opencv-doc)");
        return;
    }
    for (auto _ : state) {
        SteadyLooks camera(
            static_cast<int>(state.range(0)), static_cast<uint32_t>(state.range(1)), static_cast<int>(state.range(2)));
        vistrel::PersonGate gate;
        bool inMotion = false;
        int motionEvents = 0;
        const auto motionStart = [&](const Bitmap& look, uint32_t now) {
            motionEvents += inMotion ? 0 : 1;
            gate.motion(look, !inMotion, true, now);
            inMotion = true;
        };
        const size_t perStretch = 2000 / kStepMs;
        size_t stretches = 0;
        size_t alarmed = 0;
        bool stretchAlarmed = false;
        for (size_t i = 0; i < hall.size(); ++i) {
            const uint32_t now = static_cast<uint32_t>(i) * kStepMs;
            camera.detector.Detect(hall[i]);
            const bool moved = camera.detector.Detected();
            if (moved && camera.steadiness.motionLook(camera.detector.MovedCells(), now)) {
                motionStart(hall[i], now);
            } else if (moved || !camera.steadiness.quietLook(now)) {
                const vistrel::PersonGate::QuietVerdict verdict = gate.quiet(hall[i], now);
                if (verdict.person) {
                    motionStart(hall[i], now);
                } else if (inMotion && !verdict.holds) {
                    inMotion = false;
                    gate.motionEnded();
                }
            }
            if (vistrel::PersonCheck* check = gate.check())
                check->waitAnswered(check->offered(), std::chrono::seconds(20));
            stretchAlarmed = stretchAlarmed || (inMotion && gate.raised());
            if ((i + 1) % perStretch == 0) {
                ++stretches;
                alarmed += stretchAlarmed ? 1 : 0;
                stretchAlarmed = false;
            }
        }
        const double seconds = static_cast<double>(hall.size()) * kStepMs / 1000.0;
        state.counters["stretches"] = static_cast<double>(stretches);
        state.counters["alarmed_share"] = stretches ? static_cast<double>(alarmed) / static_cast<double>(stretches) : 0;
        state.counters["motion_events"] = motionEvents;
        state.counters["looks_per_s"] = gate.check() ? static_cast<double>(gate.check()->offered()) / seconds : 0;
    }
}
BENCHMARK(BM_PersonAlarmStretches)
    ->Args({ 1, 0, 4 })
    ->Args({ 1, 0, 5 })
    ->Args({ 1, 0, 6 })
    ->Args({ 1, 0, 7 })
    ->Args({ 1, 400, 5 })
    ->Args({ 1, 400, 6 })
    ->Args({ 1, 400, 7 })
    ->Args({ 2, 400, 6 })
    ->Args({ 2, 400, 7 })
    ->Args({ 3, 400, 7 })
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
}

BENCHMARK_MAIN();
