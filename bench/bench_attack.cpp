// The station under a bounded attack from other machines of its network,
// told in the figures the owner cares about: four cameras at 25 fps on the
// camera-like scene keep every frame, the owner's pictures keep coming, and
// memory stays put. The attack comes from a child process on loopback
// addresses other than the owner's:
//   - header flood: 10 connections at once, each sending 128 MB of one header
//   - body flood: 10 connections at once, each announcing and sending 1 GB
//   - 100 slow connections from five addresses, one byte a second each
//   - 2 silent stream connections, reconnecting whenever they are closed
//   - login flood: wrong passwords on the web server and the stream server
// The hold scenario instead: 64 addresses each hold their per-address limit
// of idle connections on both servers and reopen every one the station
// closes at once.
// The owner, at 127.0.0.1, asks for a 320 × 240 JPEG of camera 1 twice a
// second with the right password, and once a second logs in to the stream
// server and asks for a frame of camera 1.
//
//   bench_attack [--scenario=mixed|hold] [--seconds=N] [--no-attack]
//                [--stream-per-address=N]
//   (attack length: 20 s for mixed, 60 s for hold, or VISTREL_BENCH_SECONDS)
#include "base/language.h"
#include "base/log.h"
#include "base/station_paths.h"
#include "camera/camera_set.h"
#include "camera/camera_unit.h"
#include "config/settings.h"
#include "config/settings_store.h"
#include "platform/capture.h"
#include "platform/test_pattern.h"
#include "platform/test_pattern_scene.h"
#include "recording/video_codec.h"
#include "streamserver/tcp_message.h"
#include "streamserver/tcp_server.h"
#include "web/serwer_http.h"

#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace vistrel;
using namespace std::chrono_literals;

namespace {

// Runs the station in this process and the load on it in a forked child, joined by two pipes.
// After the warm-up the parent takes its baselines and writes the two port numbers down the first
// pipe, which is the child's signal to begin. The child's client threads share one stop flag and
// one set of counters, and their totals come back as a single line through the second pipe.
// Meanwhile the parent's event loop samples memory and frame counts, one thread times the owner's
// pictures and another logs in halfway. The report is put together after the threads are joined
// and the child has ended.
constexpr int kCameras = 4;
constexpr int kFps = 25;
constexpr int kWarmUpSeconds = 5;
// Both strings are whole header lines with their own CRLF, so they can be joined straight onto a
// request line.
constexpr const char* kOwnerAuthorization = "Authorization: Basic b3duZXI6czNjcmV0\r\n"; // owner:s3cret
constexpr const char* kWrongAuthorization = "Authorization: Basic b3duZXI6Z3Vlc3M=\r\n"; // owner:guess

// The second number in statm is the resident set in pages, so 25600 pages of 4096 bytes give 100
// MiB. If the file cannot be opened or parsed the result is 0.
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

int ThreadCount()
{
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// A blocking client socket from one loopback address to the station.
class Client {
public:
    Client(const std::string& from, int port)
        : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in source {};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        sockaddr_in target {};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(port));
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // With a send timeout, a peer that stops reading makes send() fail after five seconds
        // instead of blocking for good, so the calling thread gets back to its stop flag.
        timeval timeout { 5, 0 };
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        // Binding before connecting fixes the source address the station sees. The source port
        // stays 0, so the kernel picks one. Linux answers for the whole loopback range, so the
        // other addresses need no set-up.
        m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0
            && connect(m_fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    }
    ~Client() { ::close(m_fd); }
    // The destructor closes the descriptor, so a copy would close it twice.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool ok() const { return m_ok; }
    bool send(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // A send may take only part of the bytes, so the loop goes on from where it stopped.
            // MSG_NOSIGNAL turns writing to a closed connection into an error return; without it
            // SIGPIPE would end the process.
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // Everything until the peer closes or nothing comes for the timeout.
    std::string receiveAll(std::chrono::milliseconds timeout)
    {
        std::string received;
        char chunk[16384];
        pollfd ready { m_fd, POLLIN, 0 };
        // The timeout bounds each wait and not the whole answer: it starts again after every
        // chunk.
        while (poll(&ready, 1, static_cast<int>(timeout.count())) > 0) {
            const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
            // 0 means the peer closed and a negative value an error; either way the bytes received
            // so far are returned.
            if (n <= 0)
                break;
            received.append(chunk, static_cast<size_t>(n));
        }
        return received;
    }
    // Takes no more than count bytes, so what follows stays in the socket for the next call. A
    // shorter result means a timeout, a close or an error, which callers detect by comparing the
    // size.
    std::string receive(size_t count, std::chrono::milliseconds timeout)
    {
        std::string received;
        char chunk[4096];
        pollfd ready { m_fd, POLLIN, 0 };
        while (received.size() < count && poll(&ready, 1, static_cast<int>(timeout.count())) > 0) {
            const ssize_t n = recv(m_fd, chunk, std::min(sizeof chunk, count - received.size()), 0);
            if (n <= 0)
                break;
            received.append(chunk, static_cast<size_t>(n));
        }
        return received;
    }

    // Reads and drops whatever comes; true once the peer closed, false when stopped.
    bool waitClosed(const std::atomic<bool>& stop)
    {
        char chunk[4096];
        pollfd ready { m_fd, POLLIN, 0 };
        while (!stop) {
            // The wait is cut into 200 ms pieces so that a raised stop flag is noticed even when
            // nothing arrives.
            if (poll(&ready, 1, 200) <= 0)
                continue;
            if (recv(m_fd, chunk, sizeof chunk, 0) <= 0)
                return true;
        }
        return false;
    }

private:
    int m_fd;
    bool m_ok { false };
};

// Written by the client threads at once, hence the atomics. slowHeld goes up and down with the
// connections open now; the other counters only grow.
struct AttackCounts {
    std::atomic<long> floodConnections { 0 };
    std::atomic<long long> floodBytes { 0 };
    std::atomic<long> slowHeld { 0 };
    std::atomic<long> slowClosed { 0 };
    std::atomic<long> silentClosed { 0 };
    std::atomic<long> webGuesses { 0 };
    std::atomic<long> webThrottled { 0 };
    std::atomic<long> streamGuesses { 0 };
};

// The head decides what the filler means to the station: after an unfinished header line it is
// more of that header, after a Content-Length and a blank line it is body. A refused connection or
// a failed send ends the round, and the next one connects again.
void Flood(const std::string& from, int port, const std::string& head, const std::atomic<bool>& stop,
    AttackCounts& counts)
{
    const std::string chunk(64 * 1024, 'f');
    while (!stop) {
        // At most ten new connections a second per thread: a flood, not a
        // test of the loopback's bandwidth.
        const auto started = std::chrono::steady_clock::now();
        // Declared before the client and so destroyed after it: the connection is closed first,
        // then the thread sleeps. This also covers the continue below. A round that took 30 ms
        // sleeps for 70 ms, one that took longer than 100 ms not at all.
        struct Pace {
            std::chrono::steady_clock::time_point until;
            ~Pace() { std::this_thread::sleep_until(until); }
        } pace { started + 100ms };
        Client client(from, port);
        if (!client.ok() || !client.send(head))
            continue;
        ++counts.floodConnections;
        // The send sits in the condition, so a chunk is counted only once it has gone out whole.
        // The limit comes to 2048 chunks of 64 KiB.
        for (long long sent = 0; sent < 128LL * 1024 * 1024 && !stop && client.send(chunk); sent += chunk.size())
            counts.floodBytes += static_cast<long long>(chunk.size());
    }
}

// Keeps a request unfinished: the header line is opened and then grows by one byte a second
// without a line end. A failed send shows that the connection is gone, and the outer loop opens
// another.
void Drip(const std::string& from, int port, const std::atomic<bool>& stop, AttackCounts& counts)
{
    while (!stop) {
        Client client(from, port);
        if (!client.ok() || !client.send("GET / HTTP/1.1\r\nX-Slow: ")) {
            // Without this pause a refused client would retry in a tight loop.
            std::this_thread::sleep_for(1s);
            continue;
        }
        ++counts.slowHeld;
        while (!stop && client.send("x"))
            std::this_thread::sleep_for(1s);
        --counts.slowHeld;
        ++counts.slowClosed;
    }
}

void Silent(const std::string& from, int port, const std::atomic<bool>& stop, AttackCounts& counts)
{
    while (!stop) {
        Client client(from, port);
        if (!client.ok()) {
            // Keeps a refused client from spinning, yet is short enough to take up a freed place
            // soon.
            std::this_thread::sleep_for(200ms);
            continue;
        }
        // Takes the welcome and then says nothing until the station hangs up.
        if (client.waitClosed(stop))
            ++counts.silentClosed;
    }
}

void WebGuesser(const std::string& from, int port, const std::atomic<bool>& stop, AttackCounts& counts)
{
    while (!stop) {
        Client client(from, port);
        if (!client.ok())
            continue;
        client.send(std::string("GET /login_ok.html HTTP/1.1\r\n") + kWrongAuthorization + "Connection: close\r\n\r\n");
        // The request asks for the connection to be closed, so reading normally ends at that close
        // and not at the timeout.
        const std::string answer = client.receiveAll(2000ms);
        // Counted whether or not an answer came, so the 429 answers are a part of this number.
        ++counts.webGuesses;
        if (answer.starts_with("HTTP/1.1 429"))
            ++counts.webThrottled;
    }
}

void StreamGuesser(const std::string& from, int port, const std::atomic<bool>& stop, AttackCounts& counts)
{
    const std::string guess = "ownerguess";
    TTCPMessage login;
    login.Command = tcp_command::kLogin;
    // The message is a header of fixed size followed by DataSize bytes of text, 10 for this guess.
    // It is built once and sent again for every try.
    login.DataSize = static_cast<uint32_t>(guess.size());
    const auto header = login.toBytes();
    const std::string message = std::string(header.begin(), header.end()) + guess;
    while (!stop) {
        Client client(from, port);
        // The station speaks first: one whole message has to be read before the login goes out, or
        // it would be taken for the reply to the first guess.
        if (!client.ok() || client.receive(TTCPMessage::kSize, 2000ms).size() != TTCPMessage::kSize)
            continue;
        // Guesses go on over the same connection while each gets a full reply. A missing or short
        // reply ends the inner loop, and the outer one connects afresh.
        while (!stop && client.send(message) && client.receive(TTCPMessage::kSize, 2000ms).size() == TTCPMessage::kSize)
            ++counts.streamGuesses;
    }
}

// The attacker's process: every attack at once for the given time, then a
// line of what it did on out.
void RunAttack(int webPort, int streamPort, int seconds, FILE* out)
{
    // The counters and the flag live on this stack frame and the threads hold references to them,
    // so the threads must be joined before the function returns.
    AttackCounts counts;
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i)
        threads.emplace_back(Flood, "127.0.0.2", webPort, "GET / HTTP/1.1\r\nX-Flood: ", std::cref(stop), std::ref(counts));
    for (int i = 0; i < 10; ++i)
        threads.emplace_back(Flood, "127.0.0.3", webPort, "GET / HTTP/1.1\r\nContent-Length: 1073741824\r\n\r\n",
            std::cref(stop), std::ref(counts));
    // The remainder spreads the threads evenly, 20 connections to each of the five addresses; i =
    // 7 gives 1 + 7 % 5 = 3 as the last number.
    for (int i = 0; i < 100; ++i)
        threads.emplace_back(Drip, "127.0.1." + std::to_string(1 + i % 5), webPort, std::cref(stop), std::ref(counts));
    for (int i = 0; i < 2; ++i)
        threads.emplace_back(Silent, "127.0.0.5", streamPort, std::cref(stop), std::ref(counts));
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(WebGuesser, "127.0.0.6", webPort, std::cref(stop), std::ref(counts));
    for (int i = 0; i < 2; ++i)
        threads.emplace_back(StreamGuesser, "127.0.0.7", streamPort, std::cref(stop), std::ref(counts));
    // The peak is sampled ten times a second, 200 times in a 20 s run, and has to be taken while
    // the load runs: after the stop the held count falls back to zero.
    long slowPeak = 0;
    for (int tenth = 0; tenth < seconds * 10; ++tenth) {
        std::this_thread::sleep_for(100ms);
        slowPeak = std::max(slowPeak, counts.slowHeld.load());
    }
    // The flag comes before the joins, because the client loops end only when they see it.
    stop = true;
    for (auto& thread : threads)
        thread.join();
    std::fprintf(out,
        "attack: header+body flood %ld connections, %.0f MB sent; slow connections held at most %ld at once, %ld "
        "closed by the station; silent stream connections closed %ld times; web guesses %ld (%ld answered 429 "
        "unchecked); stream guesses %ld\n",
        counts.floodConnections.load(), static_cast<double>(counts.floodBytes.load()) / 1e6, slowPeak,
        counts.slowClosed.load(), counts.silentClosed.load(), counts.webGuesses.load(), counts.webThrottled.load(),
        counts.streamGuesses.load());
    // The stream is a pipe and therefore buffered, so the line may not leave the process before
    // the flush.
    std::fflush(out);
}


// One idle connection of the hold scenario, reopened whenever it is closed.
struct HeldConnection {
    std::string from;
    int port { 0 };
    int fd { -1 };
    bool stream { false };
};

void OpenHeld(HeldConnection& held)
{
    held.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in source {};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, held.from.c_str(), &source.sin_addr);
    sockaddr_in target {};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(held.port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A connection that fails at once shows as closed at the next poll.
    if (bind(held.fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0)
        connect(held.fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
}

// 64 addresses each holding `perAddress` idle connections on a server,
// reopening at once each one the station closes; one thread over them all.
void RunHold(int webPort, int streamPort, int webPerAddress, int streamPerAddress, int seconds, FILE* out)
{
    constexpr int kAddresses = 64;
    std::vector<HeldConnection> held;
    for (int a = 1; a <= kAddresses; ++a) {
        const std::string from = "127.0.7." + std::to_string(a);
        for (int i = 0; i < webPerAddress; ++i)
            held.push_back({ from, webPort, -1, false });
        for (int i = 0; i < streamPerAddress; ++i)
            held.push_back({ from, streamPort, -1, true });
    }
    for (auto& connection : held)
        OpenHeld(connection);
    long reopened[2] = { 0, 0 };
    std::vector<pollfd> ready(held.size());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char sink[4096];
    while (std::chrono::steady_clock::now() < end) {
        for (size_t i = 0; i < held.size(); ++i)
            ready[i] = { held[i].fd, POLLIN, 0 };
        if (poll(ready.data(), ready.size(), 100) <= 0)
            continue;
        for (size_t i = 0; i < held.size(); ++i) {
            if (!ready[i].revents)
                continue;
            // The welcome of the stream server, or an answer: read and ignored.
            const ssize_t got = recv(held[i].fd, sink, sizeof sink, MSG_DONTWAIT);
            if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR)))
                continue;
            ::close(held[i].fd);
            OpenHeld(held[i]);
            ++reopened[held[i].stream ? 1 : 0];
        }
    }
    for (auto& connection : held)
        ::close(connection.fd);
    std::fprintf(out,
        "attack: %d addresses holding %d web and %d stream idle connections each (%zu sockets); the station closed "
        "%ld web and %ld stream connections, each reopened at once\n",
        kAddresses, webPerAddress, streamPerAddress, held.size(), reopened[0], reopened[1]);
    std::fflush(out);
}

// Filled by the owner's thread and read by main() only after the join, so it needs no lock.
struct OwnerFigures {
    std::vector<double> delaysMs;
    int failures { 0 };
};

// Twice a second, as a browser page of one camera does.
void RunOwner(int webPort, const std::atomic<bool>& stop, OwnerFigures& figures)
{
    while (!stop) {
        const auto asked = std::chrono::steady_clock::now();
        Client client("127.0.0.1", webPort);
        std::string answer;
        if (client.ok()
            && client.send(std::string("GET /1x320x240x50.jpg HTTP/1.1\r\n") + kOwnerAuthorization
                + "Connection: close\r\n\r\n"))
            answer = client.receiveAll(10000ms);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        // A picture counts only if the status is 200 and the JPEG start marker follows the blank
        // line directly; a page of text sent with status 200 is a failure. Failures are left out
        // of the delays.
        if (answer.starts_with("HTTP/1.1 200") && answer.find("\r\n\r\n\xFF\xD8") != std::string::npos)
            figures.delaysMs.push_back(ms);
        else
            ++figures.failures;
        // The half second runs from the moment of asking: after an answer in 120 ms the thread
        // sleeps 380 ms, after one that took longer than 500 ms it asks again at once.
        std::this_thread::sleep_until(asked + 500ms);
    }
}

// The owner's remote client logs in and gets a frame of camera 1.
bool OwnerStreamFrame(int streamPort)
{
    Client client("127.0.0.1", streamPort);
    if (!client.ok() || client.receive(TTCPMessage::kSize, 5000ms).size() != TTCPMessage::kSize)
        return false;
    const std::string credentials = "owners3cret";
    TTCPMessage login;
    login.Command = tcp_command::kLogin;
    login.DataSize = static_cast<uint32_t>(credentials.size());
    const auto header = login.toBytes();
    client.send(std::string(header.begin(), header.end()) + credentials);
    const std::string reply = client.receive(TTCPMessage::kSize, 5000ms);
    if (reply.size() != TTCPMessage::kSize
        || TTCPMessage::fromBytes(reinterpret_cast<const uint8_t*>(reply.data())).Command
            != tcp_command::kLoginAccepted)
        return false;
    TTCPMessage ask;
    ask.Command = tcp_command::kNextImage;
    ask.Camera = 1;
    const auto asked = ask.toBytes();
    client.send(std::string(asked.begin(), asked.end()));
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < giveUp) {
        const std::string head = client.receive(TTCPMessage::kSize, 5000ms);
        if (head.size() != TTCPMessage::kSize)
            return false;
        const TTCPMessage message = TTCPMessage::fromBytes(reinterpret_cast<const uint8_t*>(head.data()));
        if (message.DataSize > 0 && client.receive(message.DataSize, 5000ms).size() != message.DataSize)
            return false;
        if (message.Command == tcp_command::kImage && message.Camera == 1)
            return true;
    }
    return false;
}

// Once a second, as the owner's remote client that reconnects would.
void RunStreamOwner(int streamPort, const std::atomic<bool>& stop, OwnerFigures& figures)
{
    while (!stop) {
        const auto asked = std::chrono::steady_clock::now();
        const bool answered = OwnerStreamFrame(streamPort);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        if (answered)
            figures.delaysMs.push_back(ms);
        else
            ++figures.failures;
        std::this_thread::sleep_until(asked + 1000ms);
    }
}

// "N asked, A% answered; p50 p99 max" of one kind of request.
std::string Describe(OwnerFigures& figures)
{
    std::sort(figures.delaysMs.begin(), figures.delaysMs.end());
    const auto at = [&](double share) {
        return figures.delaysMs.empty() ? 0.0
                                        : figures.delaysMs[std::min(figures.delaysMs.size() - 1,
                                              static_cast<size_t>(share * static_cast<double>(figures.delaysMs.size())))];
    };
    const size_t asked = figures.delaysMs.size() + static_cast<size_t>(figures.failures);
    char text[256];
    std::snprintf(text, sizeof text, "%zu asked, %.1f%% answered; p50 %.1f  p99 %.1f  max %.1f ms", asked,
        asked ? 100.0 * static_cast<double>(figures.delaysMs.size()) / static_cast<double>(asked) : 0.0, at(0.5),
        at(0.99), figures.delaysMs.empty() ? 0.0 : figures.delaysMs.back());
    return text;
}

}

int main(int argc, char** argv)
{
    int seconds = 0;
    // Without the attack the same run gives the figures to compare with.
    bool attack = true;
    bool hold = false;
    // What the stream server lets one address hold before it logged in.
    int streamPerAddress = 4;
    if (const char* text = std::getenv("VISTREL_BENCH_SECONDS"))
        seconds = std::max(5, std::atoi(text));
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.starts_with("--seconds="))
            seconds = std::max(5, std::atoi(argument.c_str() + 10));
        else if (argument == "--no-attack")
            attack = false;
        else if (argument == "--scenario=hold" || argument == "--scenario=mixed")
            hold = argument == "--scenario=hold";
        else if (argument.starts_with("--stream-per-address="))
            streamPerAddress = std::max(0, std::atoi(argument.c_str() + 21));
        else {
            std::fprintf(stderr,
                "usage: bench_attack [--scenario=mixed|hold] [--seconds=N] [--no-attack] [--stream-per-address=N]\n");
            return 2;
        }
    }
    if (seconds == 0)
        seconds = hold ? 60 : 20;

    // The attacker is another process, so its memory is not the station's.
    int toAttacker[2];
    int fromAttacker[2];
    if (pipe(toAttacker) != 0 || pipe(fromAttacker) != 0)
        return 1;
    // On a network the attacker's CPU is another machine's: here it gets
    // half of the cores and the station the other half.
    const auto keepToCores = [](bool upperHalf) {
        cpu_set_t given;
        CPU_ZERO(&given);
        if (sched_getaffinity(0, sizeof given, &given) != 0 || CPU_COUNT(&given) < 2)
            return;
        std::vector<int> cores;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &given))
                cores.push_back(cpu);
        cpu_set_t half;
        CPU_ZERO(&half);
        const size_t middle = cores.size() / 2;
        for (size_t i = upperHalf ? middle : 0; i < (upperHalf ? cores.size() : middle); ++i)
            CPU_SET(cores[i], &half);
        sched_setaffinity(0, sizeof half, &half);
    };
    const pid_t attacker = fork();
    if (attacker == 0) {
        keepToCores(true);
        ::close(toAttacker[1]);
        ::close(fromAttacker[0]);
        int ports[2] = { 0, 0 };
        if (read(toAttacker[0], ports, sizeof ports) != sizeof ports)
            _exit(1);
        FILE* out = fdopen(fromAttacker[1], "w");
        if (attack && hold)
            RunHold(ports[0], ports[1], ConnectionLimits {}.perAddress, streamPerAddress, seconds, out);
        else if (attack)
            RunAttack(ports[0], ports[1], seconds, out);
        else
            std::fprintf(out, "attack: none (comparison run)\n");
        std::fflush(out);
        _exit(0);
    }
    ::close(toAttacker[0]);
    ::close(fromAttacker[1]);
    keepToCores(false);

    QCoreApplication app(argc, argv);
    const auto folder = std::filesystem::temp_directory_path() / ("vistrel-bench-attack-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    StationPaths paths = StationPaths::forHome(folder.string() + "/", LanguageId::English);
    for (const auto* path : { &paths.filmsFolder, &paths.picturesFolder, &paths.wwwFolder, &paths.wapFolder })
        std::filesystem::create_directories(*path);
    SetLanguage(LanguageId::English);
    SetPaths(paths);
    SetLogFile(paths.logFile);
    auto store = SettingsStore::open(StorePath(paths.programFolder));
    SetStore(store.get());
    SetGeneral(GeneralSettings {});
    WriteUserName("owner");
    WritePassword("s3cret");
    int format = -1;
    {
        std::vector<CaptureFormat> formats;
        TestPattern(1)->formats(formats);
        for (size_t i = 0; i < formats.size(); ++i)
            if (formats[i].width == 640 && formats[i].height == 480)
                format = static_cast<int>(i);
    }
    for (int i = 0; i < kCameras; ++i) {
        const std::string key = CameraKey(i);
        store->writeBoolean(key, "Active", true);
        store->writeInteger(key, "Device", FindVideoDevice(TestPatternName(i + 1)));
        store->writeInteger(key, "Format", format);
        store->writeInteger(key, "System Fps", kFps);
        store->writeInteger(key, "Fps", kFps);
        store->writeInteger(key, "Zapis", 2);
        store->writeInteger(key, "CodecMPEG4", 1);
        store->writeInteger(key, "DR-czułość", 5);
        store->writeBoolean(key, "WWW-zezw", true);
    }
    // Texture and sensor noise: what a camera's picture costs to compress.
    SetTestPatternScene(1);

    auto set = std::make_unique<TObrazyKam>(SetGeometry { 0, 0, 1280, 960 });
    SetCameraSet(set.get());
    set->SetMaxObrazyKam(kCameras);
    TSerwerHttp& http = set->httpServer();
    http.SetActive(false);
    http.setBindAddress("127.0.0.1");
    http.setPort(0);
    http.setLogin(true, "owner", "s3cret");
    TTCPServer& tcp = set->tcpServer();
    tcp.SetActive(false);
    tcp.setBindAddress("127.0.0.1");
    tcp.setPort(0);
    if (!http.SetActive(true) || tcp.SetActive(true) != 0) {
        std::fprintf(stderr, "bench_attack: the servers did not start\n");
        return 1;
    }
    const int ports[2] = { http.listeningPort(), tcp.listeningPort() };

    double idleMiB = 0;
    double peakMiB = 0;
    int idleThreads = 0;
    int peakThreads = 0;
    OwnerFigures owner;
    OwnerFigures streamOwnerFigures;
    std::atomic<bool> ownerStop { false };
    std::thread ownerThread;
    std::thread streamOwner;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        peakMiB = std::max(peakMiB, ResidentMiB());
        peakThreads = std::max(peakThreads, ThreadCount());
    });
    // Frames are counted over the attack only: a camera's first frames
    // before its recorder starts are no loss to the attack.
    std::vector<long long> expectedAtStart(kCameras);
    std::vector<long long> recordedAtStart(kCameras);
    std::vector<long long> expectedAtEnd(kCameras);
    std::vector<long long> recordedAtEnd(kCameras);
    const auto countFrames = [&](std::vector<long long>& expectedNow, std::vector<long long>& recordedNow) {
        for (int i = 0; i < kCameras; ++i) {
            expectedNow[static_cast<size_t>(i)] = TestPattern(i + 1)->framesExpected();
            recordedNow[static_cast<size_t>(i)] = set->camera(i)->codec().FrameNumber();
        }
    };
    QTimer::singleShot(kWarmUpSeconds * 1000, [&] {
        countFrames(expectedAtStart, recordedAtStart);
        idleMiB = ResidentMiB();
        peakMiB = idleMiB;
        idleThreads = ThreadCount();
        peakThreads = idleThreads;
        sampler.start(200);
        [[maybe_unused]] ssize_t written = write(toAttacker[1], ports, sizeof ports);
        ownerThread = std::thread(RunOwner, ports[0], std::cref(ownerStop), std::ref(owner));
        streamOwner = std::thread(RunStreamOwner, ports[1], std::cref(ownerStop), std::ref(streamOwnerFigures));
    });
    QTimer::singleShot((kWarmUpSeconds + seconds) * 1000, [&] {
        countFrames(expectedAtEnd, recordedAtEnd);
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    sampler.stop();
    ownerStop = true;
    ownerThread.join();
    streamOwner.join();

    for (int i = 0; i < kCameras; ++i)
        set->camera(i)->stopGraph();
    long long expected = 0;
    long long recorded = 0;
    std::string perCamera;
    for (int i = 0; i < kCameras; ++i) {
        const size_t c = static_cast<size_t>(i);
        const long long cameraExpected = expectedAtEnd[c] - expectedAtStart[c];
        const long long cameraRecorded = recordedAtEnd[c] - recordedAtStart[c];
        expected += cameraExpected;
        recorded += cameraRecorded;
        perCamera += "  c" + std::to_string(i + 1) + " " + std::to_string(cameraRecorded) + "/"
            + std::to_string(cameraExpected);
    }

    char line[4096] = {};
    FILE* attackReport = fdopen(fromAttacker[0], "r");
    const bool reported = attackReport && std::fgets(line, sizeof line, attackReport);
    waitpid(attacker, nullptr, 0);

    const long overTwoSeconds
        = std::count_if(owner.delaysMs.begin(), owner.delaysMs.end(), [](double ms) { return ms > 2000; });
    cpu_set_t own;
    CPU_ZERO(&own);
    sched_getaffinity(0, sizeof own, &own);
    std::printf("bench_attack (%s): %d cameras 640x480 at %d fps (camera-like scene), %d s warm-up, %d s attack, "
                "station on %d cores\n",
        hold ? "hold" : "mixed", kCameras, kFps, kWarmUpSeconds, seconds, CPU_COUNT(&own));
    std::printf("%s", reported ? line : "attack: no report from the attacker\n");
    std::printf("frames during the attack: %lld recorded of %lld expected (%lld lost)%s\n", recorded, expected,
        std::max(0LL, expected - recorded), perCamera.c_str());
    std::printf("owner's pictures (web): %s; %ld over 2 s\n", Describe(owner).c_str(), overTwoSeconds);
    std::printf("owner's login and frame (stream): %s\n", Describe(streamOwnerFigures).c_str());
    std::printf("threads: idle %d, peak under attack %d (%+d)\n", idleThreads, peakThreads, peakThreads - idleThreads);
    std::printf("memory: RSS idle %.1f MiB, peak under attack %.1f MiB (+%.1f MiB)\n", idleMiB, peakMiB,
        peakMiB - idleMiB);

    set.reset();
    SetCameraSet(nullptr);
    SetStore(nullptr);
    store.reset();
    std::filesystem::remove_all(folder);
    return 0;
}
