#include "net/ftp_sender.h"

#include "base/log.h"
#include "base/tick.h"
#include "config/settings.h"
#include "net/sender_link.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace vistrel {

namespace {

bool IsPublishing(int kind) { return kind == 1 || kind == 2; }

AlarmJob AlarmJobOf(int kind) { return kind == 3 ? AlarmJob::PreRecordingUpload : AlarmJob::EventUpload; }

// " FTP Watek " + what + the kind, and the server's cause when known.
void LogThread(const std::string& what, int kind, const std::string& cause = {})
{
    WriteLogNow(" FTP Watek " + what + std::to_string(kind) + (cause.empty() ? "" : " (" + cause + ")"));
}

void PublishFile(FtpClient& client, const TFtpSender::Job& job, const std::string& localName)
{
    if (!client.Connected())
        client.Connect(std::chrono::milliseconds(TFtpSender::kConnectTimeoutMs));
    if (!client.Connected())
        return;
    // Folder and name are joined as they are, so a folder must bring its own closing slash: "cam/"
    // and "a.jpg" give "cam/a.jpg_".
    const std::string temporary = job.remoteFolder + job.fileName + "_";
    // The visible file is replaced only by a complete upload.
    if (client.Put(job.localFolder + localName, temporary) != 0)
        return;
    if (client.Connected())
        client.Rename(temporary, job.remoteFolder + job.fileName);
}

void RunJob(int kind, SenderLink& link, FtpClient& client, const TFtpSender::Job& job)
{
    const int mode = link.connectMode();
    if (mode == kConnectNone)
        return;
    if (mode == kConnectDialUpFallback) {
        // Publishing never dials.
        if (IsPublishing(kind))
            return;
        link.Dial();
    }
    if (!link.isOnline())
        return;
    if (IsPublishing(kind)) {
        PublishFile(client, job, job.fileName + "_");
        return;
    }
    if (client.Connect(std::chrono::milliseconds(TFtpSender::kConnectTimeoutMs)) == 0) {
        const std::string remote = job.remoteFolder + job.fileName;
        if (client.Put(job.localFolder + job.fileName, remote) != 0) {
            const std::string cause = client.error();
            // A partial film is not left on the server, unless the upload
            // was stopped: then the reconnect fails at once and it stays.
            if (!client.Connected())
                client.Connect(std::chrono::milliseconds(TFtpSender::kConnectTimeoutMs));
            if (client.Connected())
                client.Delete(remote);
            LogThread("", kind, cause);
        }
        client.Quit();
    } else {
        LogThread("Connect ", kind, client.error());
    }
    ApplyDialUpRule(link, AlarmJobOf(kind), "FTP", kind);
}

}

TFtpSender::TFtpSender(int kind, int cameraIndex, SenderLink& link)
    : m_kind(kind)
    , m_cameraIndex(cameraIndex)
    , m_link(link)
    , m_worker("FTP", { kStallMs, 0, kForcedStopWaitMs },
          { // Aborting makes the transfer or the log-in fail at its next progress call.
              [this] { m_session->client.Abort(); }, [this] { replaceSession(); } })
{
    attachEvents(*m_session);
}

TFtpSender::~TFtpSender()
{
    StopWorker(60000);
}

void TFtpSender::attachEvents(Session& session)
{
    std::weak_ptr<State> weak = m_state;
    FtpWorkEvents events;
    events.workBegin = [weak](int64_t total) {
        auto state = weak.lock();
        if (!state)
            return;
        const uint32_t now = TickCount();
        state->transferring = true;
        state->workTotal = total;
        state->workStartTick = now;
        state->lastWorkTick = now;
        state->workDone = 0;
    };
    events.work = [weak](int64_t done) {
        auto state = weak.lock();
        if (!state)
            return;
        const uint32_t now = TickCount();
        state->workDone = done;
        state->lastWorkTick = now;
        // Unsigned subtraction stays right when the tick counter wraps: from 4294967290 to 10 is
        // 16.
        const uint32_t elapsed = now - state->workStartTick.load();
        // The rate is an average since the upload began, in bytes per second: 50000 bytes after
        // 2000 ms give 25000. With no time passed the division is skipped and the old rate stays.
        if (elapsed != 0)
            state->workRate = std::llround(static_cast<double>(done) * 1000.0 / elapsed);
    };
    events.workEnd = [weak] {
        if (auto state = weak.lock())
            state->transferring = false;
    };
    session.client.setEvents(std::move(events));
}

void TFtpSender::setAccount(const ServerAccount& account)
{
    m_account = account;
    auto session = m_session;
    // Waiting for the lock here would hold the caller until the job ends.
    std::unique_lock lock(session->lock, std::try_to_lock);
    // A running job keeps its account; the next one takes the new one.
    if (lock.owns_lock())
        session->client.setAccount(account);
}

int TFtpSender::SendFileAsync(const std::string& localFolder, const std::string& fileName,
    const std::string& remoteFolder)
{
    if (isBusy())
        return -1;
    Job job { fileName, localFolder, remoteFolder };
    try {
        if (IsPublishing(m_kind)) {
            // The camera may rewrite its file while the copy is sent.
            std::error_code ec;
            std::filesystem::copy_file(localFolder + fileName, localFolder + fileName + "_",
                std::filesystem::copy_options::overwrite_existing, ec);
        }
        {
            std::lock_guard lock(m_state->jobLock);
            m_state->job = job;
        }
        const uint32_t now = TickCount();
        m_state->workDone = 0;
        m_state->lastWorkTick = now;

        auto session = m_session;
        session->client.setAccount(m_account);
        const bool started = m_worker.start(
            [session, job, account = m_account, kind = m_kind, &link = m_link] {
                std::lock_guard lock(session->lock);
                session->client.setAccount(account);
                session->client.ResetAbort();
                RunJob(kind, link, session->client, job);
            },
            [session, kind = m_kind](const std::string& cause) {
                std::lock_guard lock(session->lock);
                session->client.Quit();
                LogThread("(" + cause + ") ", kind);
            },
            [state = m_state] { state->transferring = false; });
        return started ? 0 : -1;
    } catch (const std::exception& e) {
        WriteCameraLog(m_cameraIndex + 1, std::string(" FTP nie przygotowany (") + e.what() + ")");
        return -1;
    }
}

int TFtpSender::SendFileNow(const std::string& fileName, const std::string& localFolder,
    ShouldDeleteLocal deleteLocal, const std::string& remoteFolder)
{
    if (isBusy())
        return -1;
    const int mode = m_link.connectMode();
    // Nothing is dialled here: the fallback mode is refused even when the link is on line.
    if (mode == kConnectNone || mode == kConnectDialUpFallback || !m_link.isOnline())
        return -1;
    Job job { fileName, localFolder, remoteFolder };
    {
        std::lock_guard lock(m_state->jobLock);
        m_state->job = job;
    }
    auto session = m_session;
    // This upload does not set busy, so CheckStalled and StopWorker do not act on it.
    std::lock_guard lock(session->lock);
    FtpClient& client = session->client;
    client.setAccount(m_account);
    client.ResetAbort();
    if (!client.Connected() && client.Connect(std::chrono::milliseconds(kConnectTimeoutMs)) != 0) {
        client.Quit();
        return -1;
    }
    const std::string temporary = remoteFolder + fileName + "_";
    if (client.Put(localFolder + fileName, temporary) != 0
        || (client.Connected() && client.Rename(temporary, remoteFolder + fileName) != 0)) {
        // Quitting makes the next upload log in again. The local file is kept, since the removal
        // below is not reached.
        client.Quit();
        return -1;
    }
    if (deleteLocal == ShouldDeleteLocal::Yes) {
        std::error_code ec;
        std::filesystem::remove(localFolder + fileName, ec);
    }
    return 0;
}

int TFtpSender::Reconnect()
{
    const int mode = m_link.connectMode();
    if (mode == kConnectNone || mode == kConnectDialUpFallback || !m_link.isOnline())
        return -2;
    auto session = m_session;
    std::unique_lock lock(session->lock, std::try_to_lock);
    if (!lock.owns_lock())
        return -1;
    session->client.setAccount(m_account);
    session->client.Quit();
    return session->client.Connect(std::chrono::milliseconds(kConnectTimeoutMs)) == 0 ? 0 : -1;
}

int TFtpSender::Disconnect()
{
    if (m_link.connectMode() == kConnectNone)
        return -2;
    auto session = m_session;
    std::unique_lock lock(session->lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        // The job's thread holds the session: its aborted transfer quits it.
        if (isTransferring())
            session->client.Abort();
        return 0;
    }
    session->client.Quit();
    return 0;
}

bool TFtpSender::isUploading(const std::string& path) const
{
    if (!isBusy())
        return false;
    std::lock_guard lock(m_state->jobLock);
    // Publishing reads the copy and a film upload the file itself, so both names count as in use.
    const std::string local = m_state->job.localFolder + m_state->job.fileName;
    return path == local || path == local + "_";
}

bool TFtpSender::CheckStalled(uint32_t extraMs) { return m_worker.checkStalled(extraMs, m_state->lastWorkTick.load()); }

int TFtpSender::StopWorker(uint32_t waitMs) { return m_worker.stop(waitMs); }

void TFtpSender::replaceSession()
{
    m_state->transferring = false;
    m_session = std::make_shared<Session>();
    attachEvents(*m_session);
    m_session->client.setAccount(m_account);
}
}
