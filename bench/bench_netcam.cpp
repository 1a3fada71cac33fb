// A network camera's cost: one 1280 × 720 (or 1920 × 1080), 25 fps H.264 RTSP camera (colour
// bars under moving sensor noise, a ball crossing a corner) served by
// GStreamer's RTSP server on loopback, with motion detection and triggered
// recording, films re-encoded by the station (MP43) and kept as the
// camera's packets (passthrough); beside it, in the same run and on the
// same source, the bare decode every frame needs anyway (the stream read
// and decoded with libavcodec, nothing else: with the camera's decoder
// threads, with two slice threads and with one thread, and on one thread
// with each picture compressed as the re-encoded run does) and Debian's Motion daemon with
// movie_passthrough off and on.
// Per run: CPU per camera-frame (every thread of the process: RTSP, the
// decoder's threads, detection, the encoder, the films), frames expected
// from the source's rate, handled and recorded, every one not recorded and
// where the station lost it.
//
//   bench_netcam [--seconds=N] [--no-motion] [--no-reencoded] [--cameras=N] [--server-cores=LIST]
//                [--second-stream] [--1080p] [--h264]
//
// --second-stream: a 1920 × 1080 camera with a 640 × 360 second stream of
// the same scene, both 25 fps: the station with "Detect stream URL" (the
// main stream kept, never decoded; the second decoded for detection) beside
// its passthrough of the main stream alone and Motion given the second
// stream as netcam_url and the main one as netcam_high_url, passthrough on.
// --1080p: the single-stream runs at 1920 × 1080 instead of 1280 × 720.
// --h264: the re-encoded run records H.264 with a key frame every two
// seconds, as a camera added from the pages does, instead of MP43 intra.
// Every run prints its films' bytes per frame beside the CPU, and the
// resident memory each of the station's cameras added (Motion: its whole
// process, one camera).
//
// Motion's frames are counted from its films with ffprobe; its CPU is read
// from /proc. With --cameras=N the station runs N such cameras on one
// server whose picture is encoded once for all of them (Motion is left
// out), and every camera's expected and recorded frames are shown; run the
// benchmark under taskset to pin the station, and give the server other
// cores with --server-cores (taskset's list), or it shares the station's.
#include "base/language.h"
#include "base/log.h"
#include "base/station_paths.h"
#include "camera/camera_counters.h"
#include "camera/camera_set.h"
#include "camera/camera_unit.h"
#include "camera/source_watch.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "platform/av_helpers.h"
#include "platform/stream_device.h"
#include "recording/video_codec.h"
#include "started_compressor.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sched.h>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this; Spawn hands it on so that children get the same
// environment.
extern char** environ;

using namespace vistrel;

namespace {

using namespace std::chrono_literals;

constexpr int kFps = 25;
// The main stream's size; 1920 × 1080 with --second-stream or --1080p.
int g_width = 1280;
int g_height = 720;
// "CodecMPEG4" and "Key frame interval" of the re-encoded run.
int g_reencodeCodec = 1;
int g_keyInterval = 1;
constexpr int kSecondWidth = 640;
constexpr int kSecondHeight = 360;
// Left out of the CPU figures of every run, so that connecting and opening decoders do not weigh
// on the cost per frame.
constexpr auto kWarmUp = 4s;

// Covers all threads of this process but not the RTSP server or Motion, which are processes of
// their own and are read with ChildCpuSeconds.
double ProcessCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The resident memory of a process ("self" or a pid), MiB.
double ResidentMiB(const std::string& process)
{
    std::ifstream in("/proc/" + process + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

// utime + stime of another process, from /proc.
double ChildCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program's name in brackets and may itself hold spaces or brackets,
    // so fields can only be counted reliably after the last closing one.
    const size_t close = text.rfind(')');
    // A process that is gone gives an empty text and so 0 seconds.
    if (close == std::string::npos)
        return 0.0;
    // Skips the bracket and the space after it, so the first word read is field 3, the process
    // state. That is why the loop counts from 3 up to utime at 14 and stime at 15.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    // The kernel counts in clock ticks: at 100 ticks a second, 200 of utime and 50 of stime are
    // 2.5 seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads until the command closes its output. A pipe that cannot be opened gives an empty string,
// the same as a command that prints nothing; the exit status is not looked at.
std::string CommandOutput(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// ffprobe counts the video packets without decoding them and prints the bare number. For a file it
// cannot read there is no number, stol throws, and the film counts as 0 frames.
long FramesInFilm(const std::string& path)
{
    const std::string out = CommandOutput("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                          "stream=nb_read_packets -of csv=p=0 '"
        + path + "' 2>/dev/null");
    try {
        return std::stol(out);
    } catch (...) {
        return 0;
    }
}

// Starts a program with its output and errors in one file and returns its pid, or 0 if it could
// not be started. posix_spawn does not search the PATH, so argv[0] must be a full path. The
// arguments are taken by value because args points into these strings.
pid_t Spawn(std::vector<std::string> argv, const std::string& output)
{
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    // The argument array must end with a null pointer.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order counts: descriptor 1 is opened on the file first, then 2 is made a copy of it. The
    // other way round, errors would go to the old output.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Asks with SIGTERM, looks for the end 100 times at 50 ms, five seconds in all, and then kills. It
// returns only once the child has been reaped, so its files are final by then.
void Stop(pid_t pid)
{
    // A pid of 0 is what Spawn returns on failure, and kill(0) would signal this program's own
    // process group.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        // With WNOHANG the call gives 0 while the child still runs and its pid once it has ended.
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

class RtspCamera {
public:
    RtspCamera(const std::filesystem::path& folder, bool shared, const std::string& cores, bool secondStream)
    {
        const std::string portFile = (folder / "port").string();
        std::vector<std::string> argv;
        if (!cores.empty())
            argv = { "/usr/bin/taskset", "-c", cores };
        for (const std::string& arg :
            { std::string("/usr/bin/python3"), std::string(VISTREL_SOURCE_DIR) + "/tests/servers/rtsp_server.py",
                portFile, std::string("h264"), std::to_string(g_width), std::to_string(g_height), std::to_string(kFps),
                std::string("--scene"), std::string("camera") })
            argv.push_back(arg);
        if (shared)
            argv.push_back("--shared");
        if (secondStream)
            argv.insert(argv.end(), { "--second", std::to_string(kSecondWidth), std::to_string(kSecondHeight) });
        m_pid = Spawn(argv, (folder / "rtsp.txt").string());
        for (int i = 0; i < 300 && !std::filesystem::exists(portFile); ++i)
            std::this_thread::sleep_for(20ms);
        std::ifstream(portFile) >> m_port;
    }
    ~RtspCamera() { Stop(m_pid); }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/cam"; }
    std::string secondUrl() const { return url() + "2"; }
    bool ok() const { return m_port > 0; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid { 0 };
    int m_port { 0 };
};

struct Figures {
    std::string name;
    double cpuSeconds { 0 };
    double seconds { 0 };
    uint64_t expected { 0 };
    uint64_t handled { 0 };
    uint64_t recorded { 0 };
    bool countsFromFilms { false };
    // Per camera when several ran: expected and recorded.
    std::vector<std::pair<uint64_t, uint64_t>> cameras;
    double serverCpuSeconds { -1 };
    // Where the station lost frames, every camera together.
    std::optional<SkippedFrames> skipped;
    double filmBytesPerFrame { 0 }; // the films' bytes over the frames they hold
    // The station: what each camera added to the process's resident memory;
    // Motion: its whole process, with its one camera.
    double residentMiB { 0 };
    bool residentWhole { false };
};

// The films of folder together: their bytes over their frames.
double FilmBytesPerFrame(const std::filesystem::path& folder)
{
    uint64_t bytes = 0;
    long frames = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_regular_file())
            continue;
        bytes += entry.file_size();
        frames += std::max(0L, FramesInFilm(entry.path().string()));
    }
    return frames > 0 ? static_cast<double>(bytes) / static_cast<double>(frames) : 0.0;
}

// Used in place of a sleep while the station runs, as its Qt events are handled on this thread and
// would stand still. It can be called repeatedly; each call sets its own timer before entering the
// loop.
void RunEventLoopFor(std::chrono::milliseconds time)
{
    QTimer::singleShot(static_cast<int>(time.count()), [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
}

// detectUrl: the camera's second stream, looked at instead of the main one.
Figures RunStation(const RtspCamera& server, bool passthrough, int seconds, int cameras,
    const std::filesystem::path& folder, const std::string& detectUrl = {})
{
    const std::filesystem::path home = folder
        / (!detectUrl.empty() ? "station-second"
                : passthrough ? "station-passthrough"
                              : "station-encoded");
    StationPaths paths = StationPaths::forHome(home.string(), LanguageId::English);
    for (const auto* f : { &paths.filmsFolder, &paths.picturesFolder, &paths.wwwFolder, &paths.wapFolder })
        std::filesystem::create_directories(*f);
    SetLanguage(LanguageId::English);
    SetPaths(paths);
    SetLogFile(paths.logFile);
    auto store = SettingsStore::open(StorePath(paths.programFolder));
    SetStore(store.get());
    SetGeneral(GeneralSettings {});
    for (int i = 0; i < cameras; ++i) {
        const std::string key = CameraKey(i);
        store->writeBoolean(key, "Active", true);
        store->writeString(key, "Stream URL", server.url());
        store->writeInteger(key, "System Fps", kFps);
        store->writeInteger(key, "Fps", kFps);
        store->writeInteger(key, "Zapis", 2);
        store->writeInteger(key, "CodecMPEG4", g_reencodeCodec);
        store->writeInteger(key, "Key frame interval", g_keyInterval);
        store->writeInteger(key, "DR-czułość", 5);
        store->writeBoolean(key, "Passthrough", passthrough);
        if (!detectUrl.empty())
            store->writeString(key, "Detect stream URL", detectUrl);
    }

    // What earlier runs freed goes back first, so the cameras' memory is
    // not hidden in it.
    malloc_trim(0);
    const double residentBefore = ResidentMiB("self");
    auto set = std::make_unique<TObrazyKam>(SetGeometry { 0, 0, 1280, 960 });
    SetCameraSet(set.get());
    set->SetMaxObrazyKam(cameras);
    RunEventLoopFor(kWarmUp);
    // A camera the server turned away at first (busy setting up) comes back
    // on its own retry; counting starts once every camera delivers, as a
    // reconnection restarts a camera's counters.
    auto allDelivering = [&] {
        for (int i = 0; i < cameras; ++i) {
            TObrazKam& camera = *set->camera(i);
            if (camera.sourceWatch().isLost() || camera.counters().handled < static_cast<uint64_t>(kFps))
                return false;
        }
        return true;
    };
    for (int wait = 0; wait < 120 && !allDelivering(); ++wait)
        RunEventLoopFor(500ms);
    if (!allDelivering())
        std::fprintf(stderr, "bench_netcam: not every camera delivers; the figures count them anyway\n");
    std::vector<CameraCounters> before;
    for (int i = 0; i < cameras; ++i)
        before.push_back(set->camera(i)->counters());
    const double cpuBefore = ProcessCpuSeconds();
    const double serverBefore = ChildCpuSeconds(server.pid());
    const auto wallBefore = std::chrono::steady_clock::now();
    RunEventLoopFor(std::chrono::seconds(seconds));
    Figures figures;
    figures.name = !detectUrl.empty() ? "station, second stream"
        : passthrough                 ? "station, passthrough"
        : g_reencodeCodec == 2        ? "station, re-encoded (H.264)"
                                      : "station, re-encoded (MP43)";
    figures.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    figures.serverCpuSeconds = ChildCpuSeconds(server.pid()) - serverBefore;
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    SkippedFrames skipped;
    for (int i = 0; i < cameras; ++i) {
        const CameraCounters after = set->camera(i)->counters();
        const CameraCounters& start = before[static_cast<size_t>(i)];
        const uint64_t expected = after.expected - start.expected;
        const uint64_t recorded = after.recorded - start.recorded;
        figures.expected += expected;
        figures.handled += after.handled - start.handled;
        figures.recorded += recorded;
        figures.cameras.emplace_back(expected, recorded);
        // Late is a level, not a count: a camera behind at the start that
        // caught up lost nothing in the window.
        const uint64_t delivered = after.delivered - start.delivered;
        skipped.sourceLate += expected > delivered ? expected - delivered : 0;
        skipped.callbackBusy += after.skipped.callbackBusy - start.skipped.callbackBusy;
        skipped.encoderBusy += after.skipped.encoderBusy - start.skipped.encoderBusy;
        skipped.recorderSchedule += after.skipped.recorderSchedule - start.skipped.recorderSchedule;
        skipped.notStored += after.skipped.notStored - start.skipped.notStored;
    }
    figures.skipped = skipped;
    figures.residentMiB = (ResidentMiB("self") - residentBefore) / cameras;
    set.reset();
    SetCameraSet(nullptr);
    SetStore(nullptr);
    figures.filmBytesPerFrame = FilmBytesPerFrame(paths.filmsFolder);
    return figures;
}

// One stream read and decoded as a camera does it, until stop; decoded
// counts its pictures. ok once the decoder is open.
// OneThreadEncoded: one decoder thread, every picture's planes then
// compressed by the station's own compressor as the re-encoded run sets it
// up (nothing else: no detection, no films), the least a re-encoding camera
// can cost.
enum class DecoderThreads { Camera, TwoSliceThreads, OneThread, OneThreadEncoded };

// The compressor of the re-encoded run, or none when it cannot start.
std::unique_ptr<TVideoCoDec> ReencodingCompressor(int width, int height)
{
    const bool h264 = g_reencodeCodec == 2;
    auto codec = std::make_unique<TVideoCoDec>();
    if (!bench::StartCompressor(*codec, width, height, h264 ? kH264Code : kMp43Code, g_keyInterval,
            h264 ? QualityForCrf(kFilmH264Crf) : 10000, kFps))
        return nullptr;
    return codec;
}

void DecodeStream(const std::string& url, DecoderThreads threads, const std::atomic<bool>& stop,
    std::atomic<uint64_t>& decoded, std::atomic<bool>& ok)
{
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", "tcp", 0);
    av_dict_set_int(&options, "timeout", 10'000'000, 0);
    AVFormatContext* opened = nullptr;
    const int result = avformat_open_input(&opened, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0)
        return;
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    if (avformat_find_stream_info(opened, nullptr) < 0)
        return;
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec)
        return;
    std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), opened->streams[stream]->codecpar) < 0)
        return;
    SetStreamDecoderThreads(*decoder);
    if (threads == DecoderThreads::TwoSliceThreads) {
        decoder->thread_count = 2;
        decoder->thread_type = FF_THREAD_SLICE;
    } else if (threads == DecoderThreads::OneThread || threads == DecoderThreads::OneThreadEncoded) {
        decoder->thread_count = 1;
    }
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return;
    std::unique_ptr<TVideoCoDec> compressor;
    if (threads == DecoderThreads::OneThreadEncoded) {
        compressor = ReencodingCompressor(decoder->width, decoder->height);
        if (!compressor)
            return;
    }
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    ok.store(true);
    while (!stop.load() && av_read_frame(opened, packet.get()) >= 0) {
        if (packet->stream_index == stream)
            avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            if (compressor) {
                YuvPlanes planes;
                uint8_t key = 0;
                uint32_t size = 0;
                if (!PlanesOfFrame(*frame, frame->width, frame->height, planes)
                    || !compressor->CompressFrame(planes, key, size)) {
                    av_frame_unref(frame.get());
                    continue;
                }
            }
            decoded.fetch_add(1, std::memory_order_relaxed);
            av_frame_unref(frame.get());
        }
    }
}

// The decode no camera can skip (H.264 pictures refer to each other), on
// the same streams, without the station: nothing drawn, detected or stored.
Figures RunBareDecode(const RtspCamera& server, DecoderThreads decoderThreads, int seconds, int cameras)
{
    // A stream joined between key frames decodes with missing references
    // until the next one; the decoder says so for every slice.
    av_log_set_level(AV_LOG_FATAL);
    std::atomic<bool> stop { false };
    std::vector<std::atomic<uint64_t>> decoded(static_cast<size_t>(cameras));
    std::vector<std::atomic<bool>> ok(static_cast<size_t>(cameras));
    std::vector<std::thread> threads;
    for (int i = 0; i < cameras; ++i)
        threads.emplace_back(DecodeStream, server.url(), decoderThreads, std::cref(stop),
            std::ref(decoded[static_cast<size_t>(i)]), std::ref(ok[static_cast<size_t>(i)]));
    auto count = [&] {
        std::vector<uint64_t> counts;
        for (const auto& n : decoded)
            counts.push_back(n.load());
        return counts;
    };
    std::this_thread::sleep_for(kWarmUp);
    for (int wait = 0; wait < 60; ++wait) {
        const std::vector<uint64_t> counts = count();
        if (std::all_of(counts.begin(), counts.end(), [](uint64_t n) { return n >= kFps; }))
            break;
        std::this_thread::sleep_for(500ms);
    }
    const std::vector<uint64_t> before = count();
    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::vector<uint64_t> after = count();
    Figures figures;
    figures.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    stop.store(true);
    for (auto& thread : threads)
        thread.join();
    figures.name = decoderThreads == DecoderThreads::Camera ? "bare decode, camera's threads"
        : decoderThreads == DecoderThreads::TwoSliceThreads ? "bare decode, 2 slice threads"
        : decoderThreads == DecoderThreads::OneThread       ? "bare decode, one thread"
                                                            : "bare decode + compress";
    const auto expected = static_cast<uint64_t>(figures.seconds * kFps + 0.5);
    for (size_t i = 0; i < after.size(); ++i) {
        const uint64_t frames = ok[i].load() ? after[i] - before[i] : 0;
        figures.expected += expected;
        figures.handled += frames;
        figures.recorded += frames; // nothing to record: a frame decoded counts as kept
        figures.cameras.emplace_back(expected, frames);
    }
    return figures;
}

// highUrl: Motion detects on url (the second stream) and records highUrl.
Figures RunMotion(const std::string& url, bool passthrough, int seconds, const std::filesystem::path& folder,
    const std::string& highUrl = {})
{
    const bool twoStreams = !highUrl.empty();
    const std::filesystem::path home = folder
        / (twoStreams         ? "motion-high"
                : passthrough ? "motion-passthrough"
                              : "motion-encoded");
    std::filesystem::create_directories(home / "films");
    const std::string config = (home / "motion.conf").string();
    std::ofstream conf(config);
    conf << "daemon off\nsetup_mode off\nlog_level 4\n"
         << "target_dir " << (home / "films").string() << "\n"
         << "netcam_url " << url << "\nnetcam_params rtsp_transport = tcp\n";
    if (twoStreams)
        conf << "netcam_high_url " << highUrl << "\nnetcam_high_params rtsp_transport = tcp\n";
    conf << "width " << (twoStreams ? kSecondWidth : g_width) << "\nheight " << (twoStreams ? kSecondHeight : g_height)
         << "\nframerate " << kFps << "\n"
         << "threshold 1500\nminimum_motion_frames 1\nevent_gap 5\npre_capture 3\npost_capture 0\n"
         << "picture_output off\nmovie_output on\nmovie_max_time 600\nmovie_codec mkv\n"
         << "movie_passthrough " << (passthrough ? "on" : "off") << "\n"
         << "movie_filename %v-%Y%m%d%H%M%S\n"
         << "webcontrol_port 0\nstream_port 0\n";
    conf.close();
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = Spawn({ "/usr/bin/motion", "-n", "-c", config }, (home / "motion.txt").string());
    std::this_thread::sleep_for(kWarmUp);
    const double cpuBefore = ChildCpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpuAfter = ChildCpuSeconds(pid);
    const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double resident = ResidentMiB(std::to_string(pid));
    Stop(pid);

    Figures figures;
    figures.name = twoStreams ? "Motion, netcam_high_url"
        : passthrough         ? "Motion, movie_passthrough on"
                              : "Motion, movie_passthrough off";
    figures.cpuSeconds = cpuAfter - cpuBefore;
    figures.seconds = static_cast<double>(seconds);
    // Its films cover the whole run, the start-up included.
    figures.countsFromFilms = true;
    figures.expected = static_cast<uint64_t>(runSeconds * kFps);
    for (const auto& entry : std::filesystem::directory_iterator(home / "films"))
        figures.recorded += static_cast<uint64_t>(FramesInFilm(entry.path().string()));
    figures.handled = static_cast<uint64_t>(figures.seconds * kFps);
    figures.filmBytesPerFrame = FilmBytesPerFrame(home / "films");
    figures.residentMiB = resident;
    figures.residentWhole = true;
    return figures;
}

// 5 s of CPU over 500 handled frames are 10 ms each. A run that handled nothing gives 0, which
// Print then treats as no figure to compare with.
double PerFrameMs(const Figures& f)
{
    return f.handled ? f.cpuSeconds * 1000.0 / static_cast<double>(f.handled) : 0.0;
}

void Print(const Figures& f, double motionEncoded, double motionPassthrough)
{
    const double perFrame = PerFrameMs(f);
    const int64_t missing = static_cast<int64_t>(f.expected) - static_cast<int64_t>(f.recorded);
    std::printf("%-32s %8.2f ms %7.1f %%  %6llu %6llu %6llu %6lld%s", f.name.c_str(), perFrame,
        100.0 * f.cpuSeconds / f.seconds, static_cast<unsigned long long>(f.expected),
        static_cast<unsigned long long>(f.handled), static_cast<unsigned long long>(f.recorded),
        static_cast<long long>(missing), f.countsFromFilms ? " (films, start-up included)" : "");
    if (motionEncoded > 0.0 && motionPassthrough > 0.0)
        std::printf("  × Motion: %.2f re-encoding, %.2f passthrough", perFrame / motionEncoded,
            perFrame / motionPassthrough);
    if (f.filmBytesPerFrame > 0.0)
        std::printf("  films %.1f KB/frame", f.filmBytesPerFrame / 1000.0);
    if (f.residentMiB > 0.0)
        std::printf(f.residentWhole ? "  RSS %.1f MiB" : "  RSS +%.1f MiB a camera", f.residentMiB);
    std::printf("\n");
    if (f.skipped)
        std::printf("    not recorded: source late %llu, callback busy %llu, encoder busy %llu, not stored %llu, "
                    "thinned %llu\n",
            static_cast<unsigned long long>(f.skipped->sourceLate),
            static_cast<unsigned long long>(f.skipped->callbackBusy),
            static_cast<unsigned long long>(f.skipped->encoderBusy),
            static_cast<unsigned long long>(f.skipped->notStored),
            static_cast<unsigned long long>(f.skipped->recorderSchedule));
    if (f.cameras.size() < 2)
        return;
    if (f.serverCpuSeconds >= 0.0)
        std::printf("    RTSP server: %.1f %% of a core\n", 100.0 * f.serverCpuSeconds / f.seconds);
    for (size_t i = 0; i < f.cameras.size(); ++i) {
        const auto [expected, recorded] = f.cameras[i];
        std::printf("    camera %2zu: expected %6llu recorded %6llu missed %6lld\n", i + 1,
            static_cast<unsigned long long>(expected), static_cast<unsigned long long>(recorded),
            static_cast<long long>(expected) - static_cast<long long>(recorded));
    }
}

}

int main(int argc, char** argv)
{
    int seconds = 20;
    bool withMotion = true;
    bool withReencoded = true;
    int cameras = 1;
    std::string serverCores;
    bool secondStream = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--seconds=", 0) == 0)
            seconds = std::max(5, std::stoi(arg.substr(10)));
        else if (arg == "--no-motion")
            withMotion = false;
        else if (arg == "--no-reencoded")
            withReencoded = false;
        else if (arg.rfind("--cameras=", 0) == 0)
            cameras = std::clamp(std::stoi(arg.substr(10)), 1, 16);
        else if (arg.rfind("--server-cores=", 0) == 0)
            serverCores = arg.substr(15);
        else if (arg == "--second-stream")
            secondStream = true;
        else if (arg == "--h264") {
            g_reencodeCodec = 2;
            g_keyInterval = 2 * kFps;
        } else if (arg == "--1080p") {
            g_width = 1920;
            g_height = 1080;
        }
    }
    if (secondStream) {
        g_width = 1920;
        g_height = 1080;
    }
    // Motion is compared on one camera only.
    withMotion = withMotion && cameras == 1;
    QCoreApplication app(argc, argv);
    const std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("bench-netcam-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    withMotion = withMotion && std::filesystem::exists("/usr/bin/motion");
    std::vector<Figures> runs;
    {
        RtspCamera camera(folder, cameras > 1, serverCores, secondStream);
        if (!camera.ok()) {
            std::fprintf(stderr, "bench_netcam: the RTSP server did not start (see %s)\n",
                (folder / "rtsp.txt").c_str());
            return 1;
        }
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        sched_getaffinity(0, sizeof pinned, &pinned);
        std::printf("%d × %d x %d%s, %d fps H.264 over RTSP, detection on, triggered recording, %d s per run, "
                    "station on %d cores\n",
            cameras, g_width, g_height, secondStream ? " with a 640 x 360 second stream" : "", kFps, seconds,
            CPU_COUNT(&pinned));
        std::printf("%-32s %11s %9s %6s %6s %6s %6s\n", "run", "CPU/frame", "of a core", "expect", "handl", "record",
            "missed");
        if (secondStream) {
            runs.push_back(RunStation(camera, true, seconds, cameras, folder, camera.secondUrl()));
            if (withReencoded)
                runs.push_back(RunStation(camera, true, seconds, cameras, folder));
            if (withMotion)
                runs.push_back(RunMotion(camera.secondUrl(), true, seconds, folder, camera.url()));
        }
        for (bool passthrough : { false, true })
            if (!secondStream && (passthrough || withReencoded))
                runs.push_back(RunStation(camera, passthrough, seconds, cameras, folder));
        for (DecoderThreads threads : { DecoderThreads::Camera, DecoderThreads::TwoSliceThreads,
                 DecoderThreads::OneThread, DecoderThreads::OneThreadEncoded })
            if (!secondStream && (threads != DecoderThreads::OneThreadEncoded || withReencoded))
                runs.push_back(RunBareDecode(camera, threads, seconds, cameras));
        if (withMotion && !secondStream)
            for (bool passthrough : { false, true })
                runs.push_back(RunMotion(camera.url(), passthrough, seconds, folder));
    }
    double motionEncoded = 0.0;
    double motionPassthrough = 0.0;
    double motionHigh = 0.0;
    double stationSecond = 0.0;
    for (const Figures& f : runs) {
        if (f.name == "Motion, netcam_high_url")
            motionHigh = PerFrameMs(f);
        if (f.name == "station, second stream")
            stationSecond = PerFrameMs(f);
        if (f.name == "Motion, movie_passthrough off")
            motionEncoded = PerFrameMs(f);
        if (f.name == "Motion, movie_passthrough on")
            motionPassthrough = PerFrameMs(f);
    }
    for (const Figures& f : runs)
        Print(f, motionEncoded, motionPassthrough);
    if (motionHigh > 0.0 && stationSecond > 0.0)
        std::printf("station's second stream × Motion's netcam_high_url: %.2f\n", stationSecond / motionHigh);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
