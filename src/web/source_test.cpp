#include "web/source_test.h"

#include "base/bitmap.h"
#include "images/jpeg_writer.h"
#include "platform/capture.h"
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

std::string DeviceErrorInWords(int code)
{
    switch (code) {
    case CaptureCode::NoDevice:
        return "no such device: nothing is at that place of the devices list";
    case CaptureCode::OpenFailed:
        return "the device cannot be opened: unplugged, or the station may not use it";
    case CaptureCode::NotCaptureDevice:
        return "not a capture device";
    case CaptureCode::NoFormats:
        return "the device lists no formats";
    case CaptureCode::FormatUnavailable:
        return "no such format on this device";
    case CaptureCode::FormatRefused:
        return "the device refused the format";
    case CaptureCode::Busy:
        return "the device is busy: a camera or another program captures from it";
    case CaptureCode::StreamFailed:
        return "the device would not start capturing: another program may be using it";
    default:
        return std::string("the device cannot be started: ") + CaptureCodeText(code);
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
    int width { 0 };            // under lock; set before the source starts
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

    void run(Source source, std::chrono::steady_clock::time_point deadline)
    {
        SourceTestResult outcome = std::visit([&](auto& what) { return tryOnce(std::move(what), deadline); }, source);
        std::lock_guard guard(lock);
        result = std::move(outcome);
        finished = true;
        changed.notify_all();
    }

    // The first picture, or nullopt with the stream's failure when it gave
    // none by the deadline.
    std::optional<Bitmap> awaitPicture(std::chrono::steady_clock::time_point deadline, int32_t& failure)
    {
        std::unique_lock guard(lock);
        changed.wait_until(guard, deadline, [this] { return picture.has_value() || streamError != 0; });
        failure = streamError;
        return std::move(picture);
    }

    SourceTestResult tryOnce(DeviceSource source, std::chrono::steady_clock::time_point deadline)
    {
        SourceTestResult outcome;
        std::shared_ptr<CaptureDevice> device;
        std::vector<CaptureFormat> formats;
        int code = OpenVideoDevice(source.device, device);
        if (code == CaptureCode::Ok)
            code = device->formats(formats);
        if (code == CaptureCode::Ok && (source.format < 0 || source.format >= static_cast<int>(formats.size())))
            code = CaptureCode::FormatUnavailable;
        if (code == CaptureCode::Ok)
            code = device->setFormat(source.format, 0);
        if (code != CaptureCode::Ok) {
            outcome.error = DeviceErrorInWords(code);
            return outcome;
        }
        const CaptureFormat sample = device->sampleFormat();
        {
            std::lock_guard guard(lock);
            width = sample.width;
            height = sample.height;
        }
        if (code = device->start(this); code != CaptureCode::Ok) {
            outcome.error = DeviceErrorInWords(code);
            return outcome;
        }
        int32_t failure = 0;
        std::optional<Bitmap> first = awaitPicture(deadline, failure);
        device->stop();
        if (!first) {
            outcome.error = failure
                ? "the device broke off before its first picture (error " + std::to_string(failure) + ")"
                : "the device gave no picture within 10 s";
            return outcome;
        }
        const std::string codec = device->sourceCodec();
        return described(std::move(outcome), *first,
            codec.empty() ? CompressionText(formats[static_cast<size_t>(source.format)].compression) : codec);
    }

    SourceTestResult described(SourceTestResult outcome, const Bitmap& first, std::string codec)
    {
        outcome.width = first.width();
        outcome.height = first.height();
        outcome.codec = std::move(codec);
        if (EncodeJpeg(first, kPictureQuality, outcome.jpeg) != 0) {
            outcome.error = "the first picture cannot be shown";
            return outcome;
        }
        outcome.ok = true;
        return outcome;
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
        {
            std::lock_guard guard(lock);
            width = formats.front().width;
            height = formats.front().height;
        }
        if (device.setFormat(0, 0) != CaptureCode::Ok || device.start(this) != CaptureCode::Ok) {
            outcome.error = ErrorInWords(device.lastError(), false);
            return outcome;
        }
        int32_t streamFailure = 0;
        std::optional<Bitmap> first = awaitPicture(deadline, streamFailure);
        device.stop();
        if (!first) {
            outcome.error = streamFailure ? ErrorInWords(streamFailure, false) : ErrorInWords(StreamError::ReadFailed, true);
            return outcome;
        }
        return described(std::move(outcome), *first, device.sourceCodec());
    }
};

SourceTester::~SourceTester()
{
    std::lock_guard guard(m_lock);
    for (auto& [attempt, thread] : m_attempts)
        thread.join();
}

std::optional<SourceTestResult> SourceTester::test(StreamSource source) { return start(std::move(source)); }

std::optional<SourceTestResult> SourceTester::test(DeviceSource source) { return start(source); }

std::optional<SourceTestResult> SourceTester::start(Source source)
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
