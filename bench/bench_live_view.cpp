// The live MJPEG stream of the browser interface: CPU per viewer at 1, 8 and
// 32 viewers of one 640 × 480 camera at 25 fps, the latency from the capture
// thread's hand-over to the viewer's socket, and every frame a viewer was
// due and did not get. The viewers run in a child process, so the station
// side's CPU time is this process's own.
//
// VISTREL_BENCH_SECONDS sets the length of each run (default 10).
#include "base/bitmap.h"
#include "base/station_paths.h"
#include "web/camera_access.h"
#include "web/serwer_http.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace vistrel;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFps = 25;

class OneCamera : public CameraAccess {
public:
    int cameraCount() override { return 1; }
    bool isRunning(int) override { return true; }
    double systemFps(int) override { return kFps; }
    bool inMotion(int) override { return false; }
    bool makesImages(int, ClientClass) override { return false; }
};

// A camera's picture: texture, a moving bar and fresh sensor noise in every
// frame, so the encoder works as hard as on real frames.
void PaintFrame(Bitmap& frame, int n, unsigned& noise)
{
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = frame.scanLine(y);
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int jitter = static_cast<int>((noise >> 16) & 15) - 8;
            const int texture = ((x / 8 + y / 8) % 2) * 40 + ((x * 7 + y * 3) % 64);
            const int bar = std::abs(x - (n * 12) % kWidth) < 30 ? 90 : 0;
            row[3 * x] = static_cast<uint8_t>(std::clamp(texture + jitter + bar, 0, 255));
            row[3 * x + 1] = static_cast<uint8_t>(std::clamp(x * 255 / kWidth + jitter, 0, 255));
            row[3 * x + 2] = static_cast<uint8_t>(std::clamp(y * 255 / kHeight + jitter + bar, 0, 255));
        }
    }
}

int64_t Nanoseconds(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

double CpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One viewer in the child: reads the stream for the given time and writes
// "viewer sequence nanoseconds" per part to out.
void View(int port, int viewer, double seconds, FILE* out, std::mutex& outLock)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return;
    }
    const std::string request = "GET /app/live/1.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd, request.data(), request.size(), 0);
    timeval timeout { 1, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::string buffer;
    std::vector<std::pair<uint64_t, int64_t>> parts;
    char chunk[65536];
    while (Clock::now() < end) {
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        const int64_t now = Nanoseconds(Clock::now());
        buffer.append(chunk, static_cast<size_t>(got));
        // Each part's head carries its frame number; the body is skipped by
        // its length, so finding the next head is all the parsing needed.
        for (;;) {
            const auto head = buffer.find("X-Frame: ");
            if (head == std::string::npos)
                break;
            const auto lineEnd = buffer.find("\r\n", head);
            if (lineEnd == std::string::npos)
                break;
            parts.emplace_back(std::stoull(buffer.substr(head + 9, lineEnd - head - 9)), now);
            buffer.erase(0, lineEnd);
        }
        if (buffer.size() > 16)
            buffer.erase(0, buffer.size() - 16);
    }
    close(fd);
    std::lock_guard lock(outLock);
    for (const auto& [sequence, when] : parts)
        std::fprintf(out, "%d %llu %lld\n", viewer, static_cast<unsigned long long>(sequence),
            static_cast<long long>(when));
}

struct RunResult {
    double cpuPercent { 0 };
    uint64_t offered { 0 };
    uint64_t encoded { 0 };
    uint64_t due { 0 };      // frames offered while each viewer watched, summed
    uint64_t received { 0 };
    std::vector<double> latencyMs;
};

RunResult Run(TSerwerHttp& server, int viewers, double seconds)
{
    RunResult result;
    // Frames of the run with their hand-over times, by sequence.
    std::map<uint64_t, int64_t> offeredAt;
    std::mutex offeredLock;
    std::atomic<bool> feeding { true };
    std::vector<Bitmap> frames(8, Bitmap(kWidth, kHeight));
    unsigned noise = 4711;
    for (size_t i = 0; i < frames.size(); ++i)
        PaintFrame(frames[i], static_cast<int>(i), noise);

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return result;
    const double warmUp = 1.0;
    // The viewers are a program of their own (this one, started afresh), so
    // nothing of this process's threads is carried into them.
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        const std::string port = std::to_string(server.listeningPort());
        const std::string count = std::to_string(viewers);
        const std::string length = std::to_string(seconds + warmUp);
        execl("/proc/self/exe", "bench_live_view", "--view", port.c_str(), count.c_str(), length.c_str(),
            static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);

    LiveFeed& feed = server.liveFeed();
    std::thread camera([&] {
        auto next = Clock::now();
        for (int n = 0; feeding; ++n) {
            const Bitmap& frame = frames[static_cast<size_t>(n) % frames.size()];
            const auto when = Clock::now();
            feed.offerFrame(0, frame, false);
            if (feed.isWatched(0)) {
                std::lock_guard lock(offeredLock);
                offeredAt[feed.framesOffered(0)] = Nanoseconds(when);
            }
            next += std::chrono::microseconds(1000000 / kFps);
            std::this_thread::sleep_until(next);
        }
    });
    // The viewers connect during the warm-up; the measured window follows.
    std::this_thread::sleep_for(std::chrono::duration<double>(warmUp));
    const double cpuStart = CpuSeconds();
    const auto wallStart = Clock::now();
    const uint64_t offeredStart = feed.framesOffered(0);
    const uint64_t encodedStart = feed.framesEncoded(0);
    const int64_t windowStart = Nanoseconds(wallStart);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = CpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const uint64_t offeredEnd = feed.framesOffered(0);
    result.offered = offeredEnd - offeredStart;
    result.encoded = feed.framesEncoded(0) - encodedStart;
    result.cpuPercent = 100.0 * cpu / wall;

    // Every part the viewers got, then the frames they were due in the window.
    FILE* in = fdopen(pipeFds[0], "r");
    std::map<int, std::vector<std::pair<uint64_t, int64_t>>> byViewer;
    int viewer = 0;
    unsigned long long sequence = 0;
    long long when = 0;
    while (std::fscanf(in, "%d %llu %lld", &viewer, &sequence, &when) == 3)
        byViewer[viewer].emplace_back(sequence, when);
    std::fclose(in);
    waitpid(child, nullptr, 0);
    feeding = false;
    camera.join();

    std::lock_guard lock(offeredLock);
    for (int v = 0; v < viewers; ++v) {
        result.due += result.offered;
        for (const auto& [seq, at] : byViewer[v]) {
            if (seq <= offeredStart || seq > offeredEnd)
                continue;
            ++result.received;
            if (const auto it = offeredAt.find(seq); it != offeredAt.end() && at >= windowStart)
                result.latencyMs.push_back(static_cast<double>(at - it->second) / 1e6);
        }
    }
    return result;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

}

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--view") {
        std::mutex outLock;
        std::vector<std::thread> threads;
        for (int v = 0; v < std::atoi(argv[3]); ++v)
            threads.emplace_back(View, std::atoi(argv[2]), v, std::atof(argv[4]), stdout, std::ref(outLock));
        for (auto& t : threads)
            t.join();
        return 0;
    }
    const char* secondsText = std::getenv("VISTREL_BENCH_SECONDS");
    const double seconds = secondsText ? std::max(2.0, std::atof(secondsText)) : 10.0;
    SetPaths(StationPaths {});
    OneCamera cameras;
    TSerwerHttp server(cameras);
    server.setBindAddress("127.0.0.1");
    server.setPort(0);
    ConnectionLimits limits;
    limits.perAddress = 64; // every viewer of the benchmark comes from 127.0.0.1
    server.setConnectionLimits(limits);
    if (!server.SetActive(true)) {
        std::fprintf(stderr, "bench_live_view: the server did not start\n");
        return 1;
    }
    std::printf("live MJPEG of one %dx%d camera at %d fps, %.0f s per run, frames with texture and sensor noise\n",
        kWidth, kHeight, kFps, seconds);
    std::printf("%8s %8s %10s %9s %9s %9s %11s %11s %11s\n", "viewers", "CPU %", "per viewer", "offered", "encoded",
        "missed", "latency p50", "p99", "max");
    const RunResult idle = Run(server, 0, seconds);
    std::printf("%8d %7.1f%% %10s %9llu %9llu %9s %11s %11s %11s\n", 0, idle.cpuPercent, "-",
        static_cast<unsigned long long>(idle.offered), static_cast<unsigned long long>(idle.encoded), "-", "-", "-",
        "-");
    double first = 0;
    double one = 0;
    for (const int viewers : { 1, 8, 32 }) {
        const RunResult run = Run(server, viewers, seconds);
        const double cost = run.cpuPercent - idle.cpuPercent;
        if (viewers == 1) {
            first = cost;
            one = run.cpuPercent;
        }
        // Beyond the first viewer: what each further one adds.
        const double perViewer = viewers == 1 ? cost : (run.cpuPercent - one) / (viewers - 1);
        std::printf("%8d %7.1f%% %9.2f%% %9llu %9llu %9llu %9.1fms %9.1fms %9.1fms\n", viewers, run.cpuPercent,
            perViewer, static_cast<unsigned long long>(run.offered), static_cast<unsigned long long>(run.encoded),
            static_cast<unsigned long long>(run.due - run.received), Percentile(run.latencyMs, 0.5),
            Percentile(run.latencyMs, 0.99), Percentile(run.latencyMs, 1.0));
        if (viewers == 32)
            std::printf("a further viewer at 32 costs %.1f %% of the first viewer (goal: under 5 %%)\n",
                first > 0 ? 100.0 * perViewer / first : 0.0);
    }
    server.SetActive(false);
    return 0;
}
