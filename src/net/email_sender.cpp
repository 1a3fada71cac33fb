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

// " Email Watek " + what + the kind, and the server's cause when known.
void LogThread(const std::string& what, const std::string& cause = {})
{
    WriteLogNow(
        " Email Watek " + what + std::to_string(TEmailSender::kKind) + (cause.empty() ? "" : " (" + cause + ")"));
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
            LogThread("", client.error());
        std::error_code ec;
        std::filesystem::remove(attachment, ec);
        break;
    }
    case SmtpResult::ConnectFailed:
        // The picture stays for the owner to find.
        LogThread("Connect ", client.error());
        break;
    case SmtpResult::TlsFailed:
        // Nothing was sent: the picture stays, as when the server is away.
        LogThread("", client.error());
        break;
    }
    ApplyDialUpRule(link, AlarmJob::Email, "Email", TEmailSender::kKind);
}

}

TEmailSender::TEmailSender(int cameraIndex, SenderLink& link)
    : m_cameraIndex(cameraIndex)
    , m_link(link)
    , m_worker("Email", { kStallMs, 0, kForcedStopWaitMs },
          { [this] {
               std::lock_guard lock(m_running.lock);
               if (m_running.client)
                   m_running.client->Abort();
           },
              [this] {
                  // Its thread keeps its own message and ends on its own.
                  std::lock_guard lock(m_running.lock);
                  m_running.client.reset();
              } })
{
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
        {
            std::lock_guard lock(m_running.lock);
            m_running.attachment = attachmentPath;
            m_running.client = client;
        }
        const bool started = m_worker.start([client, message = std::move(message), attachmentPath,
                                                &link = m_link] { RunMail(link, *client, message, attachmentPath); },
            [client](const std::string& cause) {
                client->Abort();
                LogThread("(" + cause + ") ");
            });
        return started ? 0 : -1;
    } catch (const std::exception& e) {
        WriteCameraLog(m_cameraIndex + 1, std::string(" Email nie przygotowany (") + e.what() + ")");
        return -1;
    }
}

bool TEmailSender::isUploading(const std::string& path) const
{
    if (!isBusy())
        return false;
    std::lock_guard lock(m_running.lock);
    return path == m_running.attachment;
}

bool TEmailSender::CheckStalled(uint32_t extraMs) { return m_worker.checkStalled(extraMs, m_worker.startTick()); }

int TEmailSender::StopWorker(uint32_t waitMs) { return m_worker.stop(waitMs); }
}
