#pragma once

#include "access/accounts.h"
#include "base/account_check.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

namespace vistrel {

class SettingsStore;

// The accounts as the servers check them. Reads the store file through a
// connection of its own (the station's connection belongs to the main
// thread), at most once a second, so an account added or removed by
// vistrel-reg counts from the next login on without a restart.
//
// A password is hashed outside every lock and at most kConcurrentChecks at
// once, so a crowd of logins costs bounded memory and never holds up
// another thread. A login that succeeded is remembered for a while by a
// keyed digest of name and password (never the password), so HTTP Basic,
// which sends the password with every request, is not hashed every time.
class AccountBook : public AccountCheck {
public:
    static constexpr int kConcurrentChecks = 2;
    static constexpr std::chrono::seconds kReadInterval { 1 };
    static constexpr std::chrono::minutes kRememberFor { 10 };
    static constexpr size_t kMaxRemembered = 256;
    static constexpr std::chrono::seconds kCheckSlotWait { 10 };

    explicit AccountBook(std::string storePath);
    ~AccountBook() override;
    AccountBook(const AccountBook&) = delete;
    AccountBook& operator=(const AccountBook&) = delete;

    Result check(std::string_view name, std::string_view password) override;
    Result checkJoined(std::string_view joined) override;
    std::optional<AccountGrant> current(std::string_view name) override;

    // Reads the store now rather than at the next interval.
    void reload();

private:
    using Accounts = std::shared_ptr<const std::vector<Account>>;
    using Digest = std::array<uint8_t, 32>;
    struct Remembered {
        AccountGrant grant;
        std::chrono::steady_clock::time_point at;
    };

    Accounts accounts();
    void readLocked(std::chrono::steady_clock::time_point now);
    Digest digestOf(std::string_view name, std::string_view password) const;
    std::optional<AccountGrant> remembered(const Digest& digest);
    void remember(const Digest& digest, const AccountGrant& grant);
    // Hashes the password against each candidate in turn, inside a check slot.
    Result verify(const std::vector<std::pair<const Account*, std::string_view>>& candidates, std::string_view decoyInput);

    const std::string m_storePath;
    // Random for each process: the remembered digests mean nothing elsewhere.
    std::array<uint8_t, 32> m_digestKey {};
    // Hashed for unknown names, so the time taken does not tell which names exist.
    const std::string m_decoyHash;
    std::counting_semaphore<kConcurrentChecks> m_checkSlots { kConcurrentChecks };

    // Guards everything below; taken by server connection threads only,
    // never across a hash.
    std::mutex m_lock;
    Accounts m_accounts;
    std::chrono::steady_clock::time_point m_readAt {};
    bool m_read { false };
    std::map<Digest, Remembered> m_remembered;
};

}
