#include "web/web_sessions.h"

#include "base/text_helpers.h"
#include "web/http_support.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <vector>

namespace vistrel {

WebSessions::Digest WebSessions::digestOf(std::string_view token)
{
    Digest digest {};
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest.data());
    return digest;
}

std::string WebSessions::open(const AccountGrant& grant)
{
    std::array<uint8_t, kTokenBytes> bytes {};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return {};
    const std::string token = LowerHex(bytes);
    const auto now = m_now();
    std::lock_guard lock(m_lock);
    std::erase_if(m_sessions, [&](const auto& entry) { return now - entry.second.lastUse >= kIdleLimit; });
    if (m_sessions.size() >= kMaxSessions) {
        const auto oldest = std::min_element(m_sessions.begin(), m_sessions.end(),
            [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
        m_sessions.erase(oldest);
    }
    m_sessions[digestOf(token)] = { grant, now };
    return token;
}

std::optional<AccountGrant> WebSessions::find(std::string_view token)
{
    if (token.size() != 2 * kTokenBytes)
        return std::nullopt;
    const Digest digest = digestOf(token);
    const auto now = m_now();
    std::lock_guard lock(m_lock);
    const auto it = m_sessions.find(digest);
    if (it == m_sessions.end())
        return std::nullopt;
    if (now - it->second.lastUse >= kIdleLimit) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    it->second.lastUse = now;
    return it->second.grant;
}

void WebSessions::close(std::string_view token)
{
    const Digest digest = digestOf(token);
    std::lock_guard lock(m_lock);
    m_sessions.erase(digest);
}

void WebSessions::closeRole(AccountRole role)
{
    std::lock_guard lock(m_lock);
    std::erase_if(m_sessions, [&](const auto& entry) { return entry.second.grant.role == role; });
}

size_t WebSessions::count()
{
    std::lock_guard lock(m_lock);
    return m_sessions.size();
}

std::string WebSessions::tokenOf(std::string_view cookieHeader)
{
    const auto cookies = ParseCookieHeader(cookieHeader);
    const auto it = cookies.find(kCookieName);
    return it == cookies.end() ? std::string() : it->second;
}

}
