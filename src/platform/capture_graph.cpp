#include "platform/capture.h"

#include "base/log.h"

#include "platform/archive_playback.h"

namespace vistrel {

CaptureGraph::~CaptureGraph() { stopSource(); }

int CaptureGraph::activate()
{
    // Starts nothing: run and pause test this flag before they look at the source.
    m_active = true;
    return CaptureCode::Ok;
}

void CaptureGraph::deactivate()
{
    stopSource();
    m_active = false;
}

void CaptureGraph::clear()
{
    stopSource();
    m_source.reset();
}

int CaptureGraph::bindDevice(int deviceIndex)
{
    std::shared_ptr<CaptureDevice> device;
    int result = OpenVideoDevice(deviceIndex, device);
    if (result != CaptureCode::Ok)
        return result;
    return bindDevice(std::move(device));
}

// A null device is turned down before anything is touched, so the graph keeps the source it had.
// Otherwise the old source is stopped before its reference is dropped, because other holders may
// keep it alive and it would go on calling this graph.
int CaptureGraph::bindDevice(std::shared_ptr<CaptureDevice> device)
{
    if (!device)
        return CaptureCode::NoDevice;
    stopSource();
    m_source = std::move(device);
    return CaptureCode::Ok;
}

std::string CaptureGraph::sourceName() const { return m_source ? m_source->name() : std::string(); }

int CaptureGraph::formats(std::vector<CaptureFormat>& out) const
{
    out.clear();
    if (!m_source)
        return CaptureCode::NoDevice;
    return m_source->formats(out);
}

int CaptureGraph::setFormat(int index, int64_t averageTimePerFrame)
{
    if (!m_source)
        return CaptureCode::NoDevice;
    if (state() != GraphState::Stopped)
        return CaptureCode::Busy;
    return m_source->setFormat(index, averageTimePerFrame);
}

CaptureFormat CaptureGraph::sampleFormat() const { return m_source ? m_source->sampleFormat() : CaptureFormat {}; }

Crossbar CaptureGraph::crossbar() const { return m_source ? m_source->crossbar() : Crossbar {}; }

int CaptureGraph::route(int output, int input)
{
    if (!m_source)
        return CaptureCode::NoDevice;
    return m_source->route(output, input);
}

int CaptureGraph::renderStreams() { return m_source ? CaptureCode::Ok : CaptureCode::NoDevice; }

// The film is opened before the present source is stopped, so a file that fails to open leaves the
// graph as it was.
int CaptureGraph::renderFile(const std::string& path)
{
    std::unique_ptr<ArchivePlayback> film;
    int result = ArchivePlayback::open(path, film);
    if (result != CaptureCode::Ok)
        return result;
    stopSource();
    m_source = std::move(film);
    return CaptureCode::Ok;
}

int CaptureGraph::run()
{
    if (!m_active)
        return CaptureCode::NotActive;
    if (!m_source)
        return CaptureCode::NoDevice;
    switch (state()) {
    case GraphState::Running:
        return CaptureCode::Ok;
    case GraphState::Paused:
        m_source->setPaused(false);
        m_state = GraphState::Running;
        return CaptureCode::Ok;
    case GraphState::Stopped:
        break;
    }
    // Taken before the start, because the first frame may arrive before start returns and
    // copyCurrentSample needs the size by then.
    m_sampleFormat = m_source->sampleFormat();
    // Set before the start: a very short film may end on its own thread before start returns, and
    // a later assignment would overwrite the Stopped that deliverEvent stored.
    m_state = GraphState::Running;
    int result = m_source->start(this);
    if (result != CaptureCode::Ok)
        m_state = GraphState::Stopped;
    return result;
}

int CaptureGraph::pause()
{
    if (!m_active)
        return CaptureCode::NotActive;
    if (!m_source)
        return CaptureCode::NoDevice;
    switch (state()) {
    case GraphState::Paused:
        return CaptureCode::Ok;
    case GraphState::Running:
        m_source->setPaused(true);
        m_state = GraphState::Paused;
        return CaptureCode::Ok;
    case GraphState::Stopped:
        break;
    }
    // Pausing a stopped graph cues it: the source starts but holds still.
    m_sampleFormat = m_source->sampleFormat();
    // The pause must be in place before the start, or the source could deliver frames before it is
    // held.
    m_source->setPaused(true);
    m_state = GraphState::Paused;
    int result = m_source->start(this);
    if (result != CaptureCode::Ok) {
        // Besides ending whatever did start, stop clears the pause set above; otherwise the next
        // run would start a source that holds still.
        m_source->stop();
        m_state = GraphState::Stopped;
    }
    return result;
}

int CaptureGraph::stop()
{
    stopSource();
    return CaptureCode::Ok;
}

// Safe to repeat and to call without a source. The source is stopped first, so by the time the
// state reads Stopped no delivery is under way, unless the call came from inside one.
void CaptureGraph::stopSource()
{
    if (m_source)
        m_source->stop();
    m_state = GraphState::Stopped;
}

int CaptureGraph::copyCurrentSample(Bitmap& target) const
{
    // Held through the whole copy: runFrameCallback needs this lock to clear the sample, so the
    // source does not get its buffer back while it is being read.
    std::lock_guard guard(m_sampleLock);
    if (!m_sample)
        return CaptureCode::NoSample;
    target.setSize(m_sampleFormat.width, m_sampleFormat.height, Bitmap::Format::Bgr24);
    target.assignPixels(m_sample, m_sampleLength);
    return CaptureCode::Ok;
}

template <typename Call>
void CaptureGraph::runFrameCallback(const uint8_t* bgr, size_t length, Call call)
{
    {
        std::lock_guard guard(m_sampleLock);
        m_sample = bgr;
        m_sampleLength = length;
    }
    // A throwing callback must not take the capture thread down with it.
    try {
        call();
    } catch (const std::exception& error) {
        WriteLogNow(std::string(" Blad obslugi klatki: ") + error.what());
    } catch (...) {
        WriteLogNow(" Blad obslugi klatki (przyczyna nieznana)");
    }
    std::lock_guard guard(m_sampleLock);
    m_sample = nullptr;
    m_sampleLength = 0;
}

void CaptureGraph::deliverFrame(double sampleTime, const uint8_t* bgr, size_t length)
{
    runFrameCallback(bgr, length, [&] {
        if (m_frameCallback)
            m_frameCallback(sampleTime, bgr, length);
    });
}

void CaptureGraph::deliverFrameBitmap(double sampleTime, Bitmap& frame)
{
    // The sample stays readable while the callback runs: an exchange hands
    // its pixels to the callback's bitmap, which keeps them alive.
    runFrameCallback(frame.data(), frame.imageSize(), [&] {
        if (m_frameBitmapCallback)
            m_frameBitmapCallback(sampleTime, frame);
        else if (m_frameCallback)
            m_frameCallback(sampleTime, frame.data(), frame.imageSize());
    });
}

void CaptureGraph::deliverPicture(double sampleTime, Bitmap& picture)
{
    if (!m_pictureCallback) {
        deliverFrameBitmap(sampleTime, picture);
        return;
    }
    runFrameCallback(picture.data(), picture.imageSize(), [&] { m_pictureCallback(sampleTime, picture); });
}

void CaptureGraph::deliverFramePlanes(double sampleTime, const YuvPlanes& planes)
{
    // No BGR sample to copy: copyCurrentSample answers NoSample meanwhile.
    runFrameCallback(nullptr, 0, [&] {
        if (m_framePlanesCallback)
            m_framePlanesCallback(sampleTime, planes);
    });
}

bool CaptureGraph::wantsPicture()
{
    // Both callbacks are needed to leave a frame undrawn: without the second nobody would hear of
    // that frame. A filter that throws counts as wanting the picture.
    if (!m_pictureWanted || !m_frameWithoutPicture)
        return true;
    try {
        return m_pictureWanted();
    } catch (...) {
        return true;
    }
}

void CaptureGraph::deliverFrameWithoutPicture(double sampleTime)
{
    // The null sample makes copyCurrentSample answer NoSample during this callback.
    runFrameCallback(nullptr, 0, [&] {
        if (m_frameWithoutPicture)
            m_frameWithoutPicture(sampleTime);
    });
}

void CaptureGraph::deliverEvent(GraphEvent event, int32_t code, int32_t param)
{
    // The end of a film changes the state before the callback runs, so the callback already sees
    // Stopped. The source stays bound and a later run starts it again; error events leave the
    // state alone.
    if (event == GraphEvent::Complete)
        m_state = GraphState::Stopped;
    try {
        if (m_eventCallback)
            m_eventCallback(event, code, param);
    } catch (...) {
        WriteLogNow(" Blad obslugi zdarzenia grafu " + std::to_string(code));
    }
}

void CaptureGraph::deliverPacket(const EncodedPacket& packet)
{
    // Exceptions end here so that they do not unwind into the source's thread.
    try {
        if (m_packetCallback)
            m_packetCallback(packet);
    } catch (...) {
    }
}

}
