#include "net/ftp_client.h"

#include "base/log.h"

#include <cstdio>
#include <memory>

namespace vistrel {

namespace {

struct FileCloser {
    // unique_ptr does not call this for a null pointer, so a failed fopen does not reach fclose.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

size_t ReadFromFile(char* buffer, size_t size, size_t count, void* file)
{
    return std::fread(buffer, size, count, static_cast<std::FILE*>(file));
}

// Errors after which the control connection cannot be trusted any more.
bool LosesConnection(CURLcode code)
{
    // Other errors, such as an upload or a command refused by the server, leave the session open,
    // so a caller can still send a delete on it.
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_LOGIN_DENIED:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_PORT_FAILED:
        return true;
    default:
        return false;
    }
}

}

void FtpClient::setAccount(const ServerAccount& account)
{
    if (account.host != m_account.host || account.port != m_account.port || account.user != m_account.user
        || account.password != m_account.password || account.tls != m_account.tls
        || account.caFile != m_account.caFile)
        Quit();
    m_account = account;
}

std::string FtpClient::server() const
{
    const int defaultPort = m_account.tls == TlsMode::Implicit ? 990 : 21;
    return HostWithPort(m_account.host, m_account.port > 0 ? m_account.port : defaultPort);
}

std::string FtpClient::url(const std::string& remotePath) const
{
    std::string out = SchemeFor("ftp", m_account.tls) + "://" + server() + "/";
    // Every path element is encoded on its own; a leading slash makes the
    // path absolute on the server rather than relative to the login folder.
    size_t start = 0;
    if (!remotePath.empty() && remotePath.front() == '/') {
        out += "%2F";
        start = 1;
    }
    while (start <= remotePath.size()) {
        const size_t slash = remotePath.find('/', start);
        const size_t end = slash == std::string::npos ? remotePath.size() : slash;
        out += UrlEncode(std::string_view(remotePath).substr(start, end - start));
        if (slash == std::string::npos)
            break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

int FtpClient::progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    auto* client = static_cast<FtpClient*>(self);
    // A non-zero return makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which LosesConnection
    // lists, so an abort also drops the session.
    if (client->m_abort.load())
        return 1;
    if (client->m_transferring && uploaded > 0 && client->m_events.work)
        client->m_events.work(static_cast<int64_t>(uploaded));
    return 0;
}

bool FtpClient::prepare(const std::string& remotePath)
{
    if (!m_handle)
        m_handle = MakeCurlHandle();
    if (!m_handle) {
        m_error = "no curl handle";
        return false;
    }
    CURL* h = m_handle.get();
    // A reset keeps the live control connection of the handle.
    curl_easy_reset(h);
    m_errorBuffer[0] = 0;
    if (!ApplyTls(h, m_account, !m_account.password.empty(), &m_error)) {
        WriteLogNow(" FTP " + server() + ": " + m_error + "; nothing is sent");
        Quit();
        return false;
    }
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(h, CURLOPT_URL, url(remotePath).c_str());
    curl_easy_setopt(h, CURLOPT_USERNAME, m_account.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, m_account.password.c_str());
    // libcurl 7.87 and 7.88 cannot start TLS on an active data connection:
    // a session that may use TLS takes passive ones.
    if (m_account.tls == TlsMode::Never)
        curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_timeout.count()));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>((m_timeout.count() + 999) / 1000));
    curl_easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(m_timeout.count()));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &FtpClient::progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    m_sockets.attach(h);
    m_sockets.setLocalNetworksOnly(SendsPasswordInTheClear(m_account, !m_account.password.empty()));
    if (m_abort.load())
        m_sockets.shutdownAll();
    return true;
}

int FtpClient::perform()
{
    const CURLcode code = curl_easy_perform(m_handle.get());
    if (code == CURLE_OK) {
        m_connected = true;
        m_error.clear();
        return 0;
    }
    m_error = m_errorBuffer[0] ? std::string(m_errorBuffer) : std::string(curl_easy_strerror(code));
    if (const std::string refused = m_sockets.refusedPeer(); !refused.empty()) {
        m_error = PlainPasswordRefusalText(server(), refused);
        WriteLogNow(" FTP " + m_error);
        Quit();
        return -1;
    }
    if (const std::string tls = TlsFailureText(code, server(), m_error); !tls.empty()) {
        WriteLogNow(" FTP " + tls);
        m_error = tls;
        Quit();
        return -1;
    }
    if (LosesConnection(code))
        Quit();
    return -1;
}

int FtpClient::Connect(std::chrono::milliseconds timeout)
{
    Quit();
    // An abort stays until the next job (ResetAbort): a reconnect inside
    // the aborted job must not undo a forced stop.
    m_timeout = timeout;
    if (!prepare(""))
        return -1;
    // With an empty path and no body, libcurl logs in but fetches no listing.
    curl_easy_setopt(m_handle.get(), CURLOPT_NOBODY, 1L);
    return perform();
}

int FtpClient::Put(const std::string& localPath, const std::string& remotePath)
{
    File file(std::fopen(localPath.c_str(), "rb"));
    if (!file) {
        m_error = "cannot open " + localPath;
        return -1;
    }
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::ftell(file.get());
    std::rewind(file.get());
    if (!prepare(remotePath))
        return -1;
    CURL* h = m_handle.get();
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadFromFile);
    curl_easy_setopt(h, CURLOPT_READDATA, file.get());
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size < 0 ? 0 : size));
    // Set only around an upload, so that progress reports no bytes for log-ins and commands.
    // workEnd follows a failed upload too.
    m_transferring = true;
    if (m_events.workBegin)
        m_events.workBegin(size);
    const int result = perform();
    m_transferring = false;
    if (m_events.workEnd)
        m_events.workEnd();
    return result;
}

int FtpClient::command(const std::string& first, const std::string& second)
{
    if (!prepare(""))
        return -1;
    CurlList commands;
    // libcurl sends these in order and stops at the first refusal, so RNTO does not follow a
    // refused RNFR.
    if (!commands.append(first) || (!second.empty() && !commands.append(second))) {
        m_error = "out of memory";
        return -1;
    }
    CURL* h = m_handle.get();
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_QUOTE, commands.get());
    const int result = perform();
    curl_easy_setopt(h, CURLOPT_QUOTE, nullptr);
    return result;
}

int FtpClient::Rename(const std::string& from, const std::string& to)
{
    return command("RNFR " + from, "RNTO " + to);
}

int FtpClient::Delete(const std::string& remotePath)
{
    return command("DELE " + remotePath);
}

int FtpClient::MakeFolder(const std::string& remotePath)
{
    return command("MKD " + remotePath);
}

void FtpClient::Quit()
{
    // Cleaning up the handle sends QUIT on its cached connection.
    m_handle.reset();
    // Quitting without a handle is fine; the next prepare makes a new one.
    m_connected = false;
}

}
