#include "camera/source_watch.h"

#include "base/added_texts.h"
#include "base/datetime.h"
#include "base/language.h"
#include "base/station_ui.h"
#include "base/log.h"
#include "base/tick.h"
#include "camera/camera_set.h"
#include "camera/camera_unit.h"
#include "camera/capture_pipeline.h"
#include "camera/event_reports.h"
#include "camera/passthrough.h"
#include "config/settings.h"
#include "platform/stream_device.h"
#include "platform/two_stream_device.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vistrel {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kFirstPause = seconds(1);
constexpr milliseconds kLongestPause = seconds(30);
constexpr milliseconds kCheckInterval = milliseconds(500);

std::string EventReason(GraphEvent event, int32_t code)
{
    // Codes between ConnectFailed and DecodeFailed are stream errors with their own texts; the
    // others are read as errno values.
    if (code >= StreamError::ConnectFailed && code <= StreamError::DecodeFailed)
        return StreamErrorText(code);
    if (code == ENODEV)
        return "the device was unplugged";
    const std::string what = event == GraphEvent::ErrorAbort ? "capture stopped: " : "capture error: ";
    return what + std::strerror(code);
}

// The reasons are the log's English texts (its lines keep them as they
// stand); the console and the status panel say them in the station's
// language. A reason of no known kind keeps its own words.
std::string LocalReason(const std::string& reason)
{
    struct Known {
        std::string_view english;
        AddedText text;
        bool prefix;
    };
    static const Known kKnown[] {
        { StreamErrorText(StreamError::ConnectFailed), AddedText::ReasonConnectFailed, false },
        { StreamErrorText(StreamError::Unauthorized), AddedText::ReasonUnauthorized, false },
        { StreamErrorText(StreamError::ReadFailed), AddedText::ReasonReadFailed, false },
        { StreamErrorText(StreamError::DecodeFailed), AddedText::ReasonDecodeFailed, false },
        { "the device was unplugged", AddedText::ReasonUnplugged, false },
        { "the device is not connected", AddedText::ReasonNotConnected, false },
        { "no frame for ", AddedText::ReasonNoFrame, true },
        { "capture stopped: ", AddedText::ReasonCaptureStopped, true },
        { "capture error: ", AddedText::ReasonCaptureError, true },
        { "the camera cannot be started", AddedText::ReasonCannotStart, true },
    };
    for (const Known& known : kKnown) {
        if (known.prefix ? reason.starts_with(known.english) : reason == known.english)
            return Text(known.text) + reason.substr(known.english.size());
    }
    return reason;
}

// A console line about camera number: "Cam1 " and the text.
void TellConsole(int number, const std::string& text)
{
    Ui().announce(Text(AddedText::ConsoleCamera) + std::to_string(number) + " " + text);
}

StreamSource SourceOf(const CameraSettings& settings)
{
    StreamSource source;
    source.url = settings.streamUrl;
    source.user = settings.streamUser;
    source.password = settings.streamPassword;
    source.udp = settings.streamTransport == 1;
    source.pollFps = std::max(1, settings.systemFps);
    source.packets = FilmsKeepSourcePackets(settings);
    source.networkWait = SourceWatch::lossTimeout();
    return source;
}

}

milliseconds SourceWatch::lossTimeout() { return seconds(10); }

SourceWatch::SourceWatch(TObrazKam& camera)
    : m_camera(camera)
    , m_offlineNotice(camera)
{
    m_checkTimer.setInterval(static_cast<int>(kCheckInterval.count()));
    QObject::connect(&m_checkTimer, &QTimer::timeout, [this] { check(); });
    m_retryTimer.setSingleShot(true);
    QObject::connect(&m_retryTimer, &QTimer::timeout, [this] { retry(); });
}

SourceWatch::~SourceWatch()
{
    m_checkTimer.stop();
    m_retryTimer.stop();
    // The device is shared and may outlive the watch, while its probe callback captures this;
    // hence the cancel.
    if (m_stream)
        m_stream->cancelProbe();
}

std::shared_ptr<NetworkCaptureDevice> SourceWatch::streamDevice(const CameraSettings& settings)
{
    const StreamSource wanted = SourceOf(settings);
    StreamSource detect = wanted;
    detect.url = settings.detectStreamUrl;
    // Everything a device is made from, so a change of any makes a new one.
    const std::string key = wanted.url + '\n' + detect.url + '\n' + wanted.user + '\n' + wanted.password + '\n'
        + std::to_string(wanted.udp) + std::to_string(wanted.packets) + std::to_string(wanted.pollFps);
    if (m_stream && m_streamKey == key)
        return m_stream;
    if (m_stream)
        m_stream->cancelProbe();
    if (detect.url.empty())
        m_stream = std::make_shared<StreamCaptureDevice>(wanted);
    else
        m_stream = std::make_shared<TwoStreamCaptureDevice>(wanted, detect);
    m_streamKey = key;
    // Called on the probe's thread: the answer is handled here.
    m_stream->setProbeFinished(
        [this] { QMetaObject::invokeMethod(&m_retryTimer, [this] { probeFinished(); }, Qt::QueuedConnection); });
    return m_stream;
}

void SourceWatch::whenProbed(QObject* context, std::function<void()> done)
{
    m_probeContext = context;
    m_probeDone = std::move(done);
}

bool SourceWatch::isProbing() const { return m_stream && m_stream->isProbing(); }

void SourceWatch::probeFinished()
{
    // A camera waiting for its stream tries again at once with the answer.
    if (m_state == State::Lost)
        retry();
    // Taken out before the call, so done() may register a new callback through whenProbed()
    // without it being cleared afterwards.
    auto done = std::exchange(m_probeDone, nullptr);
    if (done && m_probeContext)
        done();
}

void SourceWatch::started()
{
    m_retryTimer.stop();
    m_streamLost[0] = m_streamLost[1] = false;
    m_state = State::Running;
    m_failurePosted.store(false);
    m_lastFrame.store(TickCount());
    m_awaitingFrame.store(true);
    m_checkTimer.start();
}

void SourceWatch::sourceMissing(const std::string& reason)
{
    m_state = State::Lost;
    m_checkTimer.stop();
    if (isProbing()) {
        // The stream's first answer is awaited off the main thread; its
        // end brings the next attempt. The timer only backs that up.
        m_camera.setSourceStatus(Text(AddedText::ConnectingToStream));
        m_retryTimer.start(static_cast<int>((lossTimeout() + seconds(2)).count()));
        return;
    }
    noteOutage(" Zrodlo niedostepne - ", AddedText::SourceUnavailable, reason);
    ReportCameraState(m_camera.number(), m_camera.settings()->nazwaKam, CameraEventState::Lost);
    scheduleRetry();
}

void SourceWatch::noteOutage(const char* what, AddedText said, const std::string& reason)
{
    // One line when the outage begins and one when its cause changes, not
    // one per attempt: the log's own, and the console's in the station's
    // language. The status panel's texts in between are not printed again.
    if (!m_inOutage) {
        m_inOutage = true;
        m_lostAt = std::chrono::steady_clock::now();
        m_pause = kFirstPause;
        WriteCameraLog(m_camera.number(), what + reason);
        TellConsole(m_camera.number(), Text(said) + LocalReason(reason));
        showLost(true);
        m_offlineNotice.sourceLost();
    } else if (reason != m_lastReason) {
        WriteCameraLog(m_camera.number(), " Zrodlo niedostepne - " + reason);
        TellConsole(m_camera.number(), Text(AddedText::SourceUnavailable) + LocalReason(reason));
    }
    m_lastReason = reason;
}

void SourceWatch::stopped()
{
    m_state = State::Idle;
    m_streamLost[0] = m_streamLost[1] = false;
    m_checkTimer.stop();
    m_retryTimer.stop();
    m_awaitingFrame.store(false);
    m_pause = kFirstPause;
    if (std::exchange(m_inOutage, false))
        showLost(false);
    m_lastReason.clear();
    m_offlineNotice.cameraStopped();
}

void SourceWatch::showLost(bool lost)
{
    const auto now = std::chrono::system_clock::now();
    m_lostSince.store(lost ? std::chrono::duration_cast<seconds>(now.time_since_epoch()).count() : 0);
    const int index = m_camera.index();
    Ui().setCameraLost(index, lost ? Text(AddedText::LostSince) + DateTimeToString(Now()) : std::string());
    if (lost)
        Ui().setMotionMarker(index, false);
}

void SourceWatch::frameArrived()
{
    m_lastFrame.store(TickCount(), std::memory_order_relaxed);
    // The exchange lets just the first frame after started() queue cameBack(); the frames after it
    // find the flag already cleared.
    if (m_awaitingFrame.exchange(false))
        QMetaObject::invokeMethod(&m_checkTimer, [this] { cameBack(); }, Qt::QueuedConnection);
}

void SourceWatch::graphEvent(GraphEvent event, int32_t code, int32_t param)
{
    if (event == GraphEvent::StreamLost) {
        const std::string reason = EventReason(event, code);
        QMetaObject::invokeMethod(
            &m_checkTimer, [this, param, reason] { streamLost(param, reason); }, Qt::QueuedConnection);
        return;
    }
    if (event == GraphEvent::StreamBack) {
        QMetaObject::invokeMethod(
            &m_checkTimer, [this, param] { streamBack(param); }, Qt::QueuedConnection);
        return;
    }
    if (event != GraphEvent::ErrorAbort || m_failurePosted.exchange(true))
        return;
    const std::string reason = EventReason(event, code);
    QMetaObject::invokeMethod(&m_checkTimer, [this, reason] { lose(reason); }, Qt::QueuedConnection);
}

void SourceWatch::streamLost(int32_t which, const std::string& reason)
{
    if (which < 0 || which > 1 || m_state != State::Running || m_streamLost[which])
        return;
    m_streamLost[which] = true;
    m_streamLostAt[which] = std::chrono::steady_clock::now();
    m_streamReason[which] = reason;
    const bool main = which == CameraStream::Main;
    // The films go on without the second stream; without the main one the
    // detection goes on and the films wait for it. The status line below
    // is what the console hears.
    WriteCameraLog(m_camera.number(), (main ? " Glowny strumien utracony - " : " Drugi strumien utracony - ") + reason);
    if (m_streamLost[CameraStream::Main] && m_streamLost[CameraStream::Detect]) {
        // Nothing comes any more: the camera is lost as a whole.
        lose(reason);
        return;
    }
    if (main)
        m_camera.keptStreamLost();
    showStreams();
}

void SourceWatch::streamBack(int32_t which)
{
    if (which < 0 || which > 1 || !m_streamLost[which])
        return;
    m_streamLost[which] = false;
    const auto away
        = std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now() - m_streamLostAt[which]).count();
    const bool main = which == CameraStream::Main;
    WriteCameraLog(m_camera.number(),
        (main ? " Glowny strumien powrocil po " : " Drugi strumien powrocil po ") + std::to_string(away) + " s");
    if (m_state == State::Running)
        showStreams();
}

void SourceWatch::showStreams()
{
    std::string text = Text(TextId::Active);
    for (const int32_t which : { CameraStream::Main, CameraStream::Detect }) {
        if (!m_streamLost[which])
            continue;
        const AddedText said = which == CameraStream::Main ? AddedText::MainStreamLost : AddedText::DetectStreamLost;
        text = Text(said) + LocalReason(m_streamReason[which]);
    }
    m_camera.SetStatusText(1, text);
}

void SourceWatch::check()
{
    if (m_state != State::Running)
        return;
    // Without its main stream a camera with two is silent unless somebody
    // looks; the second stream says itself when it breaks off.
    if (m_streamLost[CameraStream::Main])
        return;
    const uint32_t silent = TickCount() - m_lastFrame.load(std::memory_order_relaxed);
    if (silent >= static_cast<uint32_t>(lossTimeout().count()))
        lose("no frame for " + std::to_string((silent + 500) / 1000) + " s");
}

void SourceWatch::cameBack()
{
    if (m_state != State::Running)
        return;
    // The status says "running" while the camera still shows lost, so a
    // console hears of the return once, in the line below.
    m_camera.sourceBack();
    if (m_inOutage) {
        const auto away = std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now() - m_lostAt);
        const std::string after = std::to_string(away.count()) + " s";
        WriteCameraLog(m_camera.number(), " Zrodlo powrocilo po " + after);
        TellConsole(m_camera.number(), Text(AddedText::SourceBack) + after);
        m_inOutage = false;
        showLost(false);
    }
    // Also after a restart in the outage: the owner heard of the loss.
    m_offlineNotice.sourceBack();
    m_pause = kFirstPause;
    m_lastReason.clear();
    ReportCameraState(m_camera.number(), m_camera.settings()->nazwaKam, CameraEventState::Running);
}

void SourceWatch::lose(const std::string& reason)
{
    if (m_state != State::Running || !m_camera.isCapturing() || !m_camera.isOnline())
        return;
    m_state = State::Lost;
    m_checkTimer.stop();
    m_awaitingFrame.store(false);
    noteOutage(" Zrodlo utracone - ", AddedText::SourceLost, reason);
    m_camera.sourceLost(reason);
    ReportCameraState(m_camera.number(), m_camera.settings()->nazwaKam, CameraEventState::Lost);
    scheduleRetry();
}

void SourceWatch::scheduleRetry()
{
    m_camera.setSourceStatus(Text(AddedText::StatusLost) + LocalReason(m_lastReason) + Text(AddedText::StatusRetryIn)
        + std::to_string(m_pause.count() / 1000) + " s");
    m_retryTimer.start(static_cast<int>(m_pause.count()));
    m_pause = std::min(m_pause * 2, kLongestPause);
}

void SourceWatch::retry()
{
    if (m_state != State::Lost || !m_camera.isOnline())
        return;
    std::string reason;
    if (ReopenCamera(m_camera.index(), &reason) == 0) {
        started();
        return;
    }
    if (m_state == State::Idle) // the camera was switched off meanwhile
        return;
    // Without a new reason the last one is passed on, so noteOutage() sees no change of cause and
    // writes no extra line.
    sourceMissing(reason.empty() ? m_lastReason : reason);
}

}

// The camera's side of the watch: what a lost and a returning source do to it.
namespace vistrel {

void TObrazKam::sourceLost(const std::string&)
{
    StopCapture();
    WaitForSimpleGraber_DR(25000, 1000);
    stopGraph();
    // Closes the film in order (its index written), so it plays to its last
    // frame; the next frames after the return open a new one.
    ResetRecording();
    SetStatusText(3, "");
    SetStatusText(4, "");
}

void TObrazKam::setPassthrough(std::unique_ptr<PassthroughPackets> passthrough)
{
    m_pipeline->setPassthrough(std::move(passthrough));
}

void TObrazKam::sourceBack() { SetStatusText(1, Text(TextId::Active)); }

void TObrazKam::keptStreamLost()
{
    std::lock_guard lock(m_recordLock);
    m_pipeline->breakAtGap();
}

void TObrazKam::setSourceStatus(const std::string& text)
{
    SetStatusText(1, text);
    SetStatusText(3, "");
    SetStatusText(4, "");
}

}
