/*
 * Sends a camera's alarm text on a detached background thread, one message at a time. SendAlarmSms
 * gathers everything the request needs into a job on the caller's thread; the worker then checks
 * the connection, makes the request and applies the dial-up rule. Both sides share a State kept
 * alive by shared_ptr: its busy flag refuses a second message, and its generation number tells a
 * worker whether its end still counts. The link is held by reference, so it must outlive even a
 * worker that StopWorker gave up.
 */
#include "net/sms_sender.h"

#include "base/language.h"
#include "base/log.h"
#include "base/tick.h"
#include "base/waits.h"
#include "config/settings.h"
#include "net/sender_link.h"

#include <exception>
#include <thread>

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
    m_state->startTick = TickCount();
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
        // Camera index 0 gives the base URL followed by "kam1.wml".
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

        // Number and flag are set before the thread exists, so the worker knows its own number and
        // a very quick end cannot be overwritten by a late busy = true.
        const uint64_t generation = ++m_state->generation;
        m_state->busy = true;
        m_state->startTick = TickCount();
        auto state = m_state;
        std::thread([state, generation, job = std::move(job), &link = m_link] {
            LowerThreadPriority();
            try {
                RunSms(link, job);
            } catch (const std::exception& e) {
                WriteLogNow(std::string(" SMS Watek (") + e.what() + ") " + std::to_string(kKind));
            } catch (...) {
                WriteLogNow(" SMS Watek (?) " + std::to_string(kKind));
            }
            // The lock makes check and clear one step against StopWorker. Otherwise a worker just
            // given up could pass the check and then clear the busy flag of the next message.
            std::lock_guard stop(WorkerStopLock());
            if (state->generation.load() == generation)
                state->busy = false;
        }).detach();
        return 0;
    } catch (...) {
        m_state->busy = false;
        return -1;
    }
}

bool TSmsSender::CheckStalled(uint32_t extraMs)
{
    // Even StopWorker(0) may wait kExtraStopWaitMs, so this call can block for about 10 s once a
    // message is over its 21 s.
    if (isBusy() && TicksSince(m_state->startTick.load()) > extraMs + kStallMs)
        StopWorker(0);
    return isBusy();
}

int TSmsSender::StopWorker(uint32_t waitMs)
{
    if (!isBusy())
        return 0;
    if (OczekujNaFalse(m_state->busy, waitMs + kExtraStopWaitMs))
        return 0;
    // The request cannot be cut; its thread keeps its own job and ends on
    // its own, its end no longer counted.
    std::lock_guard stop(WorkerStopLock());
    ++m_state->generation;
    m_state->busy = false;
    return 1;
}

}
