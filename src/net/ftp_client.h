#pragma once

#include "config/settings_observer.h"
#include "net/curl_handle.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace vistrel {

// Progress of a transfer, called on the thread that runs it.
struct FtpWorkEvents {
    std::function<void(int64_t total)> workBegin;
    std::function<void(int64_t done)> work;
    std::function<void()> workEnd;
};

// One FTP session over libcurl: active data connections (passive ones when
// TLS may be used), binary transfers,
// 10240-byte buffers, explicit or implicit FTPS as the account's TLS mode
// says (a password goes only over TLS unless the mode is Never; a TLS
// failure is logged naming the server). The session is the easy handle's cached control
// connection; Quit drops it. Every operation except Abort belongs to the
// thread that owns the client.
class FtpClient {
public:
    static constexpr long kBufferSize = 10240;

    void setAccount(const ServerAccount& account);
    const ServerAccount& account() const { return m_account; }
    void setEvents(FtpWorkEvents events) { m_events = std::move(events); }

    // Connects and logs in. 0 or -1 (error()).
    int Connect(std::chrono::milliseconds timeout);
    bool Connected() const { return m_connected; }
    // Stores the local file under the remote path (replacing, never appending).
    int Put(const std::string& localPath, const std::string& remotePath);
    int Rename(const std::string& from, const std::string& to);
    int Delete(const std::string& remotePath);
    int MakeFolder(const std::string& remotePath);
    void Quit();

    // Any thread: the running or next operation ends with an error.
    void Abort()
    {
        m_abort = true;
        m_sockets.shutdownAll();
    }
    // A new job starts without an abort meant for the previous one.
    void ResetAbort() { m_abort = false; }
    const std::string& error() const { return m_error; }

private:
    bool prepare(const std::string& remotePath);
    int perform();
    int command(const std::string& first, const std::string& second = {});
    std::string server() const;
    std::string url(const std::string& remotePath) const;
    static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);

    ServerAccount m_account;
    FtpWorkEvents m_events;
    // Outlives the handle, whose cached sockets it closes.
    AbortableSockets m_sockets;
    CurlHandle m_handle;
    std::chrono::milliseconds m_timeout { 30000 };
    bool m_connected { false };
    bool m_transferring { false };
    std::atomic<bool> m_abort { false };
    std::string m_error;
    char m_errorBuffer[CURL_ERROR_SIZE] {};
};

}
