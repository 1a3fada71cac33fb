#include "net/smtp_client.h"

#include "base/datetime.h"
#include "base/log.h"
#include "net/curl_handle.h"

#include <ctime>
#include <filesystem>

namespace vistrel {

namespace {

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

std::string RfcDate()
{
    const std::time_t now = std::time(nullptr);
    const std::tm local = LocalTime(now);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
    return text;
}

// Meant for a failed transfer. After a refused login, for example, the reply code is 535 and not
// 0, so the switch decides and its default answers false: the server was reached.
bool IsConnectFailure(CURLcode code, CURL* handle)
{
    // A server that took the connection but never greeted is as unreachable
    // as one that refused it: nothing was said, nothing can have been sent.
    long response = 0;
    if (code != CURLE_OK && curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response) == CURLE_OK && response == 0)
        return true;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_URL_MALFORMAT:
        return true;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK: {
        // A timeout or an abort counts as a connect failure only if no connection was opened and
        // no connect time was recorded.
        long connected = 0;
        curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connected);
        double connectTime = 0;
        curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME, &connectTime);
        return connected == 0 && connectTime == 0;
    }
    default:
        return false;
    }
}

}

// An empty address becomes "<>", the null sender of SMTP.
std::string MailboxOf(const std::string& address)
{
    if (!address.empty() && address.front() == '<')
        return address;
    return "<" + address + ">";
}

void SmtpClient::setAccount(const ServerAccount& account, SmtpAuthentication authentication)
{
    m_account = account;
    m_authentication = authentication;
}

namespace {

// A nonzero answer makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK.
int AbortWhenAsked(void* client, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<SmtpClient*>(client)->isAborted() ? 1 : 0;
}

}

SmtpResult SmtpClient::Send(const MailMessage& message, std::chrono::milliseconds timeout)
{
    CurlHandle handle = MakeCurlHandle();
    if (!handle) {
        m_error = "no curl handle";
        return SmtpResult::ConnectFailed;
    }
    CURL* h = handle.get();
    m_sockets.attach(h);
    if (m_abort.load())
        m_sockets.shutdownAll();
    char errorBuffer[CURL_ERROR_SIZE] {};
    const int defaultPort = m_account.tls == TlsMode::Implicit ? 465 : 25;
    const std::string server = HostWithPort(m_account.host, m_account.port > 0 ? m_account.port : defaultPort);
    const std::string url = SchemeFor("smtp", m_account.tls) + "://" + server;
    const bool login = m_authentication == SmtpAuthentication::Login;
    if (!ApplyTls(h, m_account, login, &m_error)) {
        WriteLogNow(" SMTP " + server + ": " + m_error + "; nothing is sent");
        return SmtpResult::TlsFailed;
    }
    m_sockets.setLocalNetworksOnly(SendsPasswordInTheClear(m_account, login));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>((timeout.count() + 999) / 1000));
    if (m_authentication == SmtpAuthentication::Login) {
        curl_easy_setopt(h, CURLOPT_USERNAME, m_account.user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, m_account.password.c_str());
        curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, MailboxOf(message.from).c_str());

    CurlList recipients;
    for (const auto& recipient : message.recipients)
        recipients.append(MailboxOf(recipient));
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());

    std::string to;
    for (const auto& recipient : message.recipients)
        to += (to.empty() ? "" : ", ") + recipient;
    CurlList headers;
    headers.append("Date: " + RfcDate());
    headers.append("From: " + message.from);
    headers.append("To: " + to);
    headers.append("Subject: " + message.subject);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    CurlMime mime(curl_mime_init(h));
    const std::string body = JoinLines(message.bodyLines);
    curl_mimepart* text = curl_mime_addpart(mime.get());
    curl_mime_data(text, body.c_str(), CURL_ZERO_TERMINATED);
    curl_mime_type(text, "text/plain; charset=UTF-8");
    curl_mime_encoder(text, "8bit");
    for (const auto& path : message.attachments) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (curl_mime_filedata(part, path.c_str()) != CURLE_OK) {
            m_error = "cannot attach " + path;
            return SmtpResult::SendFailed;
        }
        curl_mime_filename(part, std::filesystem::path(path).filename().c_str());
        curl_mime_type(part, path.ends_with(".jpg") ? "image/jpeg" : "application/octet-stream");
        curl_mime_encoder(part, "base64");
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &AbortWhenAsked);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) {
        m_error.clear();
        return SmtpResult::Sent;
    }
    m_error = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(code));
    if (const std::string refused = m_sockets.refusedPeer(); !refused.empty()) {
        m_error = PlainPasswordRefusalText(server, refused);
        WriteLogNow(" SMTP " + m_error);
        return SmtpResult::TlsFailed;
    }
    if (const std::string tls = TlsFailureText(code, server, m_error); !tls.empty()) {
        WriteLogNow(" SMTP " + tls);
        m_error = tls;
        return SmtpResult::TlsFailed;
    }
    return IsConnectFailure(code, h) ? SmtpResult::ConnectFailed : SmtpResult::SendFailed;
}

}
