#pragma once

#include "net/retrying_queue.h"
#include "net/smtp_client.h"

#include <chrono>
#include <string>

namespace vistrel {

// Sends a camera's short notices (no picture) to its owner's mailbox: each
// tried a few times with growing pauses, every try bounded in time, on a
// thread of its own, so a mail server that is away costs the camera
// nothing. Made for one account and address; a changed one takes a new
// mailer.
class NoticeMailer {
public:
    using Limits = DeliveryLimits;
    // A mail server may be away for minutes: five tries over about eight.
    static constexpr Limits kDefaultLimits { 5, std::chrono::seconds(30), std::chrono::seconds(30), 8 };
    using Figures = RetryingQueue<MailMessage>::Figures;

    // address: "Email adres", the sender and only recipient.
    NoticeMailer(int cameraNumber, const ServerAccount& account, SmtpAuthentication authentication, std::string address,
        Limits limits);
    NoticeMailer(int cameraNumber, const ServerAccount& account, SmtpAuthentication authentication, std::string address)
        : NoticeMailer(cameraNumber, account, authentication, std::move(address), kDefaultLimits)
    {
    }
    // Cuts a try in progress short.
    ~NoticeMailer() = default;
    NoticeMailer(const NoticeMailer&) = delete;
    NoticeMailer& operator=(const NoticeMailer&) = delete;

    // Never waits.
    void post(const std::string& subject, const std::string& line);
    Figures figures() const { return m_queue.figures(); }

private:
    DeliveryOutcome deliver(const MailMessage& message);

    const int m_camera;
    const std::string m_address;
    const Limits m_limits;
    SmtpClient m_client;                // used by the queue's thread; Abort from any
    RetryingQueue<MailMessage> m_queue; // last: its thread uses the members above
};

}
