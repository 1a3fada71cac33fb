#pragma once

#include "config/settings_observer.h"
#include "net/curl_handle.h"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace vistrel {

struct MailMessage {
    std::string from;
    std::vector<std::string> recipients;
    std::string subject;
    std::vector<std::string> bodyLines;
    // Sent under the file's name without its folder.
    std::vector<std::string> attachments;
};

enum class SmtpAuthentication { None, Login };

// What a send came to: the connection failed (nothing was sent), TLS could
// not be had as the account asks (nothing was sent, no password either), or
// the server took or refused the message.
enum class SmtpResult { Sent, ConnectFailed, TlsFailed, SendFailed };

// One SMTP exchange over libcurl: connect, STARTTLS or implicit TLS as the
// account's mode says, optionally AUTH LOGIN, send one MIME message,
// disconnect. A TLS failure is logged naming the server. Abort may be
// called from any thread.
class SmtpClient {
public:
    void setAccount(const ServerAccount& account, SmtpAuthentication authentication);
    SmtpResult Send(const MailMessage& message, std::chrono::milliseconds timeout);
    void Abort()
    {
        m_abort = true;
        m_sockets.shutdownAll();
    }
    bool isAborted() const { return m_abort.load(); }
    const std::string& error() const { return m_error; }

private:
    ServerAccount m_account;
    SmtpAuthentication m_authentication { SmtpAuthentication::None };
    std::atomic<bool> m_abort { false };
    std::string m_error;
    AbortableSockets m_sockets;
};

// "<address>" unless it already has its angle brackets.
std::string MailboxOf(const std::string& address);

}
