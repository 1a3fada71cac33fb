#pragma once

#include "streamserver/tcp_server.h"
#include "base/account_check.h"
#include "base/login_throttle.h"

#include <functional>
#include <string>
#include <vector>

namespace vistrel {

class StreamCameras;

// The station's answers to the requests the server hands on: the login
// against the station's own credentials or one of its accounts, and the
// format request of a camera the login may watch.
// Install with attach(); the actions must outlive the server's activity.
class StreamActions {
public:
    // The account's user name and password: 0 when both were read.
    using CredentialReader = std::function<int(std::string& userName, std::string& password)>;

    // cameras may be null (every format request then fails). Without a
    // reader the credentials come from the settings store, read on the main
    // thread, which owns the store.
    // accounts may be null (only the station's own credentials let anyone in).
    StreamActions(TTCPServer& server, const StreamCameras* cameras, CredentialReader reader = {},
        AccountCheck* accounts = nullptr);

    void attach();
    void operator()(TTCPMessage& Msg, std::vector<uint8_t>& Buf1, std::vector<uint8_t>& Buf2) const;

private:
    void login(TTCPMessage& msg, const std::vector<uint8_t>& payload) const;
    // The refusal of a throttled address or account, held a moment.
    void refuseThrottled(TTCPMessage& msg, std::chrono::milliseconds wait) const;
    void formatRequest(TTCPMessage& msg, std::vector<uint8_t>& reply) const;
    // 0 with both texts, else a failure code; reads on the main thread.
    int readStoredCredentials(std::string& userName, std::string& password) const;

    TTCPServer& m_server;
    const StreamCameras* m_cameras { nullptr };
    CredentialReader m_reader;
    // Set at construction; checked by the gate's checker and the connection
    // threads (it is thread-safe).
    AccountCheck* m_accounts { nullptr };
    // Written by the gate's checker and the connection threads, read by the
    // gate's loop; it has its own lock.
    mutable LoginThrottle m_loginThrottle { " TCP Serwer" };
};

}
