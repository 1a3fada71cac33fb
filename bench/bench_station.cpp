// The station at work: N test-pattern cameras at 640 × 480, 25 fps,
// detection on, triggered recording with MP43. Reports CPU time per
// camera-frame, frames dropped by the busy frame bitmap, and peak memory
// with the FIFOs' share. VISTREL_BENCH_SECONDS sets the run length (60).
#include "base/language.h"
#include "base/log.h"
#include "base/station_paths.h"
#include "camera/camera_set.h"
#include "camera/camera_unit.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "platform/capture.h"
#include "platform/test_pattern.h"

#include <QCoreApplication>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>

using namespace vistrel;

namespace {

double CpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double PeakMemoryMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int RunSeconds()
{
    const char* text = std::getenv("VISTREL_BENCH_SECONDS");
    const int seconds = text ? std::atoi(text) : 60;
    return seconds > 0 ? seconds : 60;
}

void StationWithCameras(benchmark::State& state)
{
    const int cameras = static_cast<int>(state.range(0));
    const auto home = std::filesystem::temp_directory_path() / ("vistrel-bench-" + std::to_string(cameras));
    std::filesystem::remove_all(home);
    StationPaths paths = StationPaths::forHome(home.string(), LanguageId::English);
    for (const auto* folder : { &paths.filmsFolder, &paths.picturesFolder, &paths.wwwFolder, &paths.wapFolder })
        std::filesystem::create_directories(*folder);
    SetLanguage(LanguageId::English);
    SetPaths(paths);
    SetLogFile(paths.logFile);
    auto store = SettingsStore::open(StorePath(paths.programFolder));
    SetStore(store.get());
    SetGeneral(GeneralSettings {});

    // Four test patterns come with the station; more are added for the
    // larger grids, since a device serves one camera only.
    std::vector<std::shared_ptr<TestPatternDevice>> extra;
    while (FindVideoDevice("Vistrel test pattern " + std::to_string(cameras)) < 0) {
        extra.push_back(std::make_shared<TestPatternDevice>(kTestPatternCount + 1 + static_cast<int>(extra.size())));
        AddVideoDevice(extra.back());
    }
    for (int i = 0; i < cameras; ++i) {
        const std::string key = CameraKey(i);
        store->writeBoolean(key, "Active", true);
        store->writeInteger(key, "Device", FindVideoDevice("Vistrel test pattern " + std::to_string(i + 1)));
        store->writeInteger(key, "Format", 1); // 640 × 480
        store->writeInteger(key, "System Fps", 25);
        store->writeInteger(key, "Fps", 25);
        store->writeInteger(key, "Zapis", 2);
        store->writeInteger(key, "CodecMPEG4", 1);
        store->writeInteger(key, "DR-czułość", 5);
    }

    for (auto _ : state) {
        auto set = std::make_unique<TObrazyKam>(SetGeometry { 0, 0, 1280, 960 });
        SetCameraSet(set.get());
        set->SetMaxObrazyKam(cameras);
        const double cpuStart = CpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        uint64_t fifoPeak = 0;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            uint64_t bytes = 0;
            for (int i = 0; i < cameras; ++i)
                bytes += set->camera(i)->fifoBytes();
            fifoPeak = std::max(fifoPeak, bytes);
        });
        sampler.start(500);
        QTimer::singleShot(RunSeconds() * 1000, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
        sampler.stop();

        uint64_t arrived = 0;
        uint64_t dropped = 0;
        for (int i = 0; i < cameras; ++i) {
            arrived += set->camera(i)->framesArrived();
            dropped += set->camera(i)->framesDropped();
        }
        const double cpu = CpuSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        state.SetIterationTime(wall);
        state.counters["camera_frames"] = static_cast<double>(arrived);
        state.counters["cpu_us_per_camera_frame"] = arrived ? cpu * 1e6 / static_cast<double>(arrived) : 0;
        state.counters["dropped_frames"] = static_cast<double>(dropped);
        state.counters["fifo_peak_MiB"] = static_cast<double>(fifoPeak) / (1024.0 * 1024.0);
        set.reset();
        SetCameraSet(nullptr);
    }
    state.counters["peak_rss_MiB"] = PeakMemoryMiB();
    for (auto& device : extra)
        RemoveVideoDevice(device);
    SetStore(nullptr);
    std::filesystem::remove_all(home);
}

}

BENCHMARK(StationWithCameras)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
