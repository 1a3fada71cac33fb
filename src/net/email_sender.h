#pragma once

#include "net/smtp_client.h"
#include "net/worker_life_cycle.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vistrel {

class SenderLink;

// TEmail_Send: the alarm e-mail worker of a camera; sends one message with
// the alarm picture on a background thread (TEmail_SendThread), refusing new
// ones while busy. The picture is deleted once the server took or refused
// the message, and kept when the server could not be reached or TLS could
// not be had.
class TEmailSender {
public:
    static constexpr uint32_t kConnectTimeoutMs = 30000;
    static constexpr uint32_t kStallMs = 61000;
    static constexpr uint32_t kForcedStopWaitMs = 10000;
    static constexpr int kKind = 1;

    TEmailSender(int cameraIndex, SenderLink& link);
    // Stops a running message first, waiting up to 60 s.
    ~TEmailSender();
    TEmailSender(const TEmailSender&) = delete;
    TEmailSender& operator=(const TEmailSender&) = delete;

    int cameraIndex() const { return m_cameraIndex; }

    // The camera's SMTP account and "SMTP Autent".
    void setAccount(const ServerAccount& account, bool loginAuthentication);
    // "Email adres": sender and only recipient.
    void setAddress(const std::string& address) { m_address = address; }

    // 0 started, -1 busy or not prepared.
    int SendAlarmMail(const std::string& body, const std::string& attachmentPath);
    // As the FTP worker's: 0 ended by itself or idle, 1 stopped.
    int StopWorker(uint32_t waitMs);
    // Stops a message running longer than extraMs + 61 s; returns whether busy.
    bool CheckStalled(uint32_t extraMs = 0);
    bool isBusy() const { return m_worker.isBusy(); }
    // The picture of the running message.
    bool isUploading(const std::string& path) const;

private:
    // The running message, for isUploading and a forced stop: written by
    // SendAlarmMail and the forced stop, both on the job giver's thread,
    // under lock; read under lock by any thread.
    struct Running {
        mutable std::mutex lock;
        std::string attachment;
        std::shared_ptr<SmtpClient> client;
    };

    const int m_cameraIndex;
    SenderLink& m_link;
    ServerAccount m_account;
    SmtpAuthentication m_authentication { SmtpAuthentication::None };
    std::string m_address;
    Running m_running;
    WorkerLifeCycle m_worker; // last: its hooks reach m_running
};

}
