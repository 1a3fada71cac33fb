#pragma once

#include "net/sms_gateway.h"
#include "net/worker_life_cycle.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vistrel {

class SenderLink;

// The camera's SMS settings the worker sends with.
struct SmsAccount {
    int gateway { -1 };   // "SMS Bramka"; below 0 nothing is sent
    int mode { kSmsPlain }; // "SMS typ"
    std::string phone;    // "SMS tel"
    std::string user;     // "SMS User" (gateways 1…5)
    std::string password; // "SMS Pass"
    std::string sender;   // "SMS API_id"
};

// The alarm SMS worker of a camera: one message at a time on a background
// thread, new ones refused while busy.
class TSmsSender {
public:
    static constexpr uint32_t kStallMs = 21000;
    static constexpr uint32_t kExtraStopWaitMs = 10000;
    static constexpr int kKind = 1;

    // The station's credentials for the maker's gateway (false when they
    // cannot be read) and the station's base URL for WAP push links; both
    // asked on the caller's thread when a message is handed over.
    using CredentialReader = std::function<bool(std::string& user, std::string& password)>;
    using BaseUrlReader = std::function<std::string()>;

    TSmsSender(int cameraIndex, SenderLink& link, CredentialReader credentials, BaseUrlReader baseUrl);
    // Stops a running message first, waiting up to 20 s (and 10 s more).
    ~TSmsSender();
    TSmsSender(const TSmsSender&) = delete;
    TSmsSender& operator=(const TSmsSender&) = delete;

    void setAccount(const SmsAccount& account) { m_account = account; }
    void setSites(const SmsGatewaySites& sites) { m_sites = sites; }

    // 0 started; -1 busy, or the station's credentials unreadable for gateway 0.
    int SendAlarmSms(const std::string& text);
    // A request cannot be cut: waits waitMs and 10 s more for it (not at
    // all for a zero wait), then forgets its thread. 0 ended, 1 forgotten.
    int StopWorker(uint32_t waitMs);
    bool CheckStalled(uint32_t extraMs = 0);
    bool isBusy() const { return m_worker.isBusy(); }

private:
    const int m_cameraIndex;
    SenderLink& m_link;
    CredentialReader m_credentials;
    BaseUrlReader m_baseUrl;
    SmsAccount m_account;
    SmsGatewaySites m_sites;
    WorkerLifeCycle m_worker { "SMS", { kStallMs, kExtraStopWaitMs, 0 } };
};

}
