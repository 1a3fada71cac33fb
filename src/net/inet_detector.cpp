#include "net/inet_detector.h"

#include "base/log.h"
#include "net/caught_cause.h"
#include "platform/local_addresses.h"

#include <mutex>

namespace vistrel {

namespace {

constexpr const char* kLoopback = "127.0.0.1";
std::atomic<bool> g_chosenAddress { false };
// Written by the main thread at start-up and in tests; read under the lock.
std::mutex g_chosenLock;
std::string g_chosen;

}

void ChooseStationAddress(const std::string& address)
{
    SetLocalAddressOverride({ address });
    {
        std::lock_guard lock(g_chosenLock);
        g_chosen = address;
    }
    // Raised last, so whoever sees true finds the override and the text already in place;
    // ClearStationAddress goes the other way round and drops the flag first.
    g_chosenAddress = true;
}

std::string ChosenStationAddress()
{
    std::lock_guard lock(g_chosenLock);
    return g_chosenAddress.load() ? g_chosen : std::string();
}

void ClearStationAddress()
{
    g_chosenAddress = false;
    {
        std::lock_guard lock(g_chosenLock);
        g_chosen.clear();
    }
    ClearLocalAddressOverride();
}

TINetDetector::TINetDetector(AddressSource addresses)
    : m_addresses(addresses ? std::move(addresses) : AddressSource(&LocalAddresses))
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Check(); });
    restartTimer();
}

TINetDetector::~TINetDetector()
{
    m_timer.stop();
}

void TINetDetector::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    restartTimer();
}

void TINetDetector::setDispatchInterval(uint32_t ms)
{
    // An unchanged value must not restart the timer, or repeated calls would keep pushing the next
    // check away.
    if (ms == m_interval)
        return;
    m_interval = ms;
    restartTimer();
}

void TINetDetector::restartTimer()
{
    m_timer.stop();
    if (m_interval == 0 || !m_enabled)
        return;
    m_timer.setInterval(static_cast<int>(m_interval));
    m_timer.start();
}

std::string TINetDetector::CurrentIP() const
{
    std::lock_guard lock(m_ipLock);
    return m_currentIp;
}

void TINetDetector::setRemoteConnectionSource(RemoteConnectionSource source)
{
    std::lock_guard lock(m_sourceLock);
    m_remoteConnection = std::move(source);
}

bool TINetDetector::AddressCheck()
{
    const std::vector<std::string> addresses = m_addresses();
    // A failed lookup keeps the address found before.
    if (addresses.empty())
        return false;
    std::lock_guard lock(m_ipLock);
    m_currentIp = addresses.back();
    if (m_currentIp.empty())
        return false;
    return m_currentIp != kLoopback || g_chosenAddress.load();
}

void TINetDetector::Check()
{
    std::unique_lock checkLock(m_checkLock);
    const std::string previousIp = CurrentIP();
    const bool wasOnline = m_online.load();
    m_online = AddressCheck();
    auto changed = [&] { return m_online.load() != wasOnline || previousIp != CurrentIP(); };
    if (!changed()) {
        RemoteConnectionSource remote;
        {
            std::lock_guard lock(m_sourceLock);
            remote = m_remoteConnection;
        }
        // Asked only when the address check showed no change; without a definite answer the
        // addresses are read a second time.
        const std::optional<bool> connected = remote ? remote() : std::nullopt;
        if (connected)
            m_online = m_online.load() || *connected;
        else
            m_online = AddressCheck();
        if (!changed())
            return;
    }
    // Released before the callback, since a handler that calls CheckNow would otherwise block on
    // this same mutex.
    checkLock.unlock();
    if (OnChanged)
        OnChanged();
}

bool TINetDetector::CheckNow()
{
    try {
        Check();
        return m_online.load();
    } catch (...) {
        WriteLogNow(" INetDetector (" + CaughtCause() + ")");
        return false;
    }
}

}
