#pragma once

#include "camera/offline_notice.h"
#include "platform/capture_device.h"

#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vistrel {

enum class AddedText;
class TObrazKam;
class NetworkCaptureDevice;
struct CameraSettings;

// Watches one camera's source, V4L2 device or network stream alike: a source
// that stops delivering (no frame for the loss timeout, a read error, a
// device unplugged) is declared lost, its film is closed, and the camera is
// re-opened with a pause growing from 1 s to 30 s for as long as it takes.
// A source missing when the camera starts is retried the same way. Lives on
// the main thread; frameArrived and graphEvent may be called from the
// capture thread.
class SourceWatch {
public:
    explicit SourceWatch(TObrazKam& camera);
    ~SourceWatch();

    SourceWatch(const SourceWatch&) = delete;
    SourceWatch& operator=(const SourceWatch&) = delete;

    // The network camera of these settings (one stream, or a main and a
    // second stream); the same device while its sources stay the same, so
    // its size is learned once.
    std::shared_ptr<NetworkCaptureDevice> streamDevice(const CameraSettings& settings);
    // Runs once on the main thread when the stream's size probe has ended,
    // unless context is gone by then (the configuration window's list).
    void whenProbed(QObject* context, std::function<void()> done);

    // The camera start built and ran the graph.
    void started();
    // The start could not open the source: retry later. reason is a short
    // English text for the status panel and the log.
    void sourceMissing(const std::string& reason);
    // The owner stopped the camera or took it off line: no more retries.
    void stopped();

    bool isLost() const { return m_state == State::Lost; }
    // Since when the source is lost (seconds of the Unix epoch); 0 while it
    // is not. Any thread.
    int64_t lostSince() const { return m_lostSince.load(); }
    bool isRetrying() const { return m_retryTimer.isActive(); }
    std::chrono::milliseconds nextPause() const { return m_pause; }
    OfflineNotice& offlineNotice() { return m_offlineNotice; }

    // Capture thread.
    void frameArrived();
    void graphEvent(GraphEvent event, int32_t code, int32_t param);

    // One stream of a camera that has two is lost, or delivers again, while
    // the other goes on (it reconnects by itself). Main thread.
    void streamLost(int32_t which, const std::string& reason);
    void streamBack(int32_t which);
    // Either stream of such a camera is away. Any thread.
    bool isStreamLost(int32_t which) const { return which >= 0 && which < 2 && m_streamLost[which].load(); }

    // How long a silent source still counts as working.
    static std::chrono::milliseconds lossTimeout();

private:
    enum class State { Idle, Running, Lost };

    void lose(const std::string& reason);
    void noteOutage(const char* what, AddedText said, const std::string& reason);
    void scheduleRetry();
    void retry();
    void check();
    void cameBack();
    void probeFinished();
    bool isProbing() const;

    TObrazKam& m_camera;
    std::shared_ptr<NetworkCaptureDevice> m_stream;
    // What m_stream was made for.
    std::string m_streamKey;
    // A stream of two is away: written on the main thread, read there and
    // by the web server's status requests. Since then, and why: main thread.
    std::atomic<bool> m_streamLost[2] { false, false };
    std::chrono::steady_clock::time_point m_streamLostAt[2] {};
    std::string m_streamReason[2];
    void showStreams();
    QPointer<QObject> m_probeContext;
    std::function<void()> m_probeDone;
    // Written on the main thread; read there, by the capture thread and by
    // the web server's status requests.
    std::atomic<State> m_state { State::Idle };
    std::chrono::milliseconds m_pause { std::chrono::seconds(1) };
    // From the first failure until frames come back; the pause grows
    // through the whole outage.
    bool m_inOutage { false };
    std::chrono::steady_clock::time_point m_lostAt {};
    // Written on the main thread with m_inOutage; read by status requests.
    std::atomic<int64_t> m_lostSince { 0 };
    void showLost(bool lost);
    std::string m_lastReason;
    QTimer m_checkTimer;
    QTimer m_retryTimer;
    OfflineNotice m_offlineNotice;
    // Tick of the newest frame; written by the capture thread, read by the
    // main thread's check.
    std::atomic<uint32_t> m_lastFrame { 0 };
    // Set by started(), cleared by the capture thread at the first frame.
    std::atomic<bool> m_awaitingFrame { false };
    // A loss reported by the capture thread and not yet handled.
    std::atomic<bool> m_failurePosted { false };
};

}
