#include "net/email_sender.h"

#include "base/language.h"
#include "base/log.h"
#include "base/tick.h"
#include "base/waits.h"
#include "config/settings.h"
#include "net/sender_link.h"

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace vistrel {

namespace {

constexpr int kProductNameEntry = 119;

void LogThread(const std::string& what)
{
    WriteLogNow(" Email Watek " + what + std::to_string(TEmailSender::kKind));
}

void RunMail(SenderLink& link, SmtpClient& client, const MailMessage& message, const std::string& attachment)
{
    const int mode = link.connectMode();
    if (mode == kConnectNone)
        return;
    if (mode == kConnectDialUpFallback)
        link.Dial();
    if (!link.isOnline())
        return;
    const SmtpResult result = client.Send(message, std::chrono::milliseconds(TEmailSender::kConnectTimeoutMs));
    switch (result) {
    case SmtpResult::Sent:
    case SmtpResult::SendFailed: {
        if (result == SmtpResult::SendFailed)
            LogThread("");
        std::error_code ec;
        std::filesystem::remove(attachment, ec);
        break;
    }
    case SmtpResult::ConnectFailed:
        // The picture stays for the owner to find.
        LogThread("Connect ");
        break;
    case SmtpResult::TlsFailed:
        // Nothing was sent: the picture stays, as when the server is away.
        LogThread("");
        break;
    }
    ApplyDialUpRule(link, AlarmJob::Email, "Email", TEmailSender::kKind);
}

}

TEmailSender::TEmailSender(int cameraIndex, SenderLink& link)
    : m_cameraIndex(cameraIndex)
    , m_link(link)
{
    m_state->startTick = TickCount();
}

TEmailSender::~TEmailSender()
{
    StopWorker(60000);
}

void TEmailSender::setAccount(const ServerAccount& account, bool loginAuthentication)
{
    m_account = account;
    m_authentication = loginAuthentication ? SmtpAuthentication::Login : SmtpAuthentication::None;
}

int TEmailSender::SendAlarmMail(const std::string& body, const std::string& attachmentPath)
{
    if (isBusy())
        return -1;
    try {
        MailMessage message;
        message.from = m_address;
        message.recipients = { m_address };
        message.subject = Text(kProductNameEntry);
        message.bodyLines = { body };
        message.attachments = { attachmentPath };
        auto client = std::make_shared<SmtpClient>();
        client->setAccount(m_account, m_authentication);

        const uint64_t generation = ++m_state->generation;
        m_state->busy = true;
        m_state->startTick = TickCount();
        {
            std::lock_guard lock(m_state->lock);
            m_state->attachment = attachmentPath;
            m_state->client = client;
        }
        auto state = m_state;
        std::thread([state, client, generation, message = std::move(message), attachmentPath, &link = m_link] {
            LowerThreadPriority();
            try {
                RunMail(link, *client, message, attachmentPath);
            } catch (const std::exception& e) {
                client->Abort();
                LogThread(std::string("(") + e.what() + ") ");
            } catch (...) {
                client->Abort();
                LogThread("(?) ");
            }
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

bool TEmailSender::isUploading(const std::string& path) const
{
    if (!isBusy())
        return false;
    std::lock_guard lock(m_state->lock);
    return path == m_state->attachment;
}

bool TEmailSender::CheckStalled(uint32_t extraMs)
{
    if (isBusy() && TicksSince(m_state->startTick.load()) > extraMs + kStallMs)
        StopWorker(0);
    return isBusy();
}

int TEmailSender::StopWorker(uint32_t waitMs)
{
    if (!isBusy())
        return 0;
    if (waitMs > 0 && OczekujNaFalse(m_state->busy, waitMs))
        return 0;
    {
        std::lock_guard stop(WorkerStopLock());
        std::lock_guard lock(m_state->lock);
        if (m_state->client)
            m_state->client->Abort();
    }
    if (!isBusy() || OczekujNaFalse(m_state->busy, kForcedStopWaitMs))
        return 1;
    std::lock_guard stop(WorkerStopLock());
    // The thread cannot be killed: it keeps its own message and ends on its own.
    ++m_state->generation;
    m_state->busy = false;
    std::lock_guard lock(m_state->lock);
    m_state->client.reset();
    return 1;
}

}
