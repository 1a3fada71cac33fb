#pragma once

#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

// Tells whether the station is on line and under which address. Periodic
// checks run on the thread that created it (the main thread), through its
// event loop; CheckNow may also run on the threads that dial or hang up.
class TINetDetector {
public:
    using AddressSource = std::function<std::vector<std::string>()>;
    // Whether a dial-up connection is up; nullopt when that cannot be told.
    using RemoteConnectionSource = std::function<std::optional<bool>()>;

    // Starts checking every DispatchInterval ms.
    explicit TINetDetector(AddressSource addresses = {});
    ~TINetDetector();
    TINetDetector(const TINetDetector&) = delete;
    TINetDetector& operator=(const TINetDetector&) = delete;

    bool Enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    uint32_t DispatchInterval() const { return m_interval; }
    // 0 stops the checks.
    void setDispatchInterval(uint32_t ms);
    bool isTimerActive() const { return m_timer.isActive(); }

    bool Online() const { return m_online.load(); }
    // Only stores the value.
    void setOnline(bool online) { m_online = online; }
    std::string CurrentIP() const;

    // Raised after a check that changed Online or the address, on the
    // thread that ran the check.
    std::function<void()> OnChanged;
    void setRemoteConnectionSource(RemoteConnectionSource source);

    // One check at once; returns Online, false on any failure.
    bool CheckNow();

private:
    bool AddressCheck();
    void Check();
    void restartTimer();

    AddressSource m_addresses;
    RemoteConnectionSource m_remoteConnection;
    std::mutex m_sourceLock;
    bool m_enabled { true };
    uint32_t m_interval { 1000 };
    std::atomic<bool> m_online { false };
    mutable std::mutex m_ipLock;
    std::string m_currentIp;
    // Serialises whole checks, which may come from the timer and a dialling thread.
    std::mutex m_checkLock;
    QTimer m_timer;
};

// The station's own chosen address ("--address"): the detector reports
// exactly this address and counts it as on line even when it is the
// loopback address, so a station bound to 127.0.0.1 still starts its
// servers. Clearing returns to the machine's interfaces.
void ChooseStationAddress(const std::string& address);
void ClearStationAddress();
// The chosen address, or empty when the station uses the machine's interfaces.
std::string ChosenStationAddress();

}
