#pragma once

#include "config/settings_observer.h"
#include "net/ftp_client.h"
#include "net/worker_life_cycle.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vistrel {

class SenderLink;

enum class ShouldDeleteLocal { No, Yes };

// TFTP_SendFile: an FTP upload worker of a camera, one job at a time on a
// background thread of its own (TFTP_SendFileThread), refusing new jobs
// while busy. Kinds 1 and 2 publish (upload under a temporary "_" name, then
// rename over the visible file, keeping the session open); kinds 3 and 4
// upload alarm films (a failed upload is deleted on the server). Jobs are
// given on the main thread.
class TFtpSender {
public:
    static constexpr uint32_t kConnectTimeoutMs = 30000;
    static constexpr uint32_t kStallMs = 30000;
    static constexpr uint32_t kForcedStopWaitMs = 10000;

    TFtpSender(int kind, int cameraIndex, SenderLink& link);
    // Stops a running job first, waiting up to 60 s.
    ~TFtpSender();
    TFtpSender(const TFtpSender&) = delete;
    TFtpSender& operator=(const TFtpSender&) = delete;

    int kind() const { return m_kind; }
    int cameraIndex() const { return m_cameraIndex; }

    // The account of the configuration; a changed account ends the session.
    void setAccount(const ServerAccount& account);

    // 0 started, -1 busy or the thread could not be made.
    int SendFileAsync(const std::string& localFolder, const std::string& fileName, const std::string& remoteFolder);
    // Uploads on the caller's thread. 0, or -1 (the local file is then kept).
    int SendFileNow(const std::string& fileName, const std::string& localFolder, ShouldDeleteLocal deleteLocal,
        const std::string& remoteFolder);
    // -2 in modes 0 and 3 or off line; otherwise a fresh log-in: 0 or -1.
    int Reconnect();
    // -2 in mode 0; otherwise aborts a running transfer and quits: 0 or -1.
    int Disconnect();

    // Waits up to waitMs for the job, then aborts it, waits 10 s more and at
    // last forgets its thread. 0 when the job ended by itself or was idle, 1
    // when it had to be stopped.
    int StopWorker(uint32_t waitMs);
    // Stops a job without progress for extraMs + 30 s; returns whether still busy.
    bool CheckStalled(uint32_t extraMs = 0);

    bool isBusy() const { return m_worker.isBusy(); }
    bool isTransferring() const { return m_state->transferring.load(); }
    // The job's local file or its temporary copy.
    bool isUploading(const std::string& path) const;
    int64_t workTotal() const { return m_state->workTotal.load(); }
    int64_t workDone() const { return m_state->workDone.load(); }
    int64_t workRate() const { return m_state->workRate.load(); }

    // One upload (TDane_FTP_SendFile).
    struct Job {
        std::string fileName;
        std::string localFolder;
        std::string remoteFolder;
    };

    // Shared with the job's thread, which may outlive a forced stop. The
    // transfer figures are written by the FTP client's events on the job's
    // thread; the job under jobLock by the job giver.
    struct State {
        std::atomic<bool> transferring { false };
        std::atomic<int64_t> workTotal { 0 };
        std::atomic<int64_t> workDone { 0 };
        std::atomic<int64_t> workRate { 0 };
        std::atomic<uint32_t> workStartTick { 0 };
        std::atomic<uint32_t> lastWorkTick { 0 };
        mutable std::mutex jobLock;
        Job job;
    };
    struct Session {
        std::mutex lock; // held by whoever uses the client
        FtpClient client;
    };

private:
    void attachEvents(Session& session);
    // A forced stop's last step: the old thread keeps its session.
    void replaceSession();

    const int m_kind;
    const int m_cameraIndex;
    SenderLink& m_link;
    ServerAccount m_account;
    std::shared_ptr<State> m_state { std::make_shared<State>() };
    // Replaced only on the job giver's thread (a forced stop).
    std::shared_ptr<Session> m_session { std::make_shared<Session>() };
    WorkerLifeCycle m_worker; // last: its hooks reach the members above
};

}
