#pragma once

#include "base/account_check.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel {

// The browser interface's logins: a random token in a cookie stands for
// the account that logged in, until it is logged out or has not been used
// for a day. Held in memory only, at most kMaxSessions (the one used least
// recently gives way). Tokens are looked up by their SHA-256, so a lookup's
// time says nothing about a token's bytes. Any thread.
class WebSessions {
public:
    static constexpr const char* kCookieName = "vistrel_session";
    static constexpr size_t kTokenBytes = 32;
    static constexpr size_t kMaxSessions = 256;
    static constexpr std::chrono::hours kIdleLimit { 24 };

    // The new session's token (hex); empty when no random bytes could be had.
    std::string open(const AccountGrant& grant);
    // The account of a live session, whose idle time starts again.
    std::optional<AccountGrant> find(std::string_view token);
    void close(std::string_view token);
    // Ends every session of the role (the owner's password changed).
    void closeRole(AccountRole role);
    size_t count();

    // The token a request's "Cookie" header carries, or empty.
    static std::string tokenOf(std::string_view cookieHeader);

    // Tests move the clock; nothing else needs to.
    void setClock(std::chrono::steady_clock::time_point (*now)()) { m_now = now; }

private:
    using Digest = std::array<uint8_t, 32>;
    struct Session {
        AccountGrant grant;
        std::chrono::steady_clock::time_point lastUse;
    };
    static Digest digestOf(std::string_view token);

    std::chrono::steady_clock::time_point (*m_now)() { &std::chrono::steady_clock::now };
    std::mutex m_lock;
    std::map<Digest, Session> m_sessions; // under m_lock
};

}
