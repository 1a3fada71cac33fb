#include "web/playback_route.h"

#include "images/jpeg_writer.h"
#include "images/scaling.h"
#include "web/guarded_server.h"
#include "web/recorded_playback.h"

#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace vistrel {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Waits are cut into slices so that a viewer gone or a stopping server is noticed quickly.
constexpr auto kWaitSlice = 100ms;
// A picture this late (a seek decoding its way from a key frame, a slow
// disk) moves the clock instead of hurrying the pictures after it.
constexpr auto kMostLate = 500ms;
constexpr int kSendBuffer = 256 * 1024;

// One viewer's stream: made by the request's thread, then touched only by the
// connection thread that writes the response (the content provider's calls).
struct Stream {
    std::unique_ptr<RecordedPlayback> playback;
    RecordedPlayback::Picture picture;
    bool pending { false };
    bool started { false };
    Clock::time_point began;
    Clock::duration idle { Clock::duration::zero() };
    LiveSize size;
    Bitmap scaled;
    std::vector<uint8_t> jpeg;
};

bool WritePicture(httplib::DataSink& sink, const RecordedPlayback::Picture& picture, const std::vector<uint8_t>& jpeg)
{
    const std::string header = std::string("--") + LiveFeed::kBoundary
        + "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size())
        + "\r\nX-Picture-Time: " + LocalInstantText(picture.time) + "\r\nX-Film: " + picture.film + "\r\n\r\n";
    return sink.write(header.data(), header.size())
        && sink.write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()) && sink.write("\r\n", 2);
}

// The largest size within bounds of the picture's proportions; never larger than the picture.
LiveSize FittedSize(const Bitmap& picture, LiveSize bounds)
{
    const double scale
        = std::min({ 1.0, double(bounds.width) / picture.width(), double(bounds.height) / picture.height() });
    return { std::max(2, static_cast<int>(picture.width() * scale) & ~1),
        std::max(2, static_cast<int>(picture.height() * scale) & ~1) };
}

Clock::duration Seconds(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}

PlaybackRoute::PlaybackRoute(const std::atomic<bool>& stopping, std::chrono::milliseconds stuckAfter)
    : m_stopping(stopping)
    , m_viewers(kMaxViewers, stuckAfter, kMaxViewersPerAddress)
{
}

void PlaybackRoute::serve(const std::string& filmsFolder, int camera, LiveSize size, const httplib::Request& request,
    httplib::Response& response)
{
    double at = 0;
    if (!ParseLocalInstant(request.get_param_value("at"), at)) {
        response.status = 400;
        return;
    }
    double speed = 1;
    if (request.has_param("speed")) {
        const std::string text = request.get_param_value("speed");
        char* end = nullptr;
        speed = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(speed >= kMinSpeed && speed <= kMaxSpeed)) {
            response.status = 400;
            return;
        }
    }
    auto slot = m_viewers.take(GuardedServer::cutOfCurrentConnection(), request.remote_addr);
    if (!slot) {
        response.status = 503;
        response.set_header("Retry-After", "2");
        return;
    }
    auto stream = std::make_shared<Stream>();
    stream->playback = RecordedPlayback::open(filmsFolder, camera, at, speed);
    if (!stream->playback) {
        response.status = 404;
        return;
    }
    stream->size = size;
    GuardedServer::limitSendBufferOfCurrentConnection(kSendBuffer);
    response.set_header("Cache-Control", "no-cache, no-store, max-age=0");
    // Chunked, so the end of the recordings ends the response and frees the connection.
    response.set_chunked_content_provider(std::string("multipart/x-mixed-replace; boundary=") + LiveFeed::kBoundary,
        [this, slot, stream](size_t, httplib::DataSink& sink) {
            for (;;) {
                // A viewer that went away frees its decoder now, not at the next write.
                if (m_stopping || GuardedServer::currentClientHasGone())
                    return false;
                if (!stream->pending) {
                    const auto result = stream->playback->next(stream->picture);
                    if (result == RecordedPlayback::Result::Picture) {
                        stream->pending = true;
                        stream->idle = Clock::duration::zero();
                    } else if (result == RecordedPlayback::Result::Waiting && stream->idle < kIdleLimit) {
                        std::this_thread::sleep_for(kWaitSlice);
                        stream->idle += kWaitSlice;
                        continue;
                    } else {
                        const std::string end = std::string("--") + LiveFeed::kBoundary + "--\r\n";
                        sink.write(end.data(), end.size());
                        sink.done();
                        return true;
                    }
                }
                const auto now = Clock::now();
                const auto showAt = Seconds(stream->picture.showAt);
                if (!stream->started || now > stream->began + showAt + kMostLate) {
                    stream->began = now - showAt;
                    stream->started = true;
                }
                const auto due = stream->began + showAt;
                if (now < due) {
                    std::this_thread::sleep_for(std::min<Clock::duration>(due - now, kWaitSlice));
                    continue;
                }
                stream->pending = false;
                const Bitmap& picture = stream->picture.bitmap;
                const LiveSize fitted = stream->size.width == 0 ? LiveSize { picture.width(), picture.height() }
                                                                : FittedSize(picture, stream->size);
                const bool own = fitted.width == picture.width() && fitted.height == picture.height();
                if (!own
                    && ScaleBitmap(picture, stream->scaled, fitted.width, Bitmap::Format::Bgr24, fitted.height) != 0)
                    return false;
                if (EncodeJpeg(own ? picture : stream->scaled, LiveFeed::kQuality, stream->jpeg) != 0)
                    return false;
                return slot->whileWriting([&] { return WritePicture(sink, stream->picture, stream->jpeg); });
            }
        });
}

}
