#include "streamserver/stream_actions.h"

#include "config/settings.h"
#include "streamserver/stream_cameras.h"

#include <algorithm>
#include <memory>

namespace vistrel {

namespace {

// Compares without stopping at the first difference, so the time taken
// tells a guesser nothing about how much of the password was right.
bool SameBytes(const std::vector<uint8_t>& given, const std::string& expected)
{
    if (given.size() != expected.size())
        return false;
    uint8_t difference = 0;
    for (size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<uint8_t>(given[i] ^ static_cast<uint8_t>(expected[i]));
    return difference == 0;
}

}

StreamActions::StreamActions(
    TTCPServer& server, const StreamCameras* cameras, CredentialReader reader, AccountCheck* accounts)
    : m_server(server)
    , m_cameras(cameras)
    , m_reader(std::move(reader))
    , m_accounts(accounts)
{
}

void StreamActions::attach()
{
    m_server.setOnAction(std::ref(*this));
    m_server.setLoginWait([this](const std::string& address) { return m_loginThrottle.waitBefore(address); });
}

void StreamActions::operator()(TTCPMessage& Msg, std::vector<uint8_t>& Buf1, std::vector<uint8_t>& Buf2) const
{
    try {
        switch (Msg.commandCode()) {
        case tcp_command::kLogin:
            login(Msg, Buf1);
            return;
        case tcp_command::kFormatRequest:
            formatRequest(Msg, Buf2);
            return;
        default:
            Msg.Command = 0;
            Msg.DataSize = 0;
            return;
        }
    } catch (...) {
        Msg.Command = tcp_command::kFailed;
        Msg.DataSize = 0;
        Buf2.clear();
    }
}

void StreamActions::refuseThrottled(TTCPMessage& msg, std::chrono::milliseconds) const
{
    // The server holds a waiting connection's refusal back itself (see
    // setLoginWait); no thread sleeps here.
    msg.Command = tcp_command::kLoginRefused;
}

void StreamActions::login(TTCPMessage& msg, const std::vector<uint8_t>& payload) const
{
    msg.DataSize = 0;
    // The server put the connection's peer address there.
    const std::string& address = msg.ClientIP;
    if (const auto wait = m_loginThrottle.waitBefore(address); wait.count() > 0) {
        refuseThrottled(msg, wait);
        return;
    }
    std::string userName;
    std::string password;
    const int status = m_reader ? m_reader(userName, password) : readStoredCredentials(userName, password);
    const bool ownerUsable = status == 0 && !userName.empty() && !password.empty();
    if (!ownerUsable && !m_accounts) {
        msg.Command = tcp_command::kFailed;
        return;
    }
    // The payload runs user name and password together: only a known user
    // name can be told apart, and the rest is never logged.
    const bool ownerName = ownerUsable && payload.size() >= userName.size()
        && std::equal(userName.begin(), userName.end(), payload.begin(),
            [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
    if (ownerName) {
        if (const auto wait = m_loginThrottle.waitBefore(address, userName); wait.count() > 0) {
            refuseThrottled(msg, wait);
            return;
        }
    }
    if (ownerUsable && SameBytes(payload, userName + password)) {
        m_loginThrottle.succeeded(address, userName);
        msg.Cameras = kAllCameras;
        msg.Command = tcp_command::kLoginAccepted;
        return;
    }
    std::string account = ownerName ? userName : std::string();
    if (m_accounts) {
        const std::string_view joined(reinterpret_cast<const char*>(payload.data()), payload.size());
        const AccountCheck::Result result = m_accounts->checkJoined(joined);
        switch (result.outcome) {
        case AccountCheck::Outcome::Granted:
            // A locked account stays out even with the right password.
            if (const auto wait = m_loginThrottle.waitBefore(address, result.grant.name); wait.count() > 0) {
                refuseThrottled(msg, wait);
                return;
            }
            m_loginThrottle.succeeded(address, result.grant.name);
            msg.Cameras = result.grant.cameras;
            msg.Command = tcp_command::kLoginAccepted;
            return;
        case AccountCheck::Outcome::Busy:
            msg.Command = tcp_command::kFailed;
            return;
        case AccountCheck::Outcome::WrongPassword:
            account = result.grant.name;
            break;
        case AccountCheck::Outcome::UnknownName:
            break;
        }
    }
    m_loginThrottle.failed(address, account.empty() ? "?" : account, account);
    msg.Command = tcp_command::kLoginRefused;
}

void StreamActions::formatRequest(TTCPMessage& msg, std::vector<uint8_t>& reply) const
{
    const int camera = msg.Camera;
    msg.DataSize = 0;
    reply.clear();
    if (!m_cameras || camera < 1 || camera > m_cameras->slotCount() || camera > kMaxAccountCameras
        || (msg.Cameras & (1u << (camera - 1))) == 0) {
        msg.Command = tcp_command::kFailed;
        return;
    }
    BitmapInfoHeader format;
    switch (m_cameras->outputFormat(camera, format)) {
    case StreamCameraState::Missing:
        msg.Command = tcp_command::kFailed;
        return;
    case StreamCameraState::Idle:
        msg.Command = 0;
        return;
    case StreamCameraState::Compressing: {
        const auto bytes = format.toBytes();
        reply.assign(bytes.begin(), bytes.end());
        msg.Command = tcp_command::kFormatReply;
        msg.DataSize = static_cast<uint32_t>(reply.size());
        return;
    }
    }
}

int StreamActions::readStoredCredentials(std::string& userName, std::string& password) const
{
    struct Read {
        int status { -1 };
        std::string userName;
        std::string password;
    };
    // The store belongs to the main thread; the result lives on the heap so
    // a call abandoned during a shutdown still has somewhere to write.
    auto read = std::make_shared<Read>();
    const bool done = m_server.runOnMainThread([read] {
        const int userStatus = ReadUserName(read->userName);
        const int passwordStatus = ReadPassword(read->password);
        read->status = (userStatus == 0 && passwordStatus == 0) ? 0 : -1;
    });
    if (!done)
        return -1;
    userName = std::move(read->userName);
    password = std::move(read->password);
    return read->status;
}

}
