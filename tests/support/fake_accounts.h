#pragma once

#include "base/account_check.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vistrel::test {

// Accounts held in the clear, for the servers' tests: the real ones are
// hashed in the access layer. Any thread.
class FakeAccounts : public AccountCheck {
public:
    void add(const std::string& name, const std::string& password, AccountRole role, CameraMask cameras)
    {
        std::lock_guard lock(m_lock);
        m_accounts[name] = { password, { name, role, cameras } };
    }

    Result check(std::string_view name, std::string_view password) override
    {
        ++m_checks;
        std::lock_guard lock(m_lock);
        const auto it = m_accounts.find(std::string(name));
        if (it == m_accounts.end())
            return { Outcome::UnknownName, {} };
        if (it->second.password != password)
            return { Outcome::WrongPassword, { it->first, AccountRole::Viewer, 0 } };
        return { Outcome::Granted, it->second.grant };
    }
    Result checkJoined(std::string_view joined) override
    {
        ++m_checks;
        std::lock_guard lock(m_lock);
        for (const auto& [name, entry] : m_accounts) {
            if (!joined.starts_with(name))
                continue;
            if (joined.substr(name.size()) == entry.password)
                return { Outcome::Granted, entry.grant };
            return { Outcome::WrongPassword, { name, AccountRole::Viewer, 0 } };
        }
        return { Outcome::UnknownName, {} };
    }
    std::optional<AccountGrant> current(std::string_view name) override
    {
        std::lock_guard lock(m_lock);
        const auto it = m_accounts.find(std::string(name));
        if (it == m_accounts.end())
            return std::nullopt;
        return it->second.grant;
    }
    void remove(const std::string& name)
    {
        std::lock_guard lock(m_lock);
        m_accounts.erase(name);
    }
    int checks() const { return m_checks.load(); }

private:
    struct Entry {
        std::string password;
        AccountGrant grant;
    };
    std::mutex m_lock;
    std::map<std::string, Entry> m_accounts; // under m_lock
    std::atomic<int> m_checks { 0 };
};

}
