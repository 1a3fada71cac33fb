#include "web/source_test.h"

#include "base/bitmap.h"
#include "images/jpeg_writer.h"
#include "platform/capture_device.h"

#include <condition_variable>
#include <cstring>

namespace vistrel {

namespace {

constexpr int kPictureQuality = 85;
// The connection's own waits end before the overall limit, so that the
// answer names what failed rather than only that time ran out.
constexpr auto kNetworkWait = std::chrono::seconds(8);

std::string ErrorInWords(int32_t code, bool ranOut)
{
    switch (code) {
    case StreamError::Unauthorized:
        return "wrong user name or password: the camera refused them";
    case StreamError::ConnectFailed:
        return ranOut ? "no answer within 10 s: the address does not answer as a camera"
                      : "unreachable or not a stream: nothing at that address gives video";
    case StreamError::ReadFailed:
        return "the stream broke off before its first picture";
    case StreamError::DecodeFailed:
        return "not a stream this station can decode";
    default:
        return "the source cannot be opened";
    }
}

}

// Shared by the caller and the try's thread, so either may end first.
struct SourceTester::Attempt final : FrameSink {
    std::mutex lock;
    std::condition_variable changed;
    bool probed { false };      // under lock
    bool finished { false };    // under lock
    int32_t streamError { 0 };  // under lock, from the capture thread
    std::optional<Bitmap> picture; // under lock, the first frame
    SourceTestResult result;    // under lock once finished
    int width { 0 };            // written before start, read by the capture thread
    int height { 0 };

    void deliverFrame(double, const uint8_t* bgr, size_t length) override
    {
        std::lock_guard guard(lock);
        if (picture || width <= 0 || height <= 0)
            return;
        Bitmap frame(width, height);
        std::memcpy(frame.data(), bgr, std::min(length, frame.imageSize()));
        picture = std::move(frame);
        changed.notify_all();
    }
    void deliverEvent(GraphEvent event, int32_t code, int32_t) override
    {
        if (event != GraphEvent::ErrorAbort)
            return;
        std::lock_guard guard(lock);
        streamError = code ? code : StreamError::ReadFailed;
        changed.notify_all();
    }

    void run(StreamSource source, std::chrono::steady_clock::time_point deadline)
    {
        SourceTestResult outcome = tryOnce(std::move(source), deadline);
        std::lock_guard guard(lock);
        result = std::move(outcome);
        finished = true;
        changed.notify_all();
    }

    SourceTestResult tryOnce(StreamSource source, std::chrono::steady_clock::time_point deadline)
    {
        SourceTestResult outcome;
        source.networkWait = kNetworkWait;
        StreamCaptureDevice device(std::move(source));
        device.setProbeFinished([this] {
            std::lock_guard guard(lock);
            probed = true;
            changed.notify_all();
        });
        const auto started = std::chrono::steady_clock::now();
        std::vector<CaptureFormat> formats;
        int code = device.formats(formats);
        if (code == CaptureCode::Pending) {
            std::unique_lock guard(lock);
            const bool answered = changed.wait_until(guard, deadline, [this] { return probed; });
            guard.unlock();
            if (!answered) {
                device.cancelProbe();
                outcome.error = ErrorInWords(StreamError::ConnectFailed, true);
                return outcome;
            }
            code = device.formats(formats);
        }
        if (code != CaptureCode::Ok || formats.empty()) {
            // A listener that never answers fails only when the wait ends.
            const bool ranOut = std::chrono::steady_clock::now() - started >= kNetworkWait - std::chrono::seconds(1);
            outcome.error = ErrorInWords(device.lastError(), ranOut);
            return outcome;
        }
        width = formats.front().width;
        height = formats.front().height;
        if (device.setFormat(0, 0) != CaptureCode::Ok || device.start(this) != CaptureCode::Ok) {
            outcome.error = ErrorInWords(device.lastError(), false);
            return outcome;
        }
        std::optional<Bitmap> first;
        int32_t streamFailure = 0;
        {
            std::unique_lock guard(lock);
            changed.wait_until(guard, deadline, [this] { return picture.has_value() || streamError != 0; });
            first = std::move(picture);
            streamFailure = streamError;
        }
        device.stop();
        if (!first) {
            outcome.error = streamFailure ? ErrorInWords(streamFailure, false) : ErrorInWords(StreamError::ReadFailed, true);
            return outcome;
        }
        outcome.width = width;
        outcome.height = height;
        outcome.codec = device.sourceCodec();
        if (EncodeJpeg(*first, kPictureQuality, outcome.jpeg) != 0) {
            outcome.error = "the first picture cannot be shown";
            return outcome;
        }
        outcome.ok = true;
        return outcome;
    }
};

SourceTester::~SourceTester()
{
    std::lock_guard guard(m_lock);
    for (auto& [attempt, thread] : m_attempts)
        thread.join();
}

std::optional<SourceTestResult> SourceTester::test(StreamSource source)
{
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    auto attempt = std::make_shared<Attempt>();
    {
        std::lock_guard guard(m_lock);
        // Tries that ended are joined here, so none is left behind.
        std::erase_if(m_attempts, [](auto& entry) {
            bool done = false;
            {
                std::lock_guard attemptGuard(entry.first->lock);
                done = entry.first->finished;
            }
            if (done)
                entry.second.join();
            return done;
        });
        if (m_attempts.size() >= kMaxRunning)
            return std::nullopt;
        m_attempts.emplace_back(attempt, std::thread([attempt, source = std::move(source), deadline]() mutable {
            attempt->run(std::move(source), deadline);
        }));
    }
    std::unique_lock guard(attempt->lock);
    // The try keeps its own deadline; a little more here lets it say why.
    if (!attempt->changed.wait_until(guard, deadline + std::chrono::milliseconds(500), [&] { return attempt->finished; })) {
        SourceTestResult late;
        late.error = ErrorInWords(StreamError::ConnectFailed, true);
        return late;
    }
    return attempt->result;
}

}
