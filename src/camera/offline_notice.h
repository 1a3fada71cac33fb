#pragma once

#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace vistrel {

class NoticeMailer;
class TObrazKam;
struct CameraSettings;

// "Notify offline": a camera whose source has been lost for a minute is
// told to its owner by e-mail, MQTT and webhook, and its return once more.
// Lives on the main thread beside the camera's source watch. Every channel
// queues and retries on a thread of its own: nothing here waits for the
// network, and a receiver that hangs never holds the camera.
class OfflineNotice {
public:
    explicit OfflineNotice(TObrazKam& camera);
    ~OfflineNotice();
    OfflineNotice(const OfflineNotice&) = delete;
    OfflineNotice& operator=(const OfflineNotice&) = delete;

    // An outage begins.
    void sourceLost();
    // Frames came back: the owner hears of it if he heard of the loss.
    void sourceBack();
    // The camera was stopped: no alert is raised while it is off, and one
    // already raised is answered when its frames come back.
    void cameraStopped();
    // Raises the alert once the outage has lasted alertDelay(); the timer
    // calls it every second while the camera is lost.
    void check();

    bool isAlerted() const { return m_alerted; }
    static std::chrono::milliseconds alertDelay() { return std::chrono::minutes(1); }

private:
    void tell(const CameraSettings& settings, bool offline, const std::string& line);
    NoticeMailer* mailerFor(const CameraSettings& settings);

    TObrazKam& m_camera;
    QTimer m_timer;
    bool m_lost { false };
    bool m_alerted { false };
    uint32_t m_lostTick { 0 };
    std::string m_lostAt; // the date and time the outage began, as the log writes it
    std::unique_ptr<NoticeMailer> m_mailer;
    std::string m_mailerKey; // the account and address m_mailer was made for
};

}
