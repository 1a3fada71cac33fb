#include "net/sms_sender.h"

#include "base/language.h"
#include "base/log.h"
#include "config/settings.h"
#include "net/sender_link.h"

#include <exception>

namespace vistrel {

namespace {

constexpr int kProductNameEntry = 119;

struct SmsJob {
    int cameraNumber { 0 };
    int gateway { 0 };
    int mode { kSmsPlain };
    std::string url;
    SmsMessage message;
    SmsGatewaySites sites;
};

void RunSms(SenderLink& link, const SmsJob& job)
{
    const int connection = link.connectMode();
    if (connection == kConnectNone)
        return;
    if (connection == kConnectDialUpFallback)
        link.Dial();
    // Offline even after a dial: the message is dropped without a log entry, and SendAlarmSms has
    // already answered 0.
    if (!link.isOnline())
        return;
    const int result = job.mode == kSmsWapPush ? SendWapPush(job.sites, job.gateway, job.message, job.url)
                                               : SendSms(job.sites, job.gateway, job.mode, job.message);
    if (result != kSmsSent)
        WriteLogNow(" Kam" + std::to_string(job.cameraNumber) + " Blad SMS - " + std::to_string(job.gateway));
    ApplyDialUpRule(link, AlarmJob::Sms, "SMS", TSmsSender::kKind);
}

}

TSmsSender::TSmsSender(int cameraIndex, SenderLink& link, CredentialReader credentials, BaseUrlReader baseUrl)
    : m_cameraIndex(cameraIndex)
    , m_link(link)
    , m_credentials(std::move(credentials))
    , m_baseUrl(std::move(baseUrl))
{
}

TSmsSender::~TSmsSender() { StopWorker(20000); }

int TSmsSender::SendAlarmSms(const std::string& text)
{
    if (isBusy() || m_account.gateway < 0)
        return -1;
    try {
        SmsJob job;
        job.cameraNumber = m_cameraIndex + 1;
        job.gateway = m_account.gateway;
        job.mode = m_account.mode;
        job.sites = m_sites;
        if (job.mode == kSmsWapPush && m_baseUrl)
            job.url = m_baseUrl() + "kam" + std::to_string(m_cameraIndex + 1) + ".wml";
        job.message.phone = m_account.phone;
        job.message.text = text;
        job.message.subject = Text(kProductNameEntry);
        job.message.sender = m_account.sender;
        if (job.gateway == static_cast<int>(SmsGateway::Maker)) {
            std::string user;
            std::string password;
            if (!m_credentials || !m_credentials(user, password))
                return -1;
            job.message.user = "VL" + user;
            job.message.password = password;
        } else {
            job.message.user = m_account.user;
            job.message.password = m_account.password;
        }

        const bool started = m_worker.start([job = std::move(job), &link = m_link] { RunSms(link, job); },
            [](const std::string& cause) { WriteLogNow(" SMS Watek (" + cause + ") " + std::to_string(kKind)); });
        return started ? 0 : -1;
    } catch (const std::exception& e) {
        WriteCameraLog(m_cameraIndex + 1, std::string(" SMS nie przygotowany (") + e.what() + ")");
        return -1;
    }
}

bool TSmsSender::CheckStalled(uint32_t extraMs) { return m_worker.checkStalled(extraMs, m_worker.startTick()); }

int TSmsSender::StopWorker(uint32_t waitMs) { return m_worker.stop(waitMs); }
}
