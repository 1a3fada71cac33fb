// The MQTT publisher under sixteen cameras.
//
// PublisherCpuPerMessage: sixteen cameras' alarms, ten a second each (an
// alarm's start, with its 640 × 480 camera-like snapshot when the argument
// is 1, its end, the two films), go to a mosquitto started here; reports
// the process's CPU per delivered message and per alarm, and messages
// dropped.
//
// CaptureWithBrokerStopped: sixteen test-pattern cameras at 640 × 480,
// 25 fps, camera-like scene, detection and triggered recording, with MQTT
// on and its broker stopped (argument 1) or MQTT off (argument 0). Reports
// the frames expected and not delivered, frames dropped by a busy frame
// bitmap, and the publisher's queue drops. VISTREL_BENCH_SECONDS sets the
// run length (60).
#include "base/language.h"
#include "base/log.h"
#include "base/station_paths.h"
#include "base/tick.h"
#include "camera/camera_set.h"
#include "camera/camera_unit.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "net/mqtt_publisher.h"
#include "platform/capture.h"
#include "platform/test_pattern.h"
#include "platform/test_pattern_scene.h"

#include <QCoreApplication>
#include <QTimer>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vistrel;

namespace {

// The camera count of both benchmarks. The publisher is given cameras numbered 1 to 16, while the
// pictures, CameraKey and the camera set are indexed 0 to 15, hence the camera - 1 and i + 1
// below.
constexpr int kCameras = 16;

// User plus system time of every thread of this process so far, so only the difference of two
// readings means anything. The broker is a child process and is not in it.
double CpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// atoi gives 0 for text that is not a number, so an unset variable, "abc", "0" and "-5" all end in
// 60 seconds.
int RunSeconds()
{
    const char* text = std::getenv("VISTREL_BENCH_SECONDS");
    const int seconds = text ? std::atoi(text) : 60;
    return seconds > 0 ? seconds : 60;
}

// Binds to port 0, which lets the kernel pick an unused port, and reads the choice back with
// getsockname. The socket is closed before returning, so the port is free for a broker to take, or
// has no listener when one is wanted that refuses connections.
int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Tries a real TCP connection and drops it at once: success means that something already listens
// on the port.
bool PortAccepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

// mosquitto on loopback for the length of one benchmark.
class LocalBroker {
public:
    explicit LocalBroker(int port)
        : m_config(std::filesystem::temp_directory_path() / ("vistrel-bench-mqtt-" + std::to_string(port) + ".conf"))
    {
        std::ofstream config(m_config);
        config << "listener " << port << " 127.0.0.1\nallow_anonymous true\n";
        if (const passwd* user = ::getpwuid(::geteuid()))
            config << "user " << user->pw_name << "\n";
        config.close();
        m_pid = fork();
        if (m_pid == 0) {
            if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
                _exit(127);
            execlp("mosquitto", "mosquitto", "-c", m_config.c_str(), nullptr);
            execl("/usr/sbin/mosquitto", "mosquitto", "-c", m_config.c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 200 && !PortAccepts(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        m_running = PortAccepts(port);
    }
    ~LocalBroker()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        std::filesystem::remove(m_config);
    }
    bool running() const { return m_running; }

private:
    std::filesystem::path m_config;
    pid_t m_pid { -1 };
    bool m_running { false };
};

void PublisherCpuPerMessage(benchmark::State& state)
{
    SetLogFile({});
    const int port = FreeLoopbackPort();
    LocalBroker broker(port);
    if (!broker.running()) {
        state.SkipWithError("mosquitto could not be started");
        return;
    }
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.topic = "vistrel/bench";

    // One camera-like 640 × 480 frame in a burst per camera, made before
    // the clock starts: the cameras hand over a copy, they do not draw it.
    SetTestPatternScene(static_cast<int>(SceneKind::Camera));
    std::vector<std::shared_ptr<const Bitmap>> pictures;
    for (int camera = 0; camera < kCameras; ++camera) {
        TestPatternScene scene(camera + 1);
        auto picture = std::make_shared<Bitmap>(640, 480);
        scene.render(5.0, *picture);
        pictures.push_back(std::move(picture));
    }

    const bool withSnapshots = state.range(0) != 0;
    const int bursts = 50;
    for (auto _ : state) {
        auto publisher = MqttPublisher::create(settings);
        for (int camera = 1; camera <= kCameras; ++camera)
            publisher->cameraStateChanged(camera, {}, CameraEventState::Running);
        while (!publisher->isConnected())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const uint64_t deliveredBefore = publisher->deliveredCount();
        const double cpuStart = CpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        uint64_t sent = 0;
        uint64_t alarms = 0;
        for (int burst = 0; burst < bursts; ++burst) {
            for (int camera = 1; camera <= kCameras; ++camera) {
                publisher->motionChanged(camera, true, withSnapshots ? pictures[static_cast<size_t>(camera - 1)] : nullptr);
                publisher->motionChanged(camera, false, nullptr);
                publisher->filmClosed(camera, { "/nonexistent/event.avi", "event", std::chrono::system_clock::now(),
                                                  std::chrono::milliseconds(8000), "motion" });
                publisher->filmClosed(camera, { "/nonexistent/pre.avi", "pre-recording",
                                                  std::chrono::system_clock::now(), std::chrono::milliseconds(5000), {} });
                sent += withSnapshots ? 5 : 4; // ON, snapshot, OFF, two films
                ++alarms;
            }
            // Sixteen alarms at once, ten times a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (publisher->deliveredCount() - deliveredBefore + publisher->droppedCount() < sent
            && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double cpu = CpuSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const uint64_t delivered = publisher->deliveredCount() - deliveredBefore;
        state.SetIterationTime(wall);
        state.counters["messages"] = static_cast<double>(sent);
        state.counters["delivered"] = static_cast<double>(delivered);
        state.counters["dropped"] = static_cast<double>(publisher->droppedCount());
        state.counters["cpu_us_per_message"] = delivered ? cpu * 1e6 / static_cast<double>(delivered) : 0;
        state.counters["cpu_us_per_alarm"] = alarms ? cpu * 1e6 / static_cast<double>(alarms) : 0;
    }
    SetTestPatternScene(0);
}

// Builds a whole station in a temporary home: folders, settings store, devices and camera settings
// first, then the publisher, and the camera set last. The Qt event loop then runs for the chosen
// time while the cameras work.
void CaptureWithBrokerStopped(benchmark::State& state)
{
    const bool mqttOn = state.range(0) != 0;
    // The argument becomes part of the name, 0 or 1, so the two runs do not share a home;
    // leftovers of an earlier run are deleted before use.
    const auto home = std::filesystem::temp_directory_path() / ("vistrel-bench-mqtt-" + std::to_string(mqttOn));
    std::filesystem::remove_all(home);
    StationPaths paths = StationPaths::forHome(home.string() + "/", LanguageId::English);
    for (const auto* folder : { &paths.filmsFolder, &paths.picturesFolder, &paths.wwwFolder, &paths.wapFolder })
        std::filesystem::create_directories(*folder);
    SetLanguage(LanguageId::English);
    SetPaths(paths);
    SetLogFile(paths.logFile);
    auto store = SettingsStore::open(StorePath(paths.programFolder));
    // Only a pointer is registered. The store stays owned by this function, so it is unregistered
    // at the end, before the store is destroyed.
    SetStore(store.get());
    SetGeneral(GeneralSettings {});
    SetTestPatternScene(static_cast<int>(SceneKind::Camera));

    std::vector<std::shared_ptr<TestPatternDevice>> extra;
    // Adds devices until the sixteenth can be found by name, numbering them on from
    // kTestPatternCount. They are kept in extra so that exactly these are removed afterwards.
    while (FindVideoDevice("Vistrel test pattern " + std::to_string(kCameras)) < 0) {
        extra.push_back(std::make_shared<TestPatternDevice>(kTestPatternCount + 1 + static_cast<int>(extra.size())));
        AddVideoDevice(extra.back());
    }
    for (int i = 0; i < kCameras; ++i) {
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
        // Nothing listens on the port: every connection attempt fails.
        std::unique_ptr<MqttPublisher> publisher;
        if (mqttOn) {
            MqttSettings settings;
            settings.host = "127.0.0.1";
            settings.port = FreeLoopbackPort();
            settings.topic = "vistrel/bench";
            publisher = MqttPublisher::create(settings);
            // The publisher stays owned here and must outlive its registration; with MQTT off
            // nothing is registered.
            SetStationEvents(publisher.get());
        }
        auto set = std::make_unique<TObrazyKam>(SetGeometry { 0, 0, 1280, 960 });
        SetCameraSet(set.get());
        set->SetMaxObrazyKam(kCameras);
        // The cameras may already have delivered frames by now, so their counts are taken as the
        // zero point.
        uint64_t arrivedAtStart = 0;
        for (int i = 0; i < kCameras; ++i)
            arrivedAtStart += set->camera(i)->framesArrived();
        const auto wallStart = std::chrono::steady_clock::now();
        // The timer has to be set before exec, which blocks until quit is called.
        QTimer::singleShot(RunSeconds() * 1000, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

        uint64_t arrived = 0;
        uint64_t dropped = 0;
        for (int i = 0; i < kCameras; ++i) {
            arrived += set->camera(i)->framesArrived();
            dropped += set->camera(i)->framesDropped();
        }
        arrived -= arrivedAtStart;
        // Uses the measured time and not the requested one: 60 s at 25 fps and 16 cameras give
        // 24000 frames.
        const double expected = wall * 25.0 * kCameras;
        state.SetIterationTime(wall);
        state.counters["frames_expected"] = expected;
        state.counters["frames_arrived"] = static_cast<double>(arrived);
        // Clamped at 0, since a frame arriving near the edge of the window can put the count
        // slightly above the expected one.
        state.counters["frames_missing"] = std::max(0.0, expected - static_cast<double>(arrived));
        state.counters["frames_dropped_busy"] = static_cast<double>(dropped);
        state.counters["mqtt_queue_dropped"] = publisher ? static_cast<double>(publisher->droppedCount()) : 0;
        // The cameras go first, while the publisher they may report to still exists; it is
        // unregistered and then destroyed.
        set.reset();
        SetCameraSet(nullptr);
        SetStationEvents(nullptr);
        publisher.reset();
    }
    for (auto& device : extra)
        RemoveVideoDevice(device);
    SetTestPatternScene(0);
    SetStore(nullptr);
    std::filesystem::remove_all(home);
}

}

// One iteration each, as every iteration is a complete timed run, and the time shown is the one
// given to SetIterationTime.
BENCHMARK(PublisherCpuPerMessage)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CaptureWithBrokerStopped)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Written out instead of BENCHMARK_MAIN because CaptureWithBrokerStopped runs the Qt event loop,
// which needs a QCoreApplication to exist first.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
