#include "net/notice_mailer.h"

#include "base/log.h"

namespace vistrel {

NoticeMailer::NoticeMailer(int cameraNumber, const ServerAccount& account, SmtpAuthentication authentication,
    std::string address, Limits limits)
    : m_camera(cameraNumber)
    , m_address(std::move(address))
    , m_limits(limits)
    , m_queue(
          limits, [this](const MailMessage& message) { return deliver(message); },
          [this](const MailMessage&, const DeliveryOutcome& last) {
              WriteCameraLog(m_camera, " Email powiadomienie pominiete (" + last.detail + ")");
          },
          [this] { m_client.Abort(); })
{
    m_client.setAccount(account, authentication);
}

void NoticeMailer::post(const std::string& subject, const std::string& line)
{
    MailMessage message;
    message.from = m_address;
    message.recipients = { m_address };
    message.subject = subject;
    message.bodyLines = { line };
    m_queue.post(std::move(message));
}

DeliveryOutcome NoticeMailer::deliver(const MailMessage& message)
{
    switch (m_client.Send(message, m_limits.tryTimeout)) {
    case SmtpResult::Sent:
        return DeliveryOutcome::delivered();
    case SmtpResult::ConnectFailed:
    case SmtpResult::SendFailed:
        return DeliveryOutcome::again(m_client.error());
    case SmtpResult::TlsFailed:
        // The account asks for what the server cannot give: no try will.
        return DeliveryOutcome::refused(m_client.error());
    }
    return DeliveryOutcome::again(m_client.error());
}

}
