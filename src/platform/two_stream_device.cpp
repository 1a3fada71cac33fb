#include "platform/two_stream_device.h"

#include <algorithm>

namespace vistrel {

namespace {

// The main stream is kept, not looked at: its packets are never decoded.
StreamSource MainHalf(StreamSource source)
{
    source.packets = true;
    source.decode = false;
    source.picturesOnDemand = false;
    source.keepTrying = true;
    // The films take the packets when they come; more than three frames
    // waiting could outgrow what a camera's sender holds for a slow reader.
    source.batchFrames = 3;
    return source;
}

// The second stream is looked at: decoded, drawn only when asked for.
StreamSource DetectHalf(StreamSource source)
{
    source.packets = false;
    source.decode = true;
    source.picturesOnDemand = true;
    source.keepTrying = true;
    // Detection and the live view do not mind two frame periods' delay.
    source.batchFrames = 2;
    return source;
}

// A picture size for a second stream that did not answer: the main
// stream's aspect at no more than 640 pixels across.
void PictureSizeFrom(int mainWidth, int mainHeight, int& width, int& height)
{
    width = mainWidth;
    height = mainHeight;
    while (width > 640) {
        width /= 2;
        height /= 2;
    }
    width = std::max(2, width & ~1);
    height = std::max(2, height & ~1);
}

}

TwoStreamCaptureDevice::TwoStreamCaptureDevice(StreamSource main, StreamSource detect)
    : m_mainSource(std::move(main))
    , m_detectSource(std::move(detect))
    , m_main(std::make_unique<StreamCaptureDevice>(MainHalf(m_mainSource)))
    , m_detect(std::make_unique<StreamCaptureDevice>(DetectHalf(m_detectSource)))
{
}

TwoStreamCaptureDevice::~TwoStreamCaptureDevice()
{
    cancelProbe();
    stop();
}

int TwoStreamCaptureDevice::formats(std::vector<CaptureFormat>& out)
{
    out.clear();
    std::vector<CaptureFormat> found;
    if (!m_mainKnown) {
        const int main = m_main->formats(found);
        if (main == CaptureCode::Ok)
            m_mainKnown = true;
        else if (main != CaptureCode::Pending)
            return main;
    }
    if (!m_detectSettled) {
        const int detect = m_detect->formats(found);
        if (detect != CaptureCode::Pending) {
            m_detectSettled = true;
            m_detectAnswered = detect == CaptureCode::Ok;
            if (m_detectAnswered) {
                m_width = found.front().width;
                m_height = found.front().height;
            }
        }
    }
    if (!m_mainKnown || !m_detectSettled)
        return CaptureCode::Pending;
    if (m_width <= 0 || m_height <= 0) {
        const CaptureFormat main = m_main->sampleFormat();
        PictureSizeFrom(main.width, main.height, m_width, m_height);
        m_detect->setPictureSize(m_width, m_height);
    }
    out.push_back(sampleFormat());
    return CaptureCode::Ok;
}

int TwoStreamCaptureDevice::setFormat(int index, int64_t)
{
    if (index != 0)
        return CaptureCode::FormatUnavailable;
    return m_width > 0 ? CaptureCode::Ok : CaptureCode::NoFormats;
}

CaptureFormat TwoStreamCaptureDevice::sampleFormat() const { return CaptureFormat { 0, m_width, m_height, 24 }; }

CaptureFormat TwoStreamCaptureDevice::mainFormat() const
{
    return m_mainKnown ? m_main->sampleFormat() : CaptureFormat { 0, 0, 0, 24 };
}

void TwoStreamCaptureDevice::setProbeFinished(std::function<void()> finished)
{
    m_main->setProbeFinished(finished);
    m_detect->setProbeFinished(std::move(finished));
}

bool TwoStreamCaptureDevice::isProbing() const { return m_main->isProbing() || m_detect->isProbing(); }

void TwoStreamCaptureDevice::cancelProbe()
{
    m_main->cancelProbe();
    m_detect->cancelProbe();
    // A second stream whose probe was cut short is asked again next time.
    if (m_width <= 0)
        m_detectSettled = false;
}

int TwoStreamCaptureDevice::start(FrameSink* sink)
{
    if (!sink)
        return CaptureCode::Failed;
    if (m_width <= 0 || !m_mainKnown)
        return CaptureCode::NoFormats;
    m_sink.store(sink);
    if (const int started = m_main->start(&m_mainHalf); started != CaptureCode::Ok) {
        m_sink.store(nullptr);
        return started;
    }
    if (const int started = m_detect->start(&m_detectHalf); started != CaptureCode::Ok) {
        m_main->stop();
        m_sink.store(nullptr);
        return started;
    }
    return CaptureCode::Ok;
}

void TwoStreamCaptureDevice::setPaused(bool paused)
{
    m_main->setPaused(paused);
    m_detect->setPaused(paused);
}

void TwoStreamCaptureDevice::stop()
{
    m_main->stop();
    m_detect->stop();
    m_sink.store(nullptr);
}

void TwoStreamCaptureDevice::Half::deliverFrameBitmap(double sampleTime, Bitmap& frame)
{
    if (m_which != CameraStream::Detect)
        return;
    std::lock_guard guard(m_owner.m_deliveryLock);
    if (FrameSink* sink = m_owner.m_sink.load())
        sink->deliverPicture(sampleTime, frame);
}

void TwoStreamCaptureDevice::Half::deliverEvent(GraphEvent event, int32_t code, int32_t param)
{
    std::lock_guard guard(m_owner.m_deliveryLock);
    FrameSink* sink = m_owner.m_sink.load();
    if (!sink)
        return;
    const bool ofOneStream = event == GraphEvent::StreamLost || event == GraphEvent::StreamBack;
    sink->deliverEvent(event, code, ofOneStream ? m_which : param);
}

void TwoStreamCaptureDevice::Half::deliverPacket(const EncodedPacket& packet)
{
    if (m_which != CameraStream::Main)
        return;
    std::lock_guard guard(m_owner.m_deliveryLock);
    if (FrameSink* sink = m_owner.m_sink.load())
        sink->deliverPacket(packet);
}

bool TwoStreamCaptureDevice::Half::wantsPicture()
{
    if (m_which != CameraStream::Detect)
        return false;
    std::lock_guard guard(m_owner.m_deliveryLock);
    FrameSink* sink = m_owner.m_sink.load();
    return sink && sink->wantsPicture();
}

void TwoStreamCaptureDevice::Half::deliverFrameWithoutPicture(double sampleTime)
{
    // The second stream's frames nobody looks at are no frames of the camera.
    if (m_which != CameraStream::Main)
        return;
    std::lock_guard guard(m_owner.m_deliveryLock);
    if (FrameSink* sink = m_owner.m_sink.load())
        sink->deliverFrameWithoutPicture(sampleTime);
}

}
