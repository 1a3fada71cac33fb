// vistrel-client: watches one camera of a station over its stream port.
// Logs in, asks for the camera's frames one by one and writes them into an
// AVI film, or only counts them.

#include "base/text_helpers.h"
#include "recording/avi_keyframe.h"
#include "recording/avi_writer.h"
#include "streamserver/stream_client.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

using vistrel::StreamClient;
using vistrel::TTCPMessage;
namespace command = vistrel::tcp_command;

enum ExitCode {
    kExitOk = 0,
    kExitUsage = 1,
    kExitConnect = 2,
    kExitServerFull = 3,
    kExitLoginRefused = 4,
    kExitNoAccount = 5,
    kExitConnectionLost = 6,
    kExitFilm = 7,
    kExitNoSuchCamera = 8,
    kExitCameraNotRunning = 9,
    kExitCertificate = 10,
};

struct Options {
    std::string host { "127.0.0.1" };
    std::optional<int> port;
    std::string user;
    int camera { 1 };
    int frames { 0 }; // 0: until interrupted
    std::string output;
    double fps { 10 };
    int timeoutMs { 15000 };
    bool tls { false };
    std::string fingerprint;
    bool help { false };

    int portOrDefault() const { return port.value_or(tls ? 30059 : 30055); }
};

// A signal handler may only write an object of this type without risk, so OnSignal sets the flag
// and the waiting loops poll it.
volatile std::sig_atomic_t g_interrupted = 0;

void OnSignal(int) { g_interrupted = 1; }

void PrintUsage(std::ostream& out)
{
    out << "usage: vistrel-client --user NAME [--host HOST] [--port PORT] [--camera N] [--frames K]\n"
                 "                      [--output FILM.avi] [--fps RATE] [--timeout MS]\n"
                 "                      [--tls [--fingerprint SHA256HEX]]\n"
                 "The password is taken from VISTREL_PASSWORD, or else read as one line from standard input.\n"
                 "Without --output the frames are only counted.\n"
                 "--tls talks to the station's TLS port (default 30059). --fingerprint trusts only the\n"
                 "certificate with that SHA-256 fingerprint (the station logs it at every start); without it\n"
                 "the system's certificate store must trust the station's certificate and its name.\n";
}

// Accepts the text only if stoi used all of it: "12" gives 12, while "12x" stops after two of
// three characters and gives nothing. Empty and overflowing texts make stoi throw, which also ends
// as nothing.
std::optional<int> IntegerArgument(std::string_view text)
{
    try {
        size_t used = 0;
        const int value = std::stoi(std::string(text), &used);
        if (used != text.size())
            return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--help" || name == "-h") {
            options.help = true;
            return options;
        }
        if (name == "--tls") {
            options.tls = true;
            continue;
        }
        if (i + 1 >= argc)
            return std::nullopt;
        const std::string_view value = argv[++i];
        std::optional<int> number = IntegerArgument(value);
        if (name == "--host") {
            options.host = value;
        } else if (name == "--user") {
            options.user = value;
        } else if (name == "--output") {
            options.output = value;
        } else if (name == "--fingerprint" && StreamClient::normalizedFingerprint(std::string(value))) {
            options.fingerprint = value;
        } else if (name == "--port" && number && *number > 0 && *number < 65536) {
            options.port = *number;
        } else if (name == "--camera" && number && *number >= 1 && *number <= 16) {
            options.camera = *number;
        } else if (name == "--frames" && number && *number >= 0) {
            options.frames = *number;
        } else if (name == "--fps" && number && *number >= 1 && *number <= 60) {
            options.fps = *number;
        } else if (name == "--timeout" && number && *number > 0) {
            options.timeoutMs = *number;
        } else {
            return std::nullopt;
        }
    }
    if (options.user.empty() || (!options.fingerprint.empty() && !options.tls))
        return std::nullopt;
    return options;
}

// Kept off the command line, where every user of the machine could read it.
std::string ReadPassword()
{
    // A variable that is set but empty still counts as the password; standard input is read only
    // when it is not set at all.
    if (const char* fromEnvironment = std::getenv("VISTREL_PASSWORD"))
        return fromEnvironment;
    std::string line;
    // At the end of input the line stays empty, and an empty password is returned.
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

class Session {
public:
    Session(StreamClient& client, const Options& options)
        : m_client(client)
        , m_options(options)
    {
    }

    int run(const std::string& password)
    {
        if (int code = awaitWelcome(); code != kExitOk)
            return code;
        if (int code = logIn(password); code != kExitOk)
            return code;
        if (int code = awaitCamera(); code != kExitOk)
            return code;
        const int code = receiveFrames();
        if (auto closed = m_film.Close(); closed.isError()) {
            std::cerr << "vistrel-client: cannot finish " << m_options.output << ": " << closed.error().describe()
                      << "\n";
            std::cout << "frames: " << m_received << "\n";
            return code == kExitOk ? kExitFilm : code;
        }
        std::cout << "frames: " << m_received << "\n";
        return code;
    }

private:
    // Waits in short slices so an interrupt ends the wait soon; a message
    // half received stays buffered across the slices.
    StreamClient::ReadResult receive(StreamClient::Received& message)
    {
        // With the default of 15000 ms the slices are 250 ms; a time-out of 100 ms gives a single
        // slice of 100 ms.
        const auto slice = std::chrono::milliseconds(std::min(m_options.timeoutMs, 250));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.timeoutMs);
        auto lastAsked = std::chrono::steady_clock::now();
        for (;;) {
            const auto result = m_client.receive(message, slice);
            // An interrupt also comes back as TimedOut, so a caller that must tell the two apart
            // has to look at g_interrupted itself.
            if (result != StreamClient::ReadResult::TimedOut || g_interrupted
                || std::chrono::steady_clock::now() >= deadline)
                return result;
            // The station drops a client silent for two minutes; asking again
            // for the same frame is harmless and shows that we are still here.
            if (m_awaitingImage && std::chrono::steady_clock::now() - lastAsked >= kStillHereInterval) {
                // Reached only when the time-out is longer than kStillHereInterval: at the default
                // 15 seconds the deadline ends the wait first, at 60 seconds the frame is asked
                // for again after 30.
                if (!m_client.send(command::kNextImage, m_options.camera))
                    return StreamClient::ReadResult::Closed;
                lastAsked = std::chrono::steady_clock::now();
            }
        }
    }

    // The station speaks first. A failure at this point means it is full and carries its client
    // limit in Value1; anything else is taken as the welcome.
    int awaitWelcome()
    {
        StreamClient::Received message;
        if (receive(message) != StreamClient::ReadResult::Ok) {
            std::cerr << "vistrel-client: no answer from the station\n";
            return kExitConnectionLost;
        }
        if (message.header.Command == command::kFailed) {
            std::cerr << "vistrel-client: the station serves at most " << message.header.Value1 << " clients\n";
            return kExitServerFull;
        }
        return kExitOk;
    }

    // The same failure command that meant a full station in awaitWelcome means a missing account
    // here, so its meaning depends on the step in which it arrives.
    int logIn(const std::string& password)
    {
        if (!m_client.login(m_options.user, password))
            return kExitConnectionLost;
        // Each pass calls receive anew, so a skipped message starts the time-out over.
        for (;;) {
            StreamClient::Received reply;
            if (receive(reply) != StreamClient::ReadResult::Ok)
                return kExitConnectionLost;
            switch (reply.header.Command) {
            case command::kLoginAccepted:
                return kExitOk;
            case command::kLoginRefused:
                std::cerr << "vistrel-client: login refused\n";
                return kExitLoginRefused;
            case command::kFailed:
                std::cerr << "vistrel-client: the station has no account to log in to\n";
                return kExitNoAccount;
            default:
                break; // a welcome for another connection from this address
            }
        }
    }

    // Silent covers a wait that ran out as well as an interrupt, and is the one answer for which
    // awaitCamera asks again.
    enum class CameraAnswer { Compressing, Missing, Silent, ConnectionLost };

    // The station answers a format request for a camera it lacks with a
    // failure and one for a stopped camera with silence.
    CameraAnswer askCamera(std::chrono::milliseconds wait)
    {
        if (!m_client.send(command::kFormatRequest, m_options.camera))
            return CameraAnswer::ConnectionLost;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            // Worked out afresh on each pass, so unrelated messages cannot stretch the wait. Less
            // than a whole millisecond is cut to 0 and ends it.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || g_interrupted)
                return CameraAnswer::Silent;
            StreamClient::Received reply;
            // Reads from the client directly, not through the slicing receive, so an interrupt may
            // be noticed only when this wait is over. Callers keep it at 500 or 2000 ms at most.
            switch (m_client.receive(reply, left)) {
            case StreamClient::ReadResult::Closed:
                return CameraAnswer::ConnectionLost;
            case StreamClient::ReadResult::TimedOut:
                return CameraAnswer::Silent;
            case StreamClient::ReadResult::Ok:
                break;
            }
            if (reply.header.Command == command::kFailed)
                return CameraAnswer::Missing;
            // A format reply for another camera is passed over and the wait goes on.
            if (reply.header.Command == command::kFormatReply && reply.header.Camera == m_options.camera)
                return CameraAnswer::Compressing;
        }
    }

    // Turns an answer into an exit code, with a line on stderr for all but Compressing.
    int reportCamera(CameraAnswer answer)
    {
        switch (answer) {
        case CameraAnswer::Compressing:
            return kExitOk;
        case CameraAnswer::Missing:
            std::cerr << "vistrel-client: no such camera\n";
            return kExitNoSuchCamera;
        case CameraAnswer::Silent:
            std::cerr << "vistrel-client: camera not running\n";
            return kExitCameraNotRunning;
        case CameraAnswer::ConnectionLost:
            std::cerr << "vistrel-client: connection lost\n";
            return kExitConnectionLost;
        }
        return kExitConnectionLost;
    }

    // A camera that is still starting gets the whole time-out to begin.
    int awaitCamera()
    {
        // Asks at least once, then again after each silent slice. The default 15000 ms leaves room
        // for about 30 requests of 500 ms.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.timeoutMs);
        const auto slice = std::chrono::milliseconds(std::min(m_options.timeoutMs, 500));
        for (;;) {
            const CameraAnswer answer = askCamera(slice);
            if (answer != CameraAnswer::Silent || g_interrupted || std::chrono::steady_clock::now() >= deadline)
                return reportCamera(answer);
        }
    }

    int receiveFrames()
    {
        while (!g_interrupted && (m_options.frames == 0 || m_received < m_options.frames)) {
            // One request brings one frame, and the next is sent only after the last was kept, so
            // the client sets the pace.
            if (!m_client.send(command::kNextImage, m_options.camera))
                return kExitConnectionLost;
            StreamClient::Received image;
            for (;;) {
                // Set only around this wait. In awaitWelcome and logIn the flag stays false, so
                // receive sends no image requests before the login is done.
                m_awaitingImage = true;
                const auto result = receive(image);
                m_awaitingImage = false;
                // An interrupt is the normal way to end an open-ended recording and counts as
                // success.
                if (result == StreamClient::ReadResult::TimedOut && g_interrupted)
                    return kExitOk;
                if (result == StreamClient::ReadResult::TimedOut) {
                    // No image came within the whole time-out. A format request now tells a
                    // stopped or missing camera from one that answers but delivers no frames, and
                    // each case gets its own exit code.
                    const auto answer = askCamera(std::chrono::milliseconds(std::min(m_options.timeoutMs, 2000)));
                    if (answer != CameraAnswer::Compressing)
                        return reportCamera(answer);
                    std::cerr << "vistrel-client: no frames from the station\n";
                    return kExitConnectionLost;
                }
                if (result != StreamClient::ReadResult::Ok) {
                    std::cerr << "vistrel-client: connection lost\n";
                    return kExitConnectionLost;
                }
                // Other messages, or images of another camera, are dropped without a new request,
                // because the one already sent is still open.
                if (image.header.Command == command::kImage && image.header.Camera == m_options.camera)
                    break;
            }
            if (int code = keep(image); code != kExitOk)
                return code;
            // Counted only after keep succeeded, so a frame for which the film could not be
            // created is not in the total.
            ++m_received;
        }
        return kExitOk;
    }

    int keep(const StreamClient::Received& image)
    {
        if (m_options.output.empty())
            return kExitOk;
        const auto format = vistrel::BitmapInfoHeader::fromBytes(image.format.data());
        if (!m_film.Active()) {
            if (auto opened = m_film.Open(format, m_options.output, format.compression, m_options.fps);
                opened.isError()) {
                std::cerr << "vistrel-client: cannot create " << m_options.output << ": " << opened.error().describe()
                          << "\n";
                return kExitFilm;
            }
            std::cout << "camera " << m_options.camera << ": " << format.width << "x" << format.height << " "
                      << vistrel::IntToFourCC(format.compression) << "\n";
        }
        const auto kind = vistrel::avi::FrameKindOf(format.compression, image.payload.data(), image.payload.size());
        const bool keyFrame = vistrel::avi::IsIntraOnly(format.compression) || kind != vistrel::avi::FrameKind::Delta;
        m_film.WriteFrame(image.payload.size(), image.payload.data(), keyFrame);
        return kExitOk;
    }

    // A quarter of the two minutes after which the station drops a silent client, so one late
    // request does not cost the connection.
    static constexpr std::chrono::seconds kStillHereInterval { 30 };

    StreamClient& m_client;
    const Options& m_options;
    bool m_awaitingImage { false };
    // Stays inactive until keep opens it, and for the whole run when no output is given.
    vistrel::TAviWriter m_film;
    int m_received { 0 };
};

}

int main(int argc, char** argv)
{
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        PrintUsage(std::cerr);
        return kExitUsage;
    }
    if (options->help) {
        PrintUsage(std::cout);
        return kExitOk;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    const std::string password = ReadPassword();
    std::string error;
    StreamClient::Failure failure = StreamClient::Failure::None;
    StreamClient::TlsOptions tls;
    tls.fingerprint = options->fingerprint;
    const int port = options->portOrDefault();
    auto client = StreamClient::connectTo(options->host, port, &error, {}, options->tls ? &tls : nullptr, &failure);
    if (!client) {
        std::cerr << "vistrel-client: cannot connect to " << options->host << ":" << port << ": " << error << "\n";
        return failure == StreamClient::Failure::Certificate ? kExitCertificate : kExitConnect;
    }
    Session session(*client, *options);
    return session.run(password);
}
