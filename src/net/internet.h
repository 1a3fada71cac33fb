#pragma once

#include "base/guarded.h"
#include "config/settings.h"
#include "net/dial_up.h"
#include "net/inet_detector.h"
#include "net/sender_link.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace vistrel {

// An address and port as the station reports them to the outside.
struct StationEndpoint {
    std::string address;
    int port { 0 };
};

// Keeps the station's Internet link in the state its connection mode asks
// for: owns the on-line detector and the dial-up connection, dials on
// demand, hangs up after the disconnect delay, and registers the address
// with the maker's server. Created on the main thread; Dial and HangUp may
// be called from worker threads.
class TInternet : public SenderLink {
public:
    static constexpr uint32_t kCheckIntervalMs = 10000;
    static constexpr uint32_t kDialWaitMs = 60000;

    // "Connect Mode", "DialUp", "DisConnect delay" and "Dial Command" are
    // taken from settings now; the address pairs are read when used.
    explicit TInternet(const GeneralSettings& settings, TINetDetector::AddressSource addresses = {});
    ~TInternet() override;
    TInternet(const TInternet&) = delete;
    TInternet& operator=(const TInternet&) = delete;

    TDialUp& DialUp() { return m_dialUp; }
    TINetDetector& INetDetector() { return m_detector; }

    // Raised on the main thread, except OnDialUp_Connecting, which comes
    // from the dialling thread.
    std::function<void()> OnDialUp_Connecting;
    std::function<void()> OnDialUp_Error;
    std::function<void()> OnStateChanged;
    // Raised by the stream server, which the camera set owns beside this.
    std::function<void()> OnPlayersChange;
    // Tells whether a worker of another alarm kind, of any camera, is busy.
    void setAlarmActivity(std::function<bool(AlarmJob)> activity);

    bool Online() const { return m_online.load(); }
    int ConnectMode() const { return m_connectMode; }
    bool isDialling() const { return m_dialling.load(); }
    bool isDisconnectTimerActive() const { return m_disconnectTimer.isActive(); }

    int Dial() override;
    int HangUp() override;
    int SelectDialUpEntry(const std::string& name);
    std::string GetLocalAddress() const;
    // Mode 3 only: the line is hung up "DisConnect delay" minutes from now.
    void RestartDisconnectTimer() override;
    std::string StationBaseUrl() const;
    StationEndpoint webEndpoint() const;
    StationEndpoint streamEndpoint() const;
    // 2 not wanted, 1 maker's server unreachable or without a registration
    // path (the servers still start), 0 registered, -1 no credentials or
    // another error, -10 refused. Main thread.
    int RegisterAddress(const std::string& webAddress, const std::string& streamAddress, int webPort,
        int streamPort);

    // SenderLink.
    int connectMode() const override { return m_connectMode; }
    bool isOnline() const override { return m_detector.Online(); }
    int disconnectDelay() const override { return m_disconnectDelay; }
    bool isOtherAlarmJobBusy(AlarmJob job) const override;

private:
    void stateChanged();
    bool isDialUpMode() const;
    void onMainThread(std::function<void()> work);

    const int m_connectMode;
    const int m_disconnectDelay;
    QObject m_context;
    TINetDetector m_detector;
    TDialUp m_dialUp;
    QTimer m_disconnectTimer;
    // These two guard no value (the dial-up connection locks its own): each
    // lets one worker at a time through Dial, or through HangUp, for the
    // whole operation, so two alarms never dial at once. They are not one
    // lock: a hang-up does not wait behind a dial that takes its full time.
    std::mutex m_dialLock;
    std::mutex m_hangUpLock;
    // Set by the dialling worker inside m_dialLock; read by any thread.
    std::atomic<bool> m_dialling { false };
    // Written on the main thread; read by any.
    std::atomic<bool> m_online { false };
    // Set by the main thread; called by the alarm workers.
    Guarded<std::function<bool(AlarmJob)>> m_alarmActivity;
};

}
