#include "access/account_book.h"

#include "access/password_hash.h"
#include "config/settings_store.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace vistrel {

AccountBook::AccountBook(std::string storePath)
    : m_storePath(std::move(storePath))
    , m_decoyHash(MakePasswordHash("decoy password"))
    , m_accounts(std::make_shared<const std::vector<Account>>())
{
    if (RAND_bytes(m_digestKey.data(), static_cast<int>(m_digestKey.size())) != 1)
        m_digestKey = {};
}

AccountBook::~AccountBook() = default;

void AccountBook::reload()
{
    std::lock_guard lock(m_lock);
    readLocked(std::chrono::steady_clock::now());
}

AccountBook::Accounts AccountBook::accounts()
{
    std::lock_guard lock(m_lock);
    const auto now = std::chrono::steady_clock::now();
    if (!m_read || now - m_readAt >= kReadInterval)
        readLocked(now);
    return m_accounts;
}

void AccountBook::readLocked(std::chrono::steady_clock::time_point now)
{
    m_read = true;
    m_readAt = now;
    // A connection of its own for each reading: one kept open was seen to
    // go on reading an old state of the file after another process wrote.
    const auto store = SettingsStore::openExisting(m_storePath);
    std::vector<Account> accounts = store ? ReadAccounts(*store) : std::vector<Account> {};
    if (accounts.size() > kMaxAccounts)
        accounts.resize(kMaxAccounts);
    auto same = [](const Account& a, const Account& b) {
        return a.name == b.name && a.role == b.role && a.cameras == b.cameras && a.passwordHash == b.passwordHash;
    };
    if (std::equal(accounts.begin(), accounts.end(), m_accounts->begin(), m_accounts->end(), same))
        return;
    // A changed role, camera list or password counts at once.
    m_remembered.clear();
    m_accounts = std::make_shared<const std::vector<Account>>(std::move(accounts));
}

AccountBook::Digest AccountBook::digestOf(std::string_view name, std::string_view password) const
{
    std::string message(name);
    message.push_back('\0');
    message.append(password);
    Digest digest {};
    unsigned int length = 0;
    HMAC(EVP_sha256(), m_digestKey.data(), static_cast<int>(m_digestKey.size()),
        reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(), &length);
    OPENSSL_cleanse(message.data(), message.size());
    return digest;
}

std::optional<AccountGrant> AccountBook::remembered(const Digest& digest)
{
    std::lock_guard lock(m_lock);
    const auto it = m_remembered.find(digest);
    if (it == m_remembered.end())
        return std::nullopt;
    if (std::chrono::steady_clock::now() - it->second.at >= kRememberFor) {
        m_remembered.erase(it);
        return std::nullopt;
    }
    return it->second.grant;
}

void AccountBook::remember(const Digest& digest, const AccountGrant& grant)
{
    std::lock_guard lock(m_lock);
    if (m_remembered.size() >= kMaxRemembered)
        m_remembered.clear();
    m_remembered[digest] = { grant, std::chrono::steady_clock::now() };
}

AccountCheck::Result AccountBook::verify(
    const std::vector<std::pair<const Account*, std::string_view>>& candidates, std::string_view decoyInput)
{
    if (!m_checkSlots.try_acquire_for(kCheckSlotWait))
        return { Outcome::Busy, {} };
    struct SlotRelease {
        std::counting_semaphore<kConcurrentChecks>& slots;
        ~SlotRelease() { slots.release(); }
    } release { m_checkSlots };
    if (candidates.empty()) {
        VerifyPasswordHash(decoyInput, m_decoyHash);
        return { Outcome::UnknownName, {} };
    }
    for (const auto& [account, password] : candidates)
        if (VerifyPasswordHash(password, account->passwordHash))
            return { Outcome::Granted, { account->name, account->role, account->cameras } };
    // The name is told so the account's failures can be counted.
    return { Outcome::WrongPassword, { candidates.front().first->name, AccountRole::Viewer, 0 } };
}

AccountCheck::Result AccountBook::check(std::string_view name, std::string_view password)
{
    const Accounts accounts = this->accounts();
    const Digest digest = digestOf(name, password);
    if (auto grant = remembered(digest))
        return { Outcome::Granted, std::move(*grant) };
    std::vector<std::pair<const Account*, std::string_view>> candidates;
    for (const Account& account : *accounts)
        if (account.name == name)
            candidates.emplace_back(&account, password);
    Result result = verify(candidates, password);
    if (result.outcome == Outcome::Granted)
        remember(digest, result.grant);
    return result;
}

AccountCheck::Result AccountBook::checkJoined(std::string_view joined)
{
    const Accounts accounts = this->accounts();
    std::vector<std::pair<const Account*, std::string_view>> candidates;
    for (const Account& account : *accounts)
        if (joined.size() > account.name.size() && joined.starts_with(account.name))
            candidates.emplace_back(&account, joined.substr(account.name.size()));
    return verify(candidates, joined);
}

}

namespace vistrel {

std::optional<AccountGrant> AccountBook::current(std::string_view name)
{
    const Accounts all = accounts();
    for (const Account& account : *all)
        if (account.name == name)
            return AccountGrant { account.name, account.role, account.cameras };
    return std::nullopt;
}

}
