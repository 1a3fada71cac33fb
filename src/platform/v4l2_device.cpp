#include "platform/v4l2_device.h"

#include "platform/v4l2_frames.h"
#include "platform/v4l2_helpers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <numeric>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vistrel {

namespace {

// This is only a request: the driver may grant another number, and startStreaming() goes by the
// number granted.
constexpr int kBufferCount = 4;
// Also bounds how long a silent device can delay the loop's next look at the stop request.
constexpr int kPollMs = 200;
// Silence this long is reported once as a stream error, then capture goes on.
constexpr auto kSilenceLimit = std::chrono::seconds(10);

// ioctl through libv4l2, retried when a signal interrupts it.
int Xioctl(int fd, unsigned long request, void* argument)
{
    int result;
    do {
        result = v4l2_ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

}

// The device node, opened through libv4l2 and closed through it.
class V4l2CaptureDevice::Handle {
public:
    explicit Handle(int fd)
        : m_fd(fd)
    {
    }
    // Must run after the capture thread has ended, since the loop polls and reads this descriptor.
    ~Handle()
    {
        if (m_fd >= 0)
            v4l2_close(m_fd);
    }
    // Not copyable, because two owners would close the same descriptor twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Owns one mapped driver buffer and unmaps it on destruction; MAP_FAILED marks an object that owns
// nothing.
struct V4l2CaptureDevice::Mapping {
    void* start { MAP_FAILED };
    size_t length { 0 };

    Mapping() = default;
    Mapping(void* s, size_t l)
        : start(s)
        , length(l)
    {
    }
    // Needed because the vector of mappings moves its elements when it grows. The source is left
    // at MAP_FAILED, so destroying it does not unmap memory the new element now owns.
    Mapping(Mapping&& other) noexcept
        : start(std::exchange(other.start, MAP_FAILED))
        , length(other.length)
    {
    }
    Mapping& operator=(Mapping&&) = delete;
    ~Mapping()
    {
        if (start != MAP_FAILED)
            v4l2_munmap(start, length);
    }
};

// On any failure device stays null and the descriptor is closed. O_NONBLOCK matters later: a
// dequeue or read with nothing ready returns EAGAIN instead of blocking the capture thread beyond
// its poll.
int V4l2CaptureDevice::open(const std::string& path, std::unique_ptr<V4l2CaptureDevice>& device)
{
    device.reset();
    // The node is checked before libv4l2 takes it over, which would refuse
    // a non-V4L2 node only after complaining on stderr.
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return CaptureCode::OpenFailed;
    v4l2_capability capability {};
    int queried = ::ioctl(fd, VIDIOC_QUERYCAP, &capability);
    // One physical device can have several nodes. capabilities covers them all, device_caps just
    // this one, so a webcam's metadata node is not taken for a capture node when the driver fills
    // in device_caps.
    uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    if (queried < 0 || !(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & (V4L2_CAP_STREAMING | V4L2_CAP_READWRITE))) {
        ::close(fd);
        return CaptureCode::NotCaptureDevice;
    }
    int wrapped = v4l2_fd_open(fd, 0);
    // libv4l2 has not taken the descriptor over here, so it is closed directly; from the next step
    // on, Handle closes it through v4l2_close.
    if (wrapped < 0) {
        ::close(fd);
        return CaptureCode::OpenFailed;
    }
    auto handle = std::make_unique<Handle>(wrapped);
    const char* card = reinterpret_cast<const char*>(capability.card);
    // The length is bounded by the field's size, so a name that fills it without a terminating
    // zero is not read past its end.
    device.reset(new V4l2CaptureDevice(path, std::move(handle), std::string(card, strnlen(card, sizeof capability.card)), caps));
    return CaptureCode::Ok;
}

V4l2CaptureDevice::V4l2CaptureDevice(std::string path, std::unique_ptr<Handle> handle, std::string card, uint32_t caps)
    : m_path(std::move(path))
    , m_handle(std::move(handle))
    , m_card(std::move(card))
    , m_caps(caps)
{
}

// Stops the thread before the members it uses are destroyed.
V4l2CaptureDevice::~V4l2CaptureDevice() { stop(); }

// Lists one entry per native pixel format and size. An entry's position in out is the index
// setFormat() expects, so the order here must stay the same from call to call.
int V4l2CaptureDevice::formats(std::vector<CaptureFormat>& out)
{
    out.clear();
    int fd = m_handle->fd();
    for (uint32_t index = 0;; ++index) {
        v4l2_fmtdesc description {};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(fd, VIDIOC_ENUM_FMT, &description) < 0)
            break;
        // The converter's own offers are not the device's formats.
        if (description.flags & V4L2_FMT_FLAG_EMULATED)
            continue;
        uint32_t pixelFormat = description.pixelformat;
        std::vector<std::pair<int, int>> sizes;
        v4l2_frmsizeenum frameSize {};
        frameSize.pixel_format = pixelFormat;
        for (frameSize.index = 0; Xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &frameSize) == 0; ++frameSize.index) {
            if (frameSize.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                sizes.emplace_back(static_cast<int>(frameSize.discrete.width), static_cast<int>(frameSize.discrete.height));
                continue;
            }
            // Stepwise and continuous ranges are described by a single answer at index 0, so the
            // range is expanded into separate sizes and the enumeration ends.
            const auto& range = frameSize.stepwise;
            sizes = SizesInRange(static_cast<int>(range.min_width), static_cast<int>(range.max_width),
                static_cast<int>(range.step_width), static_cast<int>(range.min_height), static_cast<int>(range.max_height),
                static_cast<int>(range.step_height));
            break;
        }
        if (sizes.empty()) {
            // Drivers without frame-size enumeration: the size they are at.
            v4l2_format current {};
            current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (Xioctl(fd, VIDIOC_G_FMT, &current) == 0)
                sizes.emplace_back(static_cast<int>(current.fmt.pix.width), static_cast<int>(current.fmt.pix.height));
        }
        for (const auto& size : sizes) {
            out.push_back(CaptureFormat { CompressionOfPixelFormat(pixelFormat), size.first, size.second,
                BitCountOfPixelFormat(pixelFormat) });
        }
    }
    return out.empty() ? CaptureCode::NoFormats : CaptureCode::Ok;
}

int V4l2CaptureDevice::setFormat(int index, int64_t averageTimePerFrame)
{
    if (m_capturing)
        return CaptureCode::Busy;
    std::vector<CaptureFormat> list;
    int result = formats(list);
    if (result != CaptureCode::Ok)
        return result;
    if (index < 0 || index >= static_cast<int>(list.size()))
        return CaptureCode::FormatUnavailable;
    if (averageTimePerFrame < 0)
        return CaptureCode::FormatRefused;

    const CaptureFormat& chosen = list[static_cast<size_t>(index)];
    const uint32_t nativeFormat = chosen.compression == 0 ? V4L2_PIX_FMT_BGR24 : chosen.compression;
    const bool takeCompressed = m_packetsWanted && !CompressedFourCC(nativeFormat).empty();
    // YUV and MJPEG are taken as they come and made planes or BGR here;
    // libv4l2 converts the rest to BGR24.
    const bool takeNative = takeCompressed || TakesNativeFrames(nativeFormat, chosen.width, chosen.height);
    const uint32_t wantedFormat = takeNative ? nativeFormat : V4L2_PIX_FMT_BGR24;
    m_compressed.reset();
    m_frames.reset();
    m_sourceCodec.clear();
    m_frameRate = 0.0;

    int fd = m_handle->fd();
    v4l2_format format {};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<uint32_t>(chosen.width);
    format.fmt.pix.height = static_cast<uint32_t>(chosen.height);
    format.fmt.pix.pixelformat = wantedFormat;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (Xioctl(fd, VIDIOC_S_FMT, &format) < 0 || format.fmt.pix.pixelformat != wantedFormat)
        return CaptureCode::FormatRefused;
    m_width = static_cast<int>(format.fmt.pix.width);
    m_height = static_cast<int>(format.fmt.pix.height);
    // Room for a BGR24 frame at least, whatever a compressed format states.
    const uint32_t bgrBytes = static_cast<uint32_t>(m_width) * 3 * static_cast<uint32_t>(m_height);
    m_imageBytes = std::max(
        { format.fmt.pix.sizeimage, format.fmt.pix.bytesperline * static_cast<uint32_t>(m_height), bgrBytes });
    if (takeCompressed) {
        m_compressed = CompressedFrames::create(wantedFormat, m_width, m_height);
        if (!m_compressed)
            return CaptureCode::FormatRefused;
        m_sourceCodec = m_compressed->fourCC();
    } else {
        m_frames = V4l2Frames::create(V4l2Layout { wantedFormat, m_width, m_height, format.fmt.pix.bytesperline }, fd);
        if (!m_frames)
            return CaptureCode::FormatRefused;
        m_sourceCodec = CompressionText(chosen.compression);
    }
    return setRate(averageTimePerFrame);
}

// Asks for the rate; a fixed-rate device keeps its own. The rate the
// device then states is kept for the films.
int V4l2CaptureDevice::setRate(int64_t averageTimePerFrame)
{
    int fd = m_handle->fd();
    v4l2_streamparm parameters {};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(fd, VIDIOC_G_PARM, &parameters) < 0)
        return CaptureCode::Ok;
    const bool adjustable = (parameters.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) != 0;
    if (averageTimePerFrame != 0 && adjustable) {
        // Reduces the fraction to lowest terms: 400000 has the divisor 400000, giving 1/25 s and a
        // rate of 25.0, while 333333 shares no divisor and becomes 333333/10000000.
        int64_t divisor = std::gcd(averageTimePerFrame, int64_t { 10'000'000 });
        parameters.parm.capture.timeperframe.numerator = static_cast<uint32_t>(averageTimePerFrame / divisor);
        parameters.parm.capture.timeperframe.denominator = static_cast<uint32_t>(10'000'000 / divisor);
        if (Xioctl(fd, VIDIOC_S_PARM, &parameters) < 0)
            return CaptureCode::FormatRefused;
    }
    // After a successful VIDIOC_S_PARM the structure holds what the driver settled on, so this is
    // the actual period and not the requested one. A zero in either part means it is unknown.
    const v4l2_fract& period = parameters.parm.capture.timeperframe;
    if (period.numerator > 0 && period.denominator > 0)
        m_frameRate = static_cast<double>(period.denominator) / period.numerator;
    return CaptureCode::Ok;
}

// Describes the bitmaps handed to the sink, at the size the driver granted; both dimensions come
// from the last setFormat().
CaptureFormat V4l2CaptureDevice::sampleFormat() const { return CaptureFormat { 0, m_width, m_height, 24 }; }

// Returns an empty crossbar unless at least one input is composite, S-Video or a tuner, so a plain
// webcam offers no routing. Once one qualifies, the other inputs are listed too, which keeps list
// positions equal to V4L2 input numbers.
Crossbar V4l2CaptureDevice::crossbar()
{
    Crossbar crossbar;
    bool selectable = false;
    for (uint32_t index = 0;; ++index) {
        v4l2_input input {};
        input.index = index;
        if (Xioctl(m_handle->fd(), VIDIOC_ENUMINPUT, &input) < 0)
            break;
        const char* text = reinterpret_cast<const char*>(input.name);
        std::string name(text, strnlen(text, sizeof input.name));
        PhysicalConnector type = ClassifyVideoInput(name, input.type);
        selectable = selectable || type == PhysicalConnector::Composite || type == PhysicalConnector::SVideo
            || type == PhysicalConnector::Tuner;
        crossbar.inputs.push_back(type);
        crossbar.inputNames.push_back(std::move(name));
    }
    if (!selectable)
        return {};
    // One decoder behind all the inputs, as V4L2 models a capture card.
    crossbar.outputs.push_back(PhysicalConnector::VideoDecoder);
    return crossbar;
}

// The output serves only for the check, as there is a single decoder. The input needs no
// translation, because crossbar() lists inputs in the driver's numbering.
int V4l2CaptureDevice::route(int output, int input)
{
    Crossbar pins = crossbar();
    if (pins.inputs.empty())
        return CaptureCode::NoCrossbar;
    if (!pins.canRoute(output, input))
        return CaptureCode::CannotRoute;
    int index = input;
    if (Xioctl(m_handle->fd(), VIDIOC_S_INPUT, &index) < 0)
        return CaptureCode::Failed;
    return CaptureCode::Ok;
}

int V4l2CaptureDevice::start(FrameSink* sink)
{
    if (!sink)
        return CaptureCode::Failed;
    if (m_capturing)
        return CaptureCode::Busy;
    m_thread.stop(); // joins a thread that ended on an error
    if (m_width <= 0) {
        int result = setFormat(0, 0);
        if (result != CaptureCode::Ok)
            return result;
    }
    int result = startStreaming();
    if (result != CaptureCode::Ok)
        return result;
    m_sink = sink;
    m_started = std::chrono::steady_clock::now();
    m_capturing = true;
    if (!m_thread.start([this] { captureLoop(); })) {
        stopStreaming();
        m_capturing = false;
        m_sink = nullptr;
        return CaptureCode::Failed;
    }
    return CaptureCode::Ok;
}

// Maps and queues every granted buffer before turning the stream on, so the driver has somewhere
// to put the first frames.
int V4l2CaptureDevice::startStreaming()
{
    int fd = m_handle->fd();
    m_mappings.clear();
    // Without streaming support, frames are read into one buffer of the image size, and m_mappings
    // stays empty to tell readFrame() so.
    if (!(m_caps & V4L2_CAP_STREAMING)) {
        m_readBuffer.assign(m_imageBytes, 0);
        return CaptureCode::Ok;
    }
    v4l2_requestbuffers request {};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(fd, VIDIOC_REQBUFS, &request) < 0 || request.count == 0)
        return CaptureCode::StreamFailed;
    for (uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (Xioctl(fd, VIDIOC_QUERYBUF, &buffer) < 0) {
            stopStreaming();
            return CaptureCode::StreamFailed;
        }
        void* start = v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
        if (start == MAP_FAILED) {
            stopStreaming();
            return CaptureCode::StreamFailed;
        }
        // Recorded before it is queued, so that stopStreaming() also unmaps this buffer if
        // queueing fails.
        m_mappings.emplace_back(start, buffer.length);
        if (Xioctl(fd, VIDIOC_QBUF, &buffer) < 0) {
            stopStreaming();
            return CaptureCode::StreamFailed;
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(fd, VIDIOC_STREAMON, &type) < 0) {
        stopStreaming();
        return CaptureCode::StreamFailed;
    }
    return CaptureCode::Ok;
}

// The order matters: the stream is turned off so that the driver stops filling the buffers, they
// are unmapped, and only then freed. Does nothing in read mode.
void V4l2CaptureDevice::stopStreaming()
{
    if (m_mappings.empty())
        return;
    int fd = m_handle->fd();
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    Xioctl(fd, VIDIOC_STREAMOFF, &type);
    m_mappings.clear();
    // The count is left at 0, which tells the driver to free its buffers; while they exist it may
    // refuse a new format as busy.
    v4l2_requestbuffers release {};
    release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    release.memory = V4L2_MEMORY_MMAP;
    Xioctl(fd, VIDIOC_REQBUFS, &release);
}

// May be called from the capture thread itself, for example by a sink during a delivery. The loop
// is then still running, so m_sink is left alone; the loop ends at its next check and cleans up.
// Clearing the pause lets the next start() begin delivering at once.
void V4l2CaptureDevice::stop()
{
    m_thread.stop();
    if (!m_thread.isOwnThread())
        m_sink = nullptr;
    m_paused = false;
}

void V4l2CaptureDevice::captureLoop()
{
    FrameSink* sink = m_sink.load();
    auto lastFrame = std::chrono::steady_clock::now();
    bool silenceReported = false;
    while (!m_thread.stopRequested()) {
        pollfd descriptor { m_handle->fd(), POLLIN, 0 };
        int ready = ::poll(&descriptor, 1, kPollMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // An error state on the node ends capture; when poll() itself succeeded there is no errno
        // to report, so EIO is given.
        if (ready < 0 || (descriptor.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            sink->deliverEvent(GraphEvent::ErrorAbort, ready < 0 ? errno : EIO, 0);
            break;
        }
        if (ready == 0) {
            auto silent = std::chrono::steady_clock::now() - lastFrame;
            // Checked at each poll timeout, so the report comes at the first one after 10 s
            // without data and carries the silent time in whole seconds. The flag prevents repeats
            // until data arrives again.
            if (silent >= kSilenceLimit && !silenceReported) {
                silenceReported = true;
                sink->deliverEvent(GraphEvent::StreamErrorStillPlaying, ETIMEDOUT,
                    static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(silent).count()));
            }
            continue;
        }
        if (!readFrame(sink))
            break;
        lastFrame = std::chrono::steady_clock::now();
        silenceReported = false;
    }
    // Buffers are released before the flag is cleared, so a start() or setFormat() that no longer
    // sees Busy finds the device free.
    stopStreaming();
    m_capturing = false;
}

// False when capture cannot go on (the device is gone).
bool V4l2CaptureDevice::readFrame(FrameSink* sink)
{
    int fd = m_handle->fd();
    if (m_mappings.empty()) {
        ssize_t bytes = v4l2_read(fd, m_readBuffer.data(), m_readBuffer.size());
        if (bytes < 0) {
            // poll() can wake with nothing to read. EINTR is handled here because v4l2_read does
            // not go through Xioctl(), which retries it.
            if (errno == EAGAIN || errno == EINTR)
                return true;
            sink->deliverEvent(errno == ENODEV ? GraphEvent::ErrorAbort : GraphEvent::ErrorStillPlaying, errno, 0);
            return errno != ENODEV;
        }
        deliverRaw(sink, m_readBuffer.data(), static_cast<size_t>(bytes), 0);
        return true;
    }
    v4l2_buffer buffer {};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(fd, VIDIOC_DQBUF, &buffer) < 0) {
        if (errno == EAGAIN)
            return true;
        sink->deliverEvent(errno == ENODEV ? GraphEvent::ErrorAbort : GraphEvent::ErrorStillPlaying, errno, 0);
        return errno != ENODEV;
    }
    // A buffer the driver marks as damaged is not delivered, yet it is still queued again below.
    if (buffer.index < m_mappings.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR))
        deliverRaw(sink, static_cast<const uint8_t*>(m_mappings[buffer.index].start), buffer.bytesused, buffer.flags);
    // Given back only after delivery, since the driver may overwrite the memory from here on. A
    // buffer that cannot be queued again is lost to the stream, so capture ends.
    if (Xioctl(fd, VIDIOC_QBUF, &buffer) < 0) {
        sink->deliverEvent(GraphEvent::ErrorAbort, errno, 0);
        return false;
    }
    return true;
}

void V4l2CaptureDevice::deliverRaw(FrameSink* sink, const uint8_t* data, size_t bytes, uint32_t flags)
{
    if (m_compressed) {
        if (m_paused) {
            m_compressed->skip();
            return;
        }
        const double sampleTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
        m_compressed->deliver(*sink, data, bytes, flags, sampleTime, true);
        return;
    }
    if (m_paused || !m_frames)
        return;
    // A short buffer or a JPEG that does not decode is a damaged frame:
    // skipped like the driver's own errors.
    const double sampleTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
    m_frames->deliver(*sink, data, bytes, sampleTime);
}

}
