#include "net/internet.h"

#include "base/log.h"
#include "base/waits.h"
#include "net/caught_cause.h"
#include "net/curl_handle.h"
#include "net/maker_request.h"
#include "net/server_descriptor.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace vistrel {

namespace {

// Without a line break find_first_of gives npos, and substr then returns the whole text.
std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

}

TInternet::TInternet(const GeneralSettings& settings, TINetDetector::AddressSource addresses)
    : m_connectMode(settings.connectMode)
    , m_disconnectDelay(settings.disconnectDelay)
    , m_detector(std::move(addresses))
    , m_dialUp(settings.dialCommand)
{
    m_detector.setDispatchInterval(kCheckIntervalMs);
    m_detector.OnChanged = [this] { stateChanged(); };
    if (isDialUpMode()) {
        // The dial-up line counts as a connection even before its address shows.
        m_detector.setRemoteConnectionSource([this]() -> std::optional<bool> {
            bool known = false;
            const bool connected = m_dialUp.isConnected(&known);
            return known ? std::optional<bool>(connected) : std::nullopt;
        });
    }
    // The first check runs inside the constructor, with OnChanged already connected. stateChanged
    // may therefore run here, but OnStateChanged is still empty, so it only updates m_online.
    m_detector.setOnline(m_detector.CheckNow());
    m_online = m_detector.Online();

    m_dialUp.OnDialing = [this] {
        if (OnDialUp_Connecting)
            OnDialUp_Connecting();
    };
    m_dialUp.OnNotConnected = [this](int, const std::string& text) {
        WriteLogNow(" " + text);
        onMainThread([this] {
            if (OnDialUp_Error)
                OnDialUp_Error();
        });
    };
    if (isDialUpMode())
        SelectDialUpEntry(settings.dialUp);

    m_disconnectTimer.setSingleShot(true);
    // With m_context as receiver the hang-up runs on the thread that created this object.
    QObject::connect(&m_disconnectTimer, &QTimer::timeout, &m_context, [this] { HangUp(); });
}

TInternet::~TInternet()
{
    m_disconnectTimer.stop();
    // m_online and other members that the callback uses are declared after the detector and so
    // destroyed before it; the callback has to go first.
    m_detector.OnChanged = nullptr;
}

bool TInternet::isDialUpMode() const
{
    return m_connectMode == kConnectDialUp || m_connectMode == kConnectDialUpFallback;
}

void TInternet::onMainThread(std::function<void()> work)
{
    if (QThread::currentThread() == m_context.thread()) {
        work();
        return;
    }
    // Queued on m_context, so work still waiting when that object is destroyed is dropped instead
    // of running on a dead TInternet.
    QMetaObject::invokeMethod(&m_context, std::move(work), Qt::QueuedConnection);
}

void TInternet::stateChanged()
{
    // The camera set's reaction touches the servers and the face: main thread only.
    onMainThread([this] {
        m_online = m_detector.Online();
        if (OnStateChanged)
            OnStateChanged();
    });
}

void TInternet::setAlarmActivity(std::function<bool(AlarmJob)> activity) { m_alarmActivity.set(std::move(activity)); }

bool TInternet::isOtherAlarmJobBusy(AlarmJob job) const
{
    return m_alarmActivity.with(
        [&](const std::function<bool(AlarmJob)>& activity) { return activity && activity(job); });
}

int TInternet::SelectDialUpEntry(const std::string& name)
{
    // Cleared before the lookup, so a failed selection leaves no entry and Dial and HangUp then
    // answer -2. The result is 0 for a known name, -1 for an empty or unknown one and -2 when the
    // entries cannot be read.
    m_dialUp.setEntry("");
    if (name.empty())
        return -1;
    if (m_dialUp.GetEntries() != 0)
        return -2;
    const auto entries = m_dialUp.Entries();
    if (std::find(entries.begin(), entries.end(), name) == entries.end())
        return -1;
    m_dialUp.setEntry(name);
    return 0;
}

int TInternet::Dial()
{
    std::lock_guard lock(m_dialLock);
    if (!isDialUpMode())
        return 0;
    int result = 0;
    if (m_dialUp.Entry().empty()) {
        result = -2;
    } else if (m_detector.Online()) {
        result = 0;
    } else if (m_dialling.load()) {
        OczekujNaFalse(m_dialling, kDialWaitMs);
    } else {
        m_dialling = true;
        try {
            result = m_dialUp.Dial();
        } catch (...) {
            WriteLogNow(" Dial (" + CaughtCause() + ")");
            result = -1;
        }
        m_dialling = false;
    }
    m_detector.setOnline(m_detector.CheckNow());
    return result;
}

int TInternet::HangUp()
{
    std::lock_guard lock(m_hangUpLock);
    if (!isDialUpMode())
        return 0;
    if (m_dialUp.Entry().empty())
        return -2;
    int result = 0;
    if (m_detector.Online()) {
        try {
            if (m_dialUp.HangUp() != 0)
                result = -1;
        } catch (...) {
            WriteLogNow(" HangUp (" + CaughtCause() + ")");
            result = -1;
        }
    }
    m_detector.setOnline(m_detector.CheckNow());
    return result;
}

void TInternet::RestartDisconnectTimer()
{
    if (m_connectMode != kConnectDialUpFallback)
        return;
    // A QTimer may only be started and stopped on its own thread, while callers may be workers.
    // Each call begins the full delay anew: 5 minutes give 300000 ms.
    onMainThread([this] {
        m_disconnectTimer.stop();
        // No delay: the alarm jobs hang up themselves and the timer stays off.
        if (m_disconnectDelay <= 0)
            return;
        m_disconnectTimer.setInterval(m_disconnectDelay * 60000);
        m_disconnectTimer.start();
    });
}

std::string TInternet::GetLocalAddress() const
{
    return m_detector.CurrentIP();
}

StationEndpoint TInternet::webEndpoint() const
{
    const GeneralSettings settings = General();
    if (settings.p2pForward)
        return { settings.p2pZewnIp, settings.p2pZewnPort };
    return { GetLocalAddress(), settings.p2pLokalPort };
}

StationEndpoint TInternet::streamEndpoint() const
{
    const GeneralSettings settings = General();
    if (settings.p2pForward2)
        return { settings.p2pZewnIp2, settings.p2pZewnPort2 };
    return { GetLocalAddress(), settings.p2pLokalPort2 };
}

std::string TInternet::StationBaseUrl() const
{
    const StationEndpoint web = webEndpoint();
    return "http://" + web.address + ":" + std::to_string(web.port) + "/";
}

int TInternet::RegisterAddress(const std::string& webAddress, const std::string& streamAddress, int webPort,
    int streamPort)
{
    try {
        if (General().bezRejUser)
            return 2;
        if (GetDescriptor() != 0)
            return 1;
        const TKonfigSerwerVL descriptor = Descriptor();
        if (descriptor.registrationPath.empty())
            return 1;
        std::string user;
        std::string password;
        if (ReadUserName(user) != 0 || ReadPassword(password) != 0)
            return -1;
        // Encoded so that a "&" or "#" in a password cannot cut the request short.
        const std::string path = descriptor.registrationPath + "?user=" + UrlEncode(user) + "&pass="
            + UrlEncode(password) + "&ip=" + UrlEncode(webAddress) + "&port=" + std::to_string(webPort)
            + "&ip2=" + UrlEncode(streamAddress) + "&port2=" + std::to_string(streamPort);
        const HttpReply reply = MakerGet(descriptor.registrationHost, path);
        if (!reply.ok)
            return 1;
        if (FirstLine(reply.body).rfind('*', 0) != 0)
            return -10;
        return 0;
    } catch (...) {
        WriteLogNow(" Rejestracja adresu (" + CaughtCause() + ")");
        return -1;
    }
}

}
