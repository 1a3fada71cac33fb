#include "camera/camera_set.h"

#include "base/account_check.h"
#include "base/language.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "base/station_paths.h"
#include "base/station_ui.h"
#include "base/tick.h"
#include "base/waits.h"
#include "camera/camera_unit.h"
#include "camera/camera_worker.h"
#include "camera/film_retention.h"
#include "camera/network_bridge.h"
#include "camera/network_workers.h"
#include "camera/settings_apply.h"
#include "camera/sms_alarm.h"
#include "camera/stream_outlet.h"
#include "motion/med.h"
#include "net/internet.h"
#include "platform/capture.h"
#include "platform/port_holder.h"
#include "platform/tls_identity.h"
#include "recording/video_codec.h"
#include "streamserver/stream_actions.h"
#include "streamserver/tcp_server.h"
#include "web/ftp_publishing.h"
#include "web/serwer_http.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <optional>
#include <utility>

namespace vistrel {

namespace {

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees what
// was written to the set before it was registered.
std::atomic<TObrazyKam*> g_cameraSet { nullptr };

constexpr int kWwwInfoPauseMs = 3000;

// A side's page worker and the companion that only holds its account:
// workers 1 and 5 for browsers, 2 and 6 for WAP.
std::pair<WorkerSlot, WorkerSlot> PublishingSlots(PublishSide side)
{
    switch (side) {
    case PublishSide::Www:
        return { WorkerSlot::WwwImage, WorkerSlot::Reserved5 };
    case PublishSide::Wap:
        return { WorkerSlot::WapImage, WorkerSlot::Reserved6 };
    }
    // Reached only by a value outside the enumerators, which is then treated as the browser side.
    return { WorkerSlot::WwwImage, WorkerSlot::Reserved5 };
}

// The camera's publisher of one side; nothing while its FTP workers are not
// in their slots.
std::optional<FtpPublisher> PublisherOf(TObrazKam* camera, PublishSide side)
{
    // Callers pass camera(index) straight in, so an index outside the grid ends here as a null
    // camera.
    if (!camera)
        return std::nullopt;
    const auto [pageSlot, companionSlot] = PublishingSlots(side);
    // The slots hold workers of several kinds. The cast accepts only an FTP worker, so another
    // kind in the slot yields no publisher instead of a wrong cast.
    auto* page = dynamic_cast<FtpWorker*>(&camera->worker(static_cast<int>(pageSlot)));
    auto* companion = dynamic_cast<FtpWorker*>(&camera->worker(static_cast<int>(companionSlot)));
    if (!page || !companion)
        return std::nullopt;
    return FtpPublisher(page->sender(), companion->sender());
}

}

// Hands the cameras' compressed frames to the stream server.
class ServerOutlet final : public StreamOutlet {
public:
    // Keeps only a reference. In TObrazyKam the server is declared before the outlet and is
    // therefore destroyed after it.
    explicit ServerOutlet(TTCPServer& server)
        : m_server(server)
    {
    }
    bool hasClient(int cameraNumber) const override { return m_server.hasClient(cameraNumber); }
    void sendFrame(int cameraNumber, const uint8_t* data, uint32_t size, const BitmapInfoHeader& format,
        bool motion) override
    {
        m_server.sendFrame(cameraNumber, data, size, format, motion);
    }

private:
    TTCPServer& m_server;
};

TObrazyKam* CameraSet() { return g_cameraSet.load(std::memory_order_acquire); }

void SetCameraSet(TObrazyKam* set)
{
    g_cameraSet.store(set, std::memory_order_release);
    // The clean-up's file query follows the same pointer, so registering null withdraws both
    // together.
    SetFileUseQuery(set);
}

TObrazyKam::TObrazyKam(SetGeometry geometry)
    : m_geometry(geometry)
{
    m_devices = EnumerateVideoDevices();
    {
        TVideoCoDec enumerator;
        std::vector<CompressorEntry> compressors;
        enumerator.EnumCompressors(compressors);
        for (const auto& entry : compressors)
            m_compressors.push_back(entry.description);
    }

    m_bridge = std::make_unique<CameraSetBridge>(*this);
    m_settingsApplier = std::make_unique<SettingsApplier>(*this);
    m_http = std::make_unique<TSerwerHttp>(*m_bridge);
    m_http->setAccountCheck(StationAccounts());
    m_http->setStatusSource(m_bridge.get());
    m_http->setStationSettings(m_settingsApplier.get());
    m_http->setWwwFolder(Paths().wwwFolder);
    m_http->setWapFolder(Paths().wapFolder);
    m_http->setImageServedHandler([this] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this] { m_internet->RestartDisconnectTimer(); },
            Qt::QueuedConnection);
    });
    m_watchdog.setInterval(10000);
    QObject::connect(&m_watchdog, &QTimer::timeout, [this] { serverWatchdog(); });

    m_internet = std::make_unique<TInternet>(General());
    m_internet->setAlarmActivity([this](AlarmJob job) { return isOtherAlarmJobBusy(static_cast<int>(job)); });
    m_internet->OnDialUp_Error = [this] { NetworkChanged(); };
    m_internet->OnStateChanged = [this] {
        if (!m_networkHeld && !m_inNetworkChanged)
            NetworkChanged();
    };
    m_internet->OnPlayersChange = [this] { updateClientCount(); };

    m_tcp = std::make_unique<TTCPServer>();
    m_streamActions = std::make_unique<StreamActions>(*m_tcp, m_bridge.get(), StreamActions::CredentialReader {}, StationAccounts());
    m_streamActions->attach();
    m_tcp->setOnUsersChange([this] { updateClientCount(); });
    m_outlet = std::make_unique<ServerOutlet>(*m_tcp);
    SetOutlet(m_outlet.get());

    m_internet->INetDetector().CheckNow();
    NetworkChanged();
    m_retention = std::make_unique<FilmRetention>(*this);
}

TObrazyKam::~TObrazyKam()
{
    // The servers go first so that no connection thread waits on a camera
    // that is being destroyed; then each camera stops its graph, waits for
    // its threads and closes its films.
    m_watchdog.stop();
    stopServers();
    // Runs while the set is still registered, so code that goes through CameraSet() or the file
    // query during the cameras' shutdown still finds it.
    SetMaxObrazyKam(0);
    if (General().connectMode == kConnectDialUpFallback)
        m_internet->HangUp();
    // Unregisters only itself; a different set registered meanwhile keeps its place.
    if (CameraSet() == this)
        SetCameraSet(nullptr);
}

void TObrazyKam::stopServers()
{
    // Without this the watchdog would try to open the web port again after a deliberate stop.
    m_httpRetry = false;
    // The outlet is withdrawn before the stream server closes, so the cameras stop being offered a
    // server that is going down.
    SetOutlet(nullptr);
    m_http->SetActive(false);
    m_tcp->SetActive(false);
}

void TObrazyKam::SetMaxObrazyKam(int n)
{
    VISTREL_ASSERT_MAIN_THREAD();
    if (!m_cameras.empty()) {
        Ui().showInfo(Text(TextId::PleaseWaitTheCamerasAreFinishing));
        // Every camera stops recording while all are still in the grid: one
        // still running would otherwise free disk space with the leaving
        // cameras' films no longer counted as in use, and delete them.
        for (const auto& camera : m_cameras)
            camera->StopCapture();
        for (const auto& camera : m_cameras)
            camera->WaitForFrameCallback();
        // Taken out of the grid under the lock, destroyed outside it: a
        // camera's destruction waits for its threads.
        std::vector<std::unique_ptr<TObrazKam>> leaving;
        {
            std::unique_lock lock(m_cameraLock);
            leaving.swap(m_cameras);
        }
        while (!leaving.empty())
            leaving.pop_back();
    }
    if (n <= 0)
        return;
    // The start routine reaches the set through CameraSet().
    if (!CameraSet())
        SetCameraSet(this);
    std::vector<std::unique_ptr<TObrazKam>> cameras;
    for (int i = 0; i < n; ++i)
        cameras.push_back(makeCamera(i, n));
    {
        std::unique_lock lock(m_cameraLock);
        m_cameras.swap(cameras);
    }
    Ui().showInfo(Text(TextId::PleaseWaitStartingTheCameras));
    for (int i = 0; i < n; ++i)
        m_cameras[static_cast<size_t>(i)]->PopUpClick(PopupItem::CameraOnline);
    Ui().showInfo({});
}

std::unique_ptr<TObrazKam> TObrazyKam::makeCamera(int index, int count)
{
    auto camera = std::make_unique<TObrazKam>(this, index, count);
    for (int kind = 1; kind <= 6; ++kind)
        camera->setWorker(kind - 1, std::make_unique<FtpWorker>(kind, index, *m_internet));
    camera->setWorker(static_cast<int>(WorkerSlot::Email), std::make_unique<EmailWorker>(index, *m_internet));
    camera->setWorker(static_cast<int>(WorkerSlot::Sms), MakeSmsWorker(index, *m_internet));
    return camera;
}

void TObrazyKam::growTo(int n)
{
    const int before = MaxObrazyKam();
    if (n <= before)
        return;
    std::vector<std::unique_ptr<TObrazKam>> added;
    for (int i = before; i < n; ++i)
        added.push_back(makeCamera(i, n));
    {
        std::unique_lock lock(m_cameraLock);
        for (auto& camera : added)
            m_cameras.push_back(std::move(camera));
    }
    for (const auto& camera : m_cameras)
        camera->placeInGrid(n);
    for (int i = before; i < n; ++i) {
        withNetworkHeld([i] {
            if (PrepareCameraPages(i) == 0)
                RestartCamera(i, OtherCameras::KeepRunning);
        });
    }
}

// Takes no lock. A thread other than the main one must hold cameraLock() for as long as it uses
// the pointer.
TObrazKam* TObrazyKam::camera(int index)
{
    if (index < 0 || index >= static_cast<int>(m_cameras.size()))
        return nullptr;
    return m_cameras[static_cast<size_t>(index)].get();
}

int TObrazyKam::StopOtherCameras(int index)
{
    VISTREL_ASSERT_MAIN_THREAD();
    try {
        for (int i = 0; i < MaxObrazyKam(); ++i) {
            TObrazKam* other = camera(i);
            if (i != index && other->settings()->active && other->graphActive())
                other->graph()->stop();
        }
        return 0;
    } catch (const std::exception& error) {
        WriteLogNow(std::string(" Blad zatrzymania kamer: ") + error.what());
        return -1;
    }
}

int TObrazyKam::RunOtherCameras(int index)
{
    VISTREL_ASSERT_MAIN_THREAD();
    try {
        for (int i = 0; i < MaxObrazyKam(); ++i) {
            TObrazKam* other = camera(i);
            if (i != index && other->settings()->active && other->graphActive())
                other->graph()->run();
        }
        return 0;
    } catch (const std::exception& error) {
        WriteLogNow(std::string(" Blad wznowienia kamer: ") + error.what());
        return -1;
    }
}

void TObrazyKam::withNetworkHeld(const std::function<void()>& work)
{
    // The earlier value is restored afterwards, so in nested calls only the outermost one reports
    // a change.
    const bool wasHeld = m_networkHeld;
    m_networkHeld = true;
    m_internet->INetDetector().CheckNow();
    const std::string before = m_internet->GetLocalAddress();
    const bool onlineBefore = m_internet->Online();
    work();
    // Checked while the hold is still on, so a state callback raised here is ignored and the
    // comparison below triggers at most one restart.
    m_internet->INetDetector().CheckNow();
    m_networkHeld = wasHeld;
    if (!wasHeld && (m_internet->GetLocalAddress() != before || m_internet->Online() != onlineBefore))
        NetworkChanged();
}

void TObrazyKam::infoPause(TextId entry)
{
    Ui().showInfo(Text(entry));
    Delay(kWwwInfoPauseMs);
}

void TObrazyKam::NetworkChanged()
{
    VISTREL_ASSERT_MAIN_THREAD();
    if (m_inNetworkChanged)
        return;
    m_inNetworkChanged = true;
    try {
        const bool online = m_internet->Online();
        Ui().setInternetState(online);
        const GeneralSettings general = General();
        if (general.modeComm == 0 && general.connectMode != kConnectNone) {
            m_watchdog.stop();
            stopServers();
            if (online) {
                infoPause(TextId::PleaseWaitLoggingIn);
                const StationEndpoint web = m_internet->webEndpoint();
                const StationEndpoint stream = m_internet->streamEndpoint();
                const int registered = m_internet->RegisterAddress(web.address, stream.address, web.port, stream.port);
                if (registered < 0) {
                    m_failed = registered;
                } else {
                    m_failed = 0;
                    infoPause(TextId::PleaseWaitStartingTheNetworkConnections);
                    m_http->setBindAddress(m_internet->GetLocalAddress());
                    m_http->setPort(general.p2pLokalPort);
                    m_http->armLoginFromStore();
                    configureHttps(general);
                    m_httpRetry = !m_http->SetActive(true);
                    if (m_httpRetry)
                        WriteLogNow(" Serwer HTTP - nie mozna otworzyc portu " + std::to_string(general.p2pLokalPort));
                    announceWebServer(!m_httpRetry);
                    m_tcp->setPort(general.p2pLokalPort2);
                    // A chosen address binds both servers; otherwise the
                    // stream server takes every address.
                    m_tcp->setBindAddress(ChosenStationAddress());
                    configureStreamTls(general);
                    std::string user;
                    if (ReadUserName(user) == 0) {
                        if (m_tcp->SetActive(true) == 0)
                            SetOutlet(m_outlet.get());
                        else
                            announcePortBusy(AddedText::StreamPortBusy, general.p2pLokalPort2);
                    }
                }
                Ui().showInfo({});
            }
            m_watchdog.start();
        }
    } catch (const std::exception& error) {
        WriteLogNow(std::string(" Blad zmiany stanu sieci: ") + error.what());
    } catch (...) {
        WriteLogNow(" Blad zmiany stanu sieci (przyczyna nieznana)");
    }
    m_inNetworkChanged = false;
    updateClientCount();
}

void TObrazyKam::serverWatchdog()
{
    VISTREL_ASSERT_MAIN_THREAD();
    m_watchdog.stop();
    try {
        if (m_internet->Online() && !m_tcp->Active()) {
            WriteLogNow(" Utracony ServerTCP. Proba wznowienia.");
            m_tcp->setPort(General().p2pLokalPort2);
            if (m_tcp->SetActive(true) == 0)
                SetOutlet(m_outlet.get());
        }
        // A password changed while the station runs (vistrel-reg
        // set-credentials) shuts the old one out of the web pages too; the
        // store is read here, on the main thread that owns it.
        if (m_http->isActive())
            m_http->armLoginFromStore();
        // A port another program held at the start would otherwise keep
        // the owner out of the web pages until the next network change.
        if (m_httpRetry && m_internet->Online() && m_http->SetActive(true)) {
            m_httpRetry = false;
            WriteLogNow(" Serwer HTTP - port " + std::to_string(General().p2pLokalPort) + " otwarty");
            announceWebServer(true);
        }
        updateClientCount();
    } catch (const std::exception& error) {
        WriteLogNow(std::string(" Blad nadzoru serwerow: ") + error.what());
    } catch (...) {
        // A slot of the event loop: nothing may leave it.
        WriteLogNow(" Blad nadzoru serwerow (przyczyna nieznana)");
    }
    m_watchdog.start();
}

void TObrazyKam::announceWebServer(bool listening)
{
    if (!listening) {
        announcePortBusy(AddedText::WebPortBusy, m_http->port());
        return;
    }
    std::string address = m_http->bindAddress();
    if (address.empty() || address == "0.0.0.0")
        address = "127.0.0.1";
    std::string where = "http://" + address + ":" + std::to_string(m_http->listeningPort()) + "/app/";
    if (const int secure = m_http->httpsListeningPort(); secure > 0)
        where += ", https://" + address + ":" + std::to_string(secure) + "/app/ (SHA-256 " + m_http->httpsFingerprint()
            + ")";
    Ui().announce(Text(AddedText::BrowserInterfaceAt) + where);
}

void TObrazyKam::announcePortBusy(AddedText server, int port)
{
    const std::string holder = PortHolder(port);
    Ui().announce(Text(server) + std::to_string(port) + (holder.empty() ? "" : " (" + Text(AddedText::PortHeldBy) + holder + ")")
        + "; " + Text(AddedText::StationKeepsTrying));
}

// The stream server's TLS port carries the station's certificate: the
// owner's files, or its own self-signed one in the home. Without one the
// port stays shut and the plain port works on.
// HTTPS beside plain HTTP on the same routes, with the station's
// certificate as the stream server's TLS port has it. A certificate that
// cannot be used leaves HTTPS off and plain HTTP working.
void TObrazyKam::configureHttps(const GeneralSettings& general)
{
    const bool plainForEveryone = general.plainHttp == 1;
    m_http->setHttps(0, nullptr, false, plainForEveryone, {});
    if (general.httpsPort <= 0)
        return;
    std::string error;
    const auto identity
        = TlsIdentity::forStation(Paths().programFolder, general.httpsCertificate, general.httpsKey, &error);
    SslContextPtr context = identity ? identity->makeServerContext(&error) : nullptr;
    if (!context) {
        WriteLogNow(" Serwer HTTP - HTTPS port " + std::to_string(general.httpsPort) + " off: " + error);
        return;
    }
    if (const std::string warning = identity->keyFileWarning(); !warning.empty())
        WriteLogNow(" Serwer HTTP - " + warning);
    const std::string fingerprint = identity->fingerprint();
    WriteLogNow(" Serwer HTTP - HTTPS port " + std::to_string(general.httpsPort) + ", certificate SHA-256 " + fingerprint);
    // Browsers only trust what the owner brought; HSTS with the station's own
    // certificate would lock them out for a year.
    m_http->setHttps(general.httpsPort, std::move(context), !identity->isStationOwn(), plainForEveryone, fingerprint);
}

void TObrazyKam::configureStreamTls(const GeneralSettings& general)
{
    m_tcp->setTlsPort(-1);
    m_tcp->setTlsContext(nullptr);
    if (general.streamTlsPort <= 0)
        return;
    std::string error;
    const auto identity
        = TlsIdentity::forStation(Paths().programFolder, general.httpsCertificate, general.httpsKey, &error);
    SslContextPtr context = identity ? identity->makeServerContext(&error) : nullptr;
    if (!context) {
        WriteLogNow(" TCP Serwer - TLS port " + std::to_string(general.streamTlsPort) + " off: " + error);
        return;
    }
    WriteLogNow(" TCP Serwer - TLS port " + std::to_string(general.streamTlsPort) + ", certificate SHA-256 "
        + identity->fingerprint());
    m_tcp->setTlsContext(std::shared_ptr<SSL_CTX>(context.release(), SslContextDeleter {}));
    m_tcp->setTlsPort(general.streamTlsPort);
}

// The null test matters during construction, where the player callback is set before the stream
// server exists.
void TObrazyKam::updateClientCount() { Ui().setClientCount(m_tcp ? m_tcp->UserCount() : 0); }

bool TObrazyKam::isOtherAlarmJobBusy(int job) const
{
    // The worker slot of each alarm job, in the order of AlarmJob.
    constexpr WorkerSlot kSlots[] = { WorkerSlot::PreRecordingFilm, WorkerSlot::EventFilm, WorkerSlot::Email,
        WorkerSlot::Sms };
    std::shared_lock lock(m_cameraLock);
    for (const auto& camera : m_cameras) {
        // The job number is a position in kSlots. Job 2, for example, is the e-mail, so positions
        // 0, 1 and 3 are checked on each camera, including the one that asks. The same job busy on
        // another camera does not count.
        for (int other = 0; other < 4; ++other) {
            if (other == job)
                continue;
            if (camera->worker(static_cast<int>(kSlots[other])).isBusy())
                return true;
        }
    }
    return false;
}

bool TObrazyKam::isFileInUse(const std::string& path) const
{
    // The lock is not recursive: a thread that holds it for writing must not ask this, or it would
    // block itself.
    std::shared_lock lock(m_cameraLock);
    for (const auto& camera : m_cameras)
        if (camera->isFileInUse(path))
            return true;
    return false;
}

void TObrazyKam::captureIntervalChanged(int cameraIndex, int intervalMs)
{
    if (TObrazKam* c = camera(cameraIndex))
        c->setDetectionInterval(intervalMs);
}

void TObrazyKam::detectionLevelChanged(int cameraIndex, int level)
{
    if (TObrazKam* c = camera(cameraIndex))
        c->detector().SetGlobalSensitivity(level);
}

void TObrazyKam::stopPublishing(int cameraIndex)
{
    for (PublishSide side : { PublishSide::Www, PublishSide::Wap })
        if (auto publisher = PublisherOf(camera(cameraIndex), side))
            publisher->stop();
}

bool TObrazyKam::connectPublishing(int cameraIndex, PublishSide side, const ServerAccount& account)
{
    auto publisher = PublisherOf(camera(cameraIndex), side);
    // No publisher and a failed connection both give false.
    return publisher && publisher->connect(account) == 0;
}

bool TObrazyKam::publishPages(int cameraIndex, PublishSide side, const CameraSettings& settings)
{
    auto publisher = PublisherOf(camera(cameraIndex), side);
    if (!publisher)
        return false;
    // Every camera of the grid: the pages show the other cameras' rates.
    std::vector<PublishedCamera> cameras;
    // Collected in grid order, so a camera's position in the list is its index.
    for (const auto& c : m_cameras)
        cameras.push_back(PublishedCameraOf(*c->settings()));
    return publisher->publish(side, cameraIndex, settings, cameras) == 0;
}

void TObrazyKam::showPublishResult(int cameraIndex, PublishSide side, bool success)
{
    // Status fields 3 and 4 belong to the browser and WAP sides; RestartCamera clears both when a
    // camera starts.
    if (TObrazKam* c = camera(cameraIndex))
        c->SetStatusText(side == PublishSide::Www ? 3 : 4, Text(success ? 44 : 45));
}

void TObrazyKam::startPeriodicUpload(int, PublishSide) { }

void TObrazyKam::configureEmailSender(int cameraIndex, const ServerAccount& smtp, bool loginAuthentication)
{
    TObrazKam* c = camera(cameraIndex);
    if (!c)
        return;
    if (auto* worker = dynamic_cast<EmailWorker*>(&c->worker(static_cast<int>(WorkerSlot::Email)))) {
        worker->sender().setAccount(smtp, loginAuthentication);
        // The address comes from the camera's current settings, not from the arguments, so those
        // must be up to date before this call.
        worker->sender().setAddress(c->settings()->emailAdres);
    }
}

void TObrazyKam::configureAlarmUploads(int cameraIndex, const ServerAccount& ftp)
{
    TObrazKam* c = camera(cameraIndex);
    if (!c)
        return;
    // Only the two film workers take this account; the page publishing workers keep theirs.
    for (WorkerSlot slot : { WorkerSlot::PreRecordingFilm, WorkerSlot::EventFilm })
        if (auto* worker = dynamic_cast<FtpWorker*>(&c->worker(static_cast<int>(slot))))
            worker->sender().setAccount(ftp);
}

// Lists the devices afresh, whereas deviceList() returns the names found when the set was built.
int TObrazyKam::deviceCount() const { return static_cast<int>(EnumerateVideoDevices().size()); }

int TObrazyKam::findDevice(const std::string& name, int hint) const
{
    const auto devices = EnumerateVideoDevices();
    // The stored position is tried before the name search, which keeps identical devices apart:
    // with two entries named "Cam" and hint 1, the result is 1. If the name has moved, the search
    // by name decides.
    if (hint >= 0 && hint < static_cast<int>(devices.size()) && devices[static_cast<size_t>(hint)] == name)
        return hint;
    return FindVideoDevice(name);
}

int TObrazyKam::formatCount(int device) const
{
    std::shared_ptr<CaptureDevice> opened;
    // A device that cannot be opened counts as having no formats, so 0 does not tell the two cases
    // apart.
    if (OpenVideoDevice(device, opened) != 0 || !opened)
        return 0;
    std::vector<CaptureFormat> formats;
    if (opened->formats(formats) != 0)
        return 0;
    return static_cast<int>(formats.size());
}

}
