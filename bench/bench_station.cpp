// The station at work, told truthfully: N test-pattern cameras at 25 fps,
// detection on, triggered MP43 recording, on the flat test pattern, the
// camera-like test scene and a photograph-like still under sensor noise.
// Per camera: frames expected from the capture rate, delivered by the
// device, handled by the frame callback and recorded; per run the CPU per
// camera-frame beside the bare libswscale + libavcodec cost of the same
// frames, memory, and for one viewer the on-demand 320 × 240 JPEG's delay.
//
//   bench_station [--seconds=N] [--cameras=1,4,16] [--sizes=640x480,1280x720]
//                 [--content=pattern,scene,photo,hall] [--person] [--no-web]
//                 [--codec=mp43|h264] [--key-interval=N]
//
// --codec=h264 records H.264 ("CodecMPEG4" 2) with a key frame every
// --key-interval frames (default 1, every frame a key frame, as stored cameras).
// hall: opencv-doc's vtest.avi, people walking, every camera in motion;
// --person: the cameras alarm on a person, and the person check's CPU is
// reported beside the station's.
//
// Run it pinned to the cores it is meant for (scripts/run-bench.sh uses
// taskset -c 0,1); it prints how many it was given.
#include "bare_mp43.h"
#include "camera_content.h"

#include "base/language.h"
#include "base/log.h"
#include "base/station_paths.h"
#include "camera/camera_counters.h"
#include "camera/camera_set.h"
#include "camera/camera_unit.h"
#include "camera/person_gate.h"
#include "motion/person_check.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "platform/capture.h"
#include "platform/test_pattern.h"
#include "platform/test_pattern_scene.h"
#include "recording/video_codec.h"
#include "web/serwer_http.h"

#include <QCoreApplication>
#include <QTimer>
#include <httplib.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <malloc.h>
#include <map>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vistrel;

namespace {

constexpr int kFps = 25;

enum class Content { Pattern, Scene, Photo, Hall };

const char* ContentName(Content content)
{
    switch (content) {
    case Content::Pattern:
        return "pattern";
    case Content::Scene:
        return "scene";
    case Content::Photo:
        return "photo";
    case Content::Hall:
        return "hall";
    }
    return "?";
}

struct Size {
    int width;
    int height;
};

struct Options {
    int seconds { 10 };
    std::vector<int> cameras { 1, 4, 16 };
    std::vector<Size> sizes { { 640, 480 }, { 1280, 720 } };
    std::vector<Content> contents { Content::Pattern, Content::Scene, Content::Photo };
    bool webImage { true };
    // "Alarm on" 1: the person check looks at every camera's motion.
    bool person { false };
    int codec { 1 };       // "CodecMPEG4": 1 MP43, 2 H.264
    int keyInterval { 1 }; // "Key frame interval"
    // One configuration (or the web image alone) in this process: the
    // parent runs each in a fresh child, so no run inherits another's heap.
    bool single { false };
    bool webOnly { false };
};

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');)
        if (!item.empty())
            items.push_back(item);
    return items;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    if (const char* seconds = std::getenv("VISTREL_BENCH_SECONDS"))
        options.seconds = std::max(1, std::atoi(seconds));
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto value = [&](const char* prefix) -> std::optional<std::string> {
            const std::string start = std::string(prefix) + "=";
            if (argument.rfind(start, 0) != 0)
                return std::nullopt;
            return argument.substr(start.size());
        };
        if (auto seconds = value("--seconds")) {
            options.seconds = std::max(1, std::atoi(seconds->c_str()));
        } else if (auto cameras = value("--cameras")) {
            options.cameras.clear();
            for (const auto& item : SplitList(*cameras))
                options.cameras.push_back(std::clamp(std::atoi(item.c_str()), 1, kTestPatternCount));
        } else if (auto sizes = value("--sizes")) {
            options.sizes.clear();
            for (const auto& item : SplitList(*sizes)) {
                Size size {};
                if (std::sscanf(item.c_str(), "%dx%d", &size.width, &size.height) != 2)
                    return false;
                options.sizes.push_back(size);
            }
        } else if (auto contents = value("--content")) {
            options.contents.clear();
            for (const auto& item : SplitList(*contents)) {
                if (item == "pattern")
                    options.contents.push_back(Content::Pattern);
                else if (item == "scene")
                    options.contents.push_back(Content::Scene);
                else if (item == "photo")
                    options.contents.push_back(Content::Photo);
                else if (item == "hall")
                    options.contents.push_back(Content::Hall);
                else
                    return false;
            }
        } else if (auto codec = value("--codec")) {
            if (*codec != "mp43" && *codec != "h264")
                return false;
            options.codec = *codec == "h264" ? 2 : 1;
        } else if (auto interval = value("--key-interval")) {
            options.keyInterval = std::clamp(std::atoi(interval->c_str()), 1, 250);
        } else if (argument == "--person" || argument == "--no-person") {
            options.person = argument == "--person";
        } else if (argument == "--no-web") {
            options.webImage = false;
        } else if (argument == "--single") {
            options.single = true;
        } else if (argument == "--web-only") {
            options.webOnly = true;
        } else {
            return false;
        }
    }
    return true;
}

double ProcessCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

double ResidentMiB()
{
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

int CoresGiven()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

// What the given cores did, in ticks of /proc/stat summed over them: busy
// (any process), idle, and stolen, the time a virtual machine's host ran
// something else on them. A station short of frames with cores left idle
// waits on something; with the cores stolen, it did not have them.
struct CoreTicks {
    uint64_t busy { 0 };
    uint64_t idle { 0 };
    uint64_t stolen { 0 };
};

CoreTicks GivenCoreTicks()
{
    cpu_set_t given;
    CPU_ZERO(&given);
    if (sched_getaffinity(0, sizeof given, &given) != 0)
        return {};
    CoreTicks ticks;
    FILE* stat = std::fopen("/proc/stat", "r");
    if (!stat)
        return ticks;
    char line[512];
    while (std::fgets(line, sizeof line, stat)) {
        int cpu = -1;
        unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        if (std::sscanf(line, "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system, &idle,
                &iowait, &irq, &softirq, &steal)
                != 9
            || cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &given))
            continue;
        ticks.busy += user + nice + system + irq + softirq;
        ticks.idle += idle + iowait;
        ticks.stolen += steal;
    }
    std::fclose(stat);
    return ticks;
}

// CPU seconds of this process's threads of that name, from /proc.
double ThreadsCpuSeconds(const std::string& name)
{
    double seconds = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name)
            continue;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // After the name in brackets: state is field 3, utime 14, stime 15.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::vector<std::string> values(13);
        for (auto& value : values)
            fields >> value;
        seconds += static_cast<double>(std::stoull(values[11]) + std::stoull(values[12])) / sysconf(_SC_CLK_TCK);
    }
    return seconds;
}

// The test pattern's format position of a size; -1 when it has none.
int FormatIndex(TestPatternDevice& device, Size size)
{
    std::vector<CaptureFormat> formats;
    device.formats(formats);
    for (size_t i = 0; i < formats.size(); ++i)
        if (formats[i].width == size.width && formats[i].height == size.height)
            return static_cast<int>(i);
    return -1;
}

// The content a camera's device shows: the scene setting for the test
// pattern and the test scene, a renderer of its own for the photograph.
class ContentSource {
public:
    ContentSource(Content content, Size size)
        : m_content(content)
    {
        if (content == Content::Photo)
            m_still = std::make_shared<Bitmap>(bench::PhotoLikeStill(size.width, size.height));
        if (content == Content::Hall)
            m_hall = std::make_shared<const std::vector<Bitmap>>(HallFootage(size));
    }

    void apply(TestPatternDevice& device) const
    {
        SetTestPatternScene(m_content == Content::Scene ? 1 : 0);
        if (m_content == Content::Hall) {
            // Each camera a few seconds into the footage from the one before.
            const int offset = device.number() * 37;
            device.setRenderer([hall = m_hall, offset](double seconds, Bitmap& target) {
                if (hall->empty())
                    return;
                const Bitmap& frame = (*hall)[static_cast<size_t>(seconds * kHallFps + offset) % hall->size()];
                if (target.width() == frame.width() && target.height() == frame.height())
                    std::memcpy(target.data(), frame.data(), frame.imageSize());
            });
            return;
        }
        if (m_content != Content::Photo) {
            device.setRenderer({});
            return;
        }
        auto noise = std::make_shared<bench::SensorNoise>(static_cast<unsigned>(device.number()));
        const MotionScript script = device.motionScript();
        device.setRenderer([still = m_still, noise, script](double seconds, Bitmap& target) {
            noise->render(*still, script, seconds, target);
        });
    }

    // Frames as a camera at this rate shows them, for the bare loop.
    std::vector<Bitmap> frames(TestPatternDevice& device, Size size, int count) const
    {
        device.setFormat(FormatIndex(device, size), 10'000'000 / kFps);
        apply(device);
        std::vector<Bitmap> pictures(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            device.renderScene(static_cast<double>(i) / kFps, pictures[static_cast<size_t>(i)]);
        device.resetToDefaults();
        return pictures;
    }

private:
    static constexpr double kHallFps = 10.0;
    // People walking through a hall (opencv-doc's vtest.avi), the first
    // frames at the camera's size: a looping camera that is always in motion.
    static std::vector<Bitmap> HallFootage(Size size)
    {
        constexpr int kFrames = 120;
        std::vector<Bitmap> frames;
        cv::VideoCapture video("/usr/share/doc/opencv-doc/examples/data/vtest.avi");
        cv::Mat picture, scaled;
        while (static_cast<int>(frames.size()) < kFrames && video.read(picture)) {
            cv::resize(picture, scaled, cv::Size(size.width, size.height), 0, 0, cv::INTER_AREA);
            Bitmap& frame = frames.emplace_back(size.width, size.height);
            for (int y = 0; y < size.height; ++y)
                std::memcpy(frame.scanLine(y), scaled.ptr(y), static_cast<size_t>(size.width) * 3);
        }
        if (frames.empty())
            std::printf("hall: no vtest.avi (opencv-doc); the cameras show black\n");
        return frames;
    }

    Content m_content;
    std::shared_ptr<Bitmap> m_still;
    std::shared_ptr<const std::vector<Bitmap>> m_hall;
};

// Milliseconds of one thread's CPU per frame for the bare conversion and
// encoding of the frames: the median of five rounds of about 0.3 s, so a
// neighbour's burst on a shared machine does not make the floor.
double BareMillisecondsPerFrame(const std::vector<Bitmap>& frames, Size size)
{
    bench::BareMp43 bare(size.width, size.height);
    if (!bare.isOpen() || frames.empty())
        return 0;
    for (const auto& frame : frames) // warm the caches and the encoder's pools
        bare.encode(frame);
    std::vector<double> rounds;
    size_t next = 0;
    for (int round = 0; round < 5; ++round) {
        const double started = ThreadCpuSeconds();
        size_t encoded = 0;
        while (ThreadCpuSeconds() - started < 0.3) {
            bare.encode(frames[next++ % frames.size()]);
            ++encoded;
        }
        rounds.push_back((ThreadCpuSeconds() - started) * 1000.0 / static_cast<double>(encoded));
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

class BenchHome {
public:
    explicit BenchHome(const std::string& name)
        : m_folder(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid())))
    {
        std::filesystem::remove_all(m_folder);
        StationPaths paths = StationPaths::forHome(m_folder.string(), LanguageId::English);
        for (const auto* folder : { &paths.filmsFolder, &paths.picturesFolder, &paths.wwwFolder, &paths.wapFolder })
            std::filesystem::create_directories(*folder);
        SetLanguage(LanguageId::English);
        SetPaths(paths);
        SetLogFile(paths.logFile);
        m_store = SettingsStore::open(StorePath(paths.programFolder));
        SetStore(m_store.get());
        SetGeneral(GeneralSettings {});
    }
    ~BenchHome()
    {
        SetStore(nullptr);
        m_store.reset();
        std::filesystem::remove_all(m_folder);
    }

    SettingsStore& store() { return *m_store; }

private:
    std::filesystem::path m_folder;
    std::unique_ptr<SettingsStore> m_store;
};

struct CameraFigures {
    CameraCounters station;        // the camera's own counts
    int64_t deviceExpected { 0 };  // the device's, as a check on them
    int64_t deviceDelivered { 0 };
};

struct RunFigures {
    std::vector<CameraFigures> cameras;
    double wallSeconds { 0 };
    double cpuSeconds { 0 };
    double drawingSeconds { 0 };
    double compressSeconds { 0 };
    int64_t compressCalls { 0 };
    double baselineMiB { 0 };
    double residentPeakMiB { 0 };
    double fifoPeakMiB { 0 };
    double personCheckSeconds { 0 }; // CPU of the person-check threads
    uint64_t personLooks { 0 };
    uint64_t personSkips { 0 };
    CoreTicks coreTicks; // over the run, the given cores
};

void ConfigureCameras(SettingsStore& store, int cameras, int format, bool web, const Options& options)
{
    for (int i = 0; i < cameras; ++i) {
        const std::string key = CameraKey(i);
        store.writeBoolean(key, "Active", true);
        store.writeInteger(key, "Device", FindVideoDevice(TestPatternName(i + 1)));
        store.writeInteger(key, "Format", format);
        store.writeInteger(key, "System Fps", kFps);
        store.writeInteger(key, "Fps", kFps);
        store.writeInteger(key, "Zapis", 2);
        store.writeInteger(key, "CodecMPEG4", options.codec);
        store.writeInteger(key, "Key frame interval", options.keyInterval);
        store.writeInteger(key, "DR-czułość", 5);
        store.writeBoolean(key, "WWW-zezw", web);
        store.writeInteger(key, "Alarm on", options.person ? 1 : 0);
    }
}

// Runs the station for the given time; work runs on its own thread meanwhile.
RunFigures RunStation(const Options& options, const ContentSource& source, Size size, int cameras,
    const std::function<void(TObrazyKam&)>& work = {})
{
    BenchHome home("vistrel-bench-station");
    const int format = FormatIndex(*TestPattern(1), size);
    ConfigureCameras(home.store(), cameras, format, static_cast<bool>(work), options);
    for (int i = 0; i < cameras; ++i)
        source.apply(*TestPattern(i + 1));

    RunFigures figures;
    figures.baselineMiB = ResidentMiB();
    const CoreTicks ticksStart = GivenCoreTicks();
    const double cpuStart = ProcessCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    auto set = std::make_unique<TObrazyKam>(SetGeometry { 0, 0, 1280, 960 });
    SetCameraSet(set.get());
    set->SetMaxObrazyKam(cameras);

    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        uint64_t bytes = 0;
        for (int i = 0; i < cameras; ++i)
            bytes += set->camera(i)->fifoBytes();
        figures.fifoPeakMiB = std::max(figures.fifoPeakMiB, static_cast<double>(bytes) / (1024.0 * 1024.0));
        figures.residentPeakMiB = std::max(figures.residentPeakMiB, ResidentMiB());
    });
    sampler.start(1000);
    std::thread worker;
    if (work)
        worker = std::thread([&] { work(*set); });
    QTimer::singleShot(options.seconds * 1000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    sampler.stop();
    if (worker.joinable())
        worker.join();

    // The cameras' counts at the end of the run (their expected frames grow
    // with time), then the devices stopped, so they keep their counts still
    // and no callback is in flight while the codecs' figures are read.
    std::vector<CameraCounters> counts;
    for (int i = 0; i < cameras; ++i)
        counts.push_back(set->camera(i)->counters());
    for (int i = 0; i < cameras; ++i)
        set->camera(i)->stopGraph();
    figures.cpuSeconds = ProcessCpuSeconds() - cpuStart;
    figures.personCheckSeconds = ThreadsCpuSeconds("person-check");
    for (int i = 0; i < cameras; ++i) {
        if (const PersonCheck* check = set->camera(i)->personGate().check()) {
            figures.personLooks += check->looked();
            figures.personSkips += check->skipped();
        }
    }
    const CoreTicks ticksEnd = GivenCoreTicks();
    figures.coreTicks = { ticksEnd.busy - ticksStart.busy, ticksEnd.idle - ticksStart.idle,
        ticksEnd.stolen - ticksStart.stolen };
    figures.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    for (int i = 0; i < cameras; ++i) {
        TObrazKam& camera = *set->camera(i);
        TestPatternDevice& device = *TestPattern(i + 1);
        CameraFigures row;
        row.station = counts[static_cast<size_t>(i)];
        row.deviceExpected = device.framesExpected();
        row.deviceDelivered = device.framesDelivered();
        figures.cameras.push_back(row);
        figures.drawingSeconds += std::chrono::duration<double>(device.drawingTime()).count();
        figures.compressSeconds += std::chrono::duration<double>(camera.codec().compressTime()).count();
        figures.compressCalls += camera.codec().compressCalls();
    }
    set.reset();
    SetCameraSet(nullptr);
    for (int i = 0; i < cameras; ++i)
        TestPattern(i + 1)->resetToDefaults();
    return figures;
}

void PrintCoreShares(const RunFigures& run)
{
    const CoreTicks& ticks = run.coreTicks;
    const double allTicks = static_cast<double>(std::max<uint64_t>(ticks.busy + ticks.idle + ticks.stolen, 1));
    auto cores = [&](uint64_t part) { return CoresGiven() * static_cast<double>(part) / allTicks; };
    std::printf("        the %d cores given, in cores: busy %.2f (this process %.2f), idle %.2f, stolen by the "
                "virtual machine's host %.2f\n",
        CoresGiven(), cores(ticks.busy), run.cpuSeconds / run.wallSeconds, cores(ticks.idle), cores(ticks.stolen));
}

double Percent(int64_t part, int64_t whole)
{
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0;
}

void PrintRun(Content content, Size size, int cameras, const RunFigures& run, double bareMs)
{
    CameraCounters total;
    int64_t deviceExpected = 0;
    int64_t deviceDelivered = 0;
    for (const auto& row : run.cameras) {
        total.expected += row.station.expected;
        total.delivered += row.station.delivered;
        total.handled += row.station.handled;
        total.recorded += row.station.recorded;
        total.skipped.sourceLate += row.station.skipped.sourceLate;
        total.skipped.callbackBusy += row.station.skipped.callbackBusy;
        total.skipped.encoderBusy += row.station.skipped.encoderBusy;
        total.skipped.recorderSchedule += row.station.skipped.recorderSchedule;
        total.skipped.notStored += row.station.skipped.notStored;
        deviceExpected += row.deviceExpected;
        deviceDelivered += row.deviceDelivered;
    }
    auto count = [](uint64_t value) { return static_cast<long long>(value); };
    std::printf("%-7s %4dx%-4d %3d cam  expected %6lld  delivered %6lld  handled %6lld  recorded %6lld (%5.1f%% of "
                "expected)\n",
        ContentName(content), size.width, size.height, cameras, count(total.expected), count(total.delivered),
        count(total.handled), count(total.recorded),
        Percent(static_cast<int64_t>(total.recorded), static_cast<int64_t>(total.expected)));
    std::printf("        skipped: source late %lld, callback busy %lld, encoder busy %lld, recorder schedule %lld, "
                "not stored %lld;  device: expected %lld, delivered %lld\n",
        count(total.skipped.sourceLate), count(total.skipped.callbackBusy), count(total.skipped.encoderBusy),
        count(total.skipped.recorderSchedule), count(total.skipped.notStored), static_cast<long long>(deviceExpected),
        static_cast<long long>(deviceDelivered));
    // Per recorded frame: each went through conversion and encoding, as the
    // bare loop's do. A run that used up its cores also paid for frames it
    // then skipped, so its ratio says only that it was saturated.
    const double recorded = static_cast<double>(std::max<uint64_t>(total.recorded, 1));
    const double cpuMs = run.cpuSeconds * 1000.0 / recorded;
    const double drawingMs = run.drawingSeconds * 1000.0 / recorded;
    const double stationMs = cpuMs - drawingMs;
    const bool saturated = run.cpuSeconds / run.wallSeconds >= 0.7 * CoresGiven();
    std::printf("        CPU/recorded camera-frame %.3f ms (device drawing %.3f, station %.3f)  bare %.3f ms  ratio "
                "%.2f%s  cores busy %.2f\n",
        cpuMs, drawingMs, stationMs, bareMs, bareMs > 0 ? stationMs / bareMs : 0.0,
        saturated ? " (saturated)" : "", run.cpuSeconds / run.wallSeconds);
    PrintCoreShares(run);
    if (run.personLooks > 0 || run.personCheckSeconds > 0) {
        const double cameraSeconds = static_cast<double>(cameras) * run.wallSeconds;
        std::printf("        person check: %.2f CPU s, %.1f ms per camera-second (%.3f of a core per camera), %llu "
                    "looks, %llu skipped\n",
            run.personCheckSeconds, run.personCheckSeconds * 1000.0 / cameraSeconds,
            run.personCheckSeconds / cameraSeconds, static_cast<unsigned long long>(run.personLooks),
            static_cast<unsigned long long>(run.personSkips));
    }
    std::printf("        encoder in the station %.3f ms/frame (conversion + encoding, as the bare loop)\n",
        run.compressCalls ? run.compressSeconds * 1000.0 / static_cast<double>(run.compressCalls) : 0.0);
    std::printf("        RSS peak %.1f MiB (before %.1f)  FIFO peak %.1f MiB  RSS - FIFO %.1f MiB  beyond FIFO per "
                "camera %.2f MiB\n",
        run.residentPeakMiB, run.baselineMiB, run.fifoPeakMiB, run.residentPeakMiB - run.fifoPeakMiB,
        (run.residentPeakMiB - run.baselineMiB - run.fifoPeakMiB) / cameras);
    std::string rows;
    for (size_t i = 0; i < run.cameras.size(); ++i) {
        const auto& row = run.cameras[i];
        char cell[96];
        std::snprintf(cell, sizeof cell, "  c%zu %lld/%lld/%lld", i + 1, count(row.station.expected),
            count(row.station.delivered), count(row.station.recorded));
        rows += cell;
        if (i % 6 == 5 || i + 1 == run.cameras.size()) {
            std::printf("       %s\n", rows.c_str());
            rows.clear();
        }
    }
    std::fflush(stdout);
}

constexpr int kPollingViewers = 8;

// A viewer's picture delays, in milliseconds, the first one apart: it pays
// for the server's and the camera's start.
struct ViewerDelays {
    std::vector<double> delays;
    double first { -1 };
    int failures { 0 };
};

// Asks camera 1 for 320 × 240 JPEGs back to back, each as soon as the
// previous one arrived, until the deadline.
ViewerDelays AskPictures(int port, bool keepAlive, std::chrono::steady_clock::time_point end)
{
    ViewerDelays viewer;
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20, 0);
    client.set_keep_alive(keepAlive);
    while (std::chrono::steady_clock::now() < end) {
        const auto asked = std::chrono::steady_clock::now();
        auto answer = client.Get("/1x320x240x50.jpg");
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        if (!answer || answer->status != 200 || answer->body.size() <= 2)
            ++viewer.failures;
        else if (viewer.first < 0)
            viewer.first = ms;
        else
            viewer.delays.push_back(ms);
    }
    return viewer;
}

void PrintViewer(const std::string& kind, Content content, ViewerDelays& viewer)
{
    auto& delays = viewer.delays;
    if (delays.empty()) {
        std::printf("web image, %s: no picture was served (%d failures)\n", kind.c_str(), viewer.failures);
        return;
    }
    std::sort(delays.begin(), delays.end());
    auto at = [&](double share) { return delays[std::min(delays.size() - 1, static_cast<size_t>(share * delays.size()))]; };
    // A picture at least as new as its request comes with the next frame:
    // the delay of a viewer asking again at once is one frame period plus
    // what the station adds.
    const double period = 1000.0 / kFps;
    const auto late = std::count_if(delays.begin(), delays.end(), [&](double ms) { return ms > period + 1.0; });
    std::printf("web image 320x240 JPEG, %s 640x480, %s: %zu served, %d failed  p50 %.2f  p90 %.2f  "
                "p99 %.2f  max %.2f ms  (frame period %.0f ms; %lld beyond it + 1 ms; first picture %.1f ms)\n",
        ContentName(content), kind.c_str(), delays.size() + 1, viewer.failures, at(0.50), at(0.90), at(0.99), delays.back(),
        period, static_cast<long long>(late), viewer.first);
}

// One viewer asking for pictures, first as a browser does (one kept-alive
// connection), then opening a connection for each; last a burst of pages.
void MeasureWebImage(const Options& options, Content content)
{
    const Size size { 640, 480 };
    const ContentSource source(content, size);
    ViewerDelays keptAlive;
    ViewerDelays reconnecting;
    ViewerDelays together; // every polling viewer's pictures
    bool started = true;
    double burstWorst = 0;
    int burstFailed = 0;
    const RunFigures run = RunStation(options, source, size, 1, [&](TObrazyKam& set) {
        // The demo's address and no login: the delay, not the checks, is measured.
        std::atomic<int> port { 0 };
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                TSerwerHttp& http = set.httpServer();
                http.SetActive(false);
                http.setBindAddress("127.0.0.1");
                http.setPort(0);
                http.setLogin(false, {}, {});
                port = http.SetActive(true) ? http.listeningPort() : -1;
            },
            Qt::BlockingQueuedConnection);
        if (port <= 0) {
            started = false;
            return;
        }
        const auto begin = std::chrono::steady_clock::now();
        const auto third = std::chrono::milliseconds((options.seconds - 1) * 1000 / 3);
        keptAlive = AskPictures(port, true, begin + third);
        reconnecting = AskPictures(port, false, begin + 2 * third);
        // Several browsers polling the one address at once, as old pages do.
        std::vector<std::future<ViewerDelays>> polling;
        for (int i = 0; i < kPollingViewers; ++i)
            polling.push_back(std::async(std::launch::async, [&] { return AskPictures(port, true, begin + 3 * third); }));
        for (auto& viewer : polling) {
            ViewerDelays one = viewer.get();
            together.delays.insert(together.delays.end(), one.delays.begin(), one.delays.end());
            together.failures += one.failures;
            together.first = std::max(together.first, one.first);
        }
        // A burst: 32 browsers connecting at the same moment, as a page
        // with many pictures does; each must get in without a SYN retry.
        std::vector<std::thread> burst;
        std::vector<double> burstDelays(32, -1.0);
        const auto go = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        for (size_t i = 0; i < burstDelays.size(); ++i)
            burst.emplace_back([&, i] {
                std::this_thread::sleep_until(go);
                httplib::Client browser("127.0.0.1", port);
                auto answer = browser.Get("/login_ok.html");
                if (answer && answer->status == 200)
                    burstDelays[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - go).count();
            });
        for (auto& thread : burst)
            thread.join();
        burstWorst = *std::max_element(burstDelays.begin(), burstDelays.end());
        burstFailed = static_cast<int>(std::count(burstDelays.begin(), burstDelays.end(), -1.0));
    });
    if (!started) {
        std::printf("web image: the server did not start\n");
        return;
    }
    PrintViewer("1 viewer, kept-alive connection", content, keptAlive);
    PrintViewer("1 viewer, a connection per picture", content, reconnecting);
    PrintViewer(std::to_string(kPollingViewers) + " viewers of one address at once", content, together);
    std::printf("web burst: 32 browsers at once, slowest page %.1f ms, %d failed\n", burstWorst, burstFailed);
    PrintCoreShares(run);
    std::fflush(stdout);
}

std::string SizeText(Size size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

// Runs this program again with the arguments; false when it failed.
bool RunChild(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    std::string self = "/proc/self/exe";
    argv.push_back(self.data());
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
            "usage: bench_station [--seconds=N] [--cameras=1,4,16] [--sizes=640x480,1280x720] "
            "[--content=pattern,scene,photo,hall] [--person] [--no-web] [--codec=mp43|h264] [--key-interval=N]\n");
        return 2;
    }
    if (options.single || options.webOnly) {
        QCoreApplication app(argc, argv);
        if (options.webOnly) {
            MeasureWebImage(options, Content::Scene);
            return 0;
        }
        const Size size = options.sizes.front();
        if (FormatIndex(*TestPattern(1), size) < 0) {
            std::printf("%s: the test pattern has no such size\n", SizeText(size).c_str());
            return 1;
        }
        const Content content = options.contents.front();
        const ContentSource source(content, size);
        const double bareMs = BareMillisecondsPerFrame(source.frames(*TestPattern(1), size, kFps), size);
        // The bare loop's frames are freed; their heap goes back too, so the
        // station's memory is measured from the process without them.
        malloc_trim(0);
        const int cameras = options.cameras.front();
        PrintRun(content, size, cameras, RunStation(options, source, size, cameras), bareMs);
        return 0;
    }

    std::printf("bench_station: %d cores given, %d s per run, %d fps, detection on, triggered %s, key frame every %d\n",
        CoresGiven(), options.seconds, kFps, options.codec == 2 ? "H.264" : "MP43", options.keyInterval);
    std::printf("per camera: expected/delivered/recorded frames; CPU per camera-frame less the device's drawing is "
                "the station's; bare: the same frames through libswscale + libavcodec alone\n\n");
    const std::string seconds = "--seconds=" + std::to_string(options.seconds);
    bool failed = false;
    for (const Size size : options.sizes) {
        for (const Content content : options.contents) {
            for (const int cameras : options.cameras)
                failed |= !RunChild({ "--single", seconds, "--sizes=" + SizeText(size),
                    std::string("--content=") + ContentName(content), "--cameras=" + std::to_string(cameras),
                    options.person ? "--person" : "--no-person", options.codec == 2 ? "--codec=h264" : "--codec=mp43",
                    "--key-interval=" + std::to_string(options.keyInterval) });
            std::printf("\n");
        }
    }
    if (options.webImage)
        failed |= !RunChild({ "--web-only", seconds });
    return failed ? 1 : 0;
}
