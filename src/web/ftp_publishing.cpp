#include "web/ftp_publishing.h"

#include "base/station_paths.h"
#include "config/settings.h"
#include "net/ftp_client.h"
#include "net/ftp_sender.h"
#include "web/page_generation.h"

#include <chrono>
#include <initializer_list>
#include <optional>

namespace vistrel {

namespace {

constexpr int kPublishedCameraPages = 4;

// The sender has no folder command of its own, so the folders are made on
// a short session beside it. Failures are ignored: the folders may exist,
// and a folder that is really missing makes the first upload fail.
void MakeFolders(const ServerAccount& account, std::initializer_list<std::string> folders)
{
    FtpClient client;
    client.setAccount(account);
    if (client.Connect(std::chrono::milliseconds(TFtpSender::kConnectTimeoutMs)) != 0)
        return;
    for (const std::string& folder : folders)
        client.MakeFolder(folder);
    client.Quit();
}

// Without the station's credentials the camera folder would be one that
// every station on the account shares.
bool IsUserFolder(const std::string& folder, const std::string& usersFolder)
{
    return folder.size() > usersFolder.size() + 1 && folder.starts_with(usersFolder) && folder.ends_with('/');
}

// Camera n (1-based) of the set as the pages show it; nothing when the
// station has fewer cameras. The camera being saved shows its new values.
std::optional<PublishedCamera> CameraNumbered(int n, int cameraIndex, const CameraSettings& settings,
    const std::vector<PublishedCamera>& cameras)
{
    const int index = n - 1;
    if (index == cameraIndex)
        return PublishedCameraOf(settings);
    if (index < 0 || index >= static_cast<int>(cameras.size()))
        return std::nullopt;
    return cameras[static_cast<size_t>(index)];
}

// A generated document leaves no local copy once it is on the server.
int SendGenerated(TFtpSender& worker, int made, const std::string& fileName, const std::string& localFolder,
    const std::string& remoteFolder)
{
    if (made != 0)
        return -1;
    return worker.SendFileNow(fileName, localFolder, ShouldDeleteLocal::Yes, remoteFolder);
}

int SendSupplied(TFtpSender& worker, const std::string& fileName, const std::string& localFolder,
    const std::string& remoteFolder)
{
    return worker.SendFileNow(fileName, localFolder, ShouldDeleteLocal::No, remoteFolder);
}

}

PublishedCamera PublishedCameraOf(const CameraSettings& settings)
{
    return { settings.WwwPeriodMs, settings.WapPeriodMs, settings.wap121Obraz };
}

FtpPublisher::FtpPublisher(TFtpSender& pageWorker, TFtpSender& companion)
    : m_pageWorker(pageWorker)
    , m_companion(companion)
{
}

int FtpPublisher::connect(const ServerAccount& account)
{
    try {
        m_pageWorker.setAccount(account);
        m_companion.setAccount(account);
        // A snapshot upload from before the save still holds the session
        // the log-in needs.
        if (m_pageWorker.isBusy())
            m_pageWorker.StopWorker(kRunningUploadWaitMs);
        return m_pageWorker.Reconnect();
    } catch (...) {
        return -1;
    }
}

void FtpPublisher::stop()
{
    m_pageWorker.Disconnect();
    m_companion.Disconnect();
}

int FtpPublisher::publish(PublishSide side, int cameraIndex, const CameraSettings& settings,
    const std::vector<PublishedCamera>& cameras)
{
    switch (side) {
    case PublishSide::Www:
        return FTP_PublikujWWW(cameraIndex, settings, cameras);
    case PublishSide::Wap:
        return FTP_PublikujWAP(cameraIndex, settings, cameras);
    }
    return -1;
}

int FtpPublisher::FTP_PublikujWWW(int cameraIndex, const CameraSettings& settings,
    const std::vector<PublishedCamera>& cameras)
{
    try {
        const std::string& users = settings.FtpUsersFolder;
        const std::string& own = settings.FtpWwwFolder;
        if (!IsUserFolder(own, users))
            return -1;
        const std::string& local = Paths().wwwFolder;
        MakeFolders(settings.publishingAccount(), { users, own });

        if (SendSupplied(m_pageWorker, "php_ver.php", local, users) != 0
            || SendSupplied(m_pageWorker, "index.html", local, users) != 0
            || SendSupplied(m_pageWorker, "dvr_mini.html", local, own) != 0)
            return -1;
        // The background only decorates the pages; they work without it.
        SendSupplied(m_pageWorker, "tlo_dvr_mini.jpg", local, own);

        std::string name;
        if (SendGenerated(m_pageWorker, PublishQuadPageHtml(settings.WwwPeriodMs, name), name, local, own) != 0)
            return -1;
        for (int n = 1; n <= kPublishedCameraPages; ++n) {
            const auto camera = CameraNumbered(n, cameraIndex, settings, cameras);
            const double period = camera ? camera->wwwPeriodMs : kAbsentCameraPeriodMs;
            if (SendGenerated(m_pageWorker, PublishSinglePageHtml(n, period, name), name, local, own) != 0)
                return -1;
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

int FtpPublisher::FTP_PublikujWAP(int cameraIndex, const CameraSettings& settings,
    const std::vector<PublishedCamera>& cameras)
{
    try {
        const std::string& users = settings.FtpUsersFolder;
        const std::string& wapUsers = settings.FtpWapUsersFolder;
        const std::string& own = settings.FtpWapFolder;
        if (!IsUserFolder(own, wapUsers))
            return -1;
        const std::string& www = Paths().wwwFolder;
        const std::string& local = Paths().wapFolder;
        // The users folder too: a station may publish its WAP side alone,
        // and the WAP folders live inside it.
        MakeFolders(settings.publishingAccount(), { users, wapUsers, own });

        if (SendSupplied(m_pageWorker, "php_ver.php", www, users) != 0
            || SendSupplied(m_pageWorker, "index.wml", local, wapUsers) != 0
            || SendSupplied(m_pageWorker, "index_bw.wml", local, wapUsers) != 0)
            return -1;

        // The decks exist for black-and-white and colour WAP only; the
        // dialog lets one choice be on, and colour would be the one made
        // last.
        if (!settings.wap10 && !settings.wap121)
            return -1;
        const bool colour = settings.wap121;
        std::string name;
        const int indexMade = PublishWapIndex(colour && settings.wap121Obraz != 0, name);
        if (SendGenerated(m_pageWorker, indexMade, name, local, own) != 0)
            return -1;

        const auto first = CameraNumbered(1, cameraIndex, settings, cameras);
        const int firstFormat = first ? first->wap121Obraz : settings.wap121Obraz;
        for (int n = 1; n <= kPublishedCameraPages; ++n) {
            const auto camera = CameraNumbered(n, cameraIndex, settings, cameras);
            const double period = camera ? camera->wapPeriodMs : kAbsentCameraPeriodMs;
            const int format = !colour ? 0 : (camera ? camera->wap121Obraz : firstFormat);
            if (SendGenerated(m_pageWorker, PublishWapImageCard(format, n, period, name), name, local, own) != 0)
                return -1;
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

}
