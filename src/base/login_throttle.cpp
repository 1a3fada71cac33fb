#include "base/login_throttle.h"

#include "base/address_group.h"
#include "base/log.h"
#include "base/tick.h"

#include <algorithm>

namespace vistrel {

namespace {

constexpr size_t kLoggedNameLength = 64;

std::string PrintableName(std::string_view name)
{
    std::string printable;
    // Bytes outside 0x20 to 0x7E become '?', so a line end in the name cannot split the log line.
    for (const char c : name.substr(0, kLoggedNameLength))
        printable += c >= 0x20 && c < 0x7F ? c : '?';
    if (name.size() > kLoggedNameLength)
        printable += "...";
    return printable;
}

// An IPv4 address is named alone; an IPv6 one with the group it counts in.
std::string AddressForLog(const std::string& address, const std::string& group)
{
    return group.ends_with("/64") ? address + " (" + group + ")" : group;
}

}

LoginThrottle::LoginThrottle(std::string source)
    : LoginThrottle(std::move(source), Policy {})
{
}

LoginThrottle::LoginThrottle(std::string source, Policy policy)
    : m_source(std::move(source))
    , m_policy(policy)
{
}

std::chrono::milliseconds LoginThrottle::waitOf(const Records& records, std::string_view key) const
{
    const auto it = records.find(key);
    if (it == records.end() || it->second.lockMs == 0)
        return {};
    const uint32_t waited = TickCount() - it->second.lockedFrom;
    return waited >= it->second.lockMs ? std::chrono::milliseconds {}
                                       : std::chrono::milliseconds(it->second.lockMs - waited);
}

std::chrono::milliseconds LoginThrottle::waitBefore(const std::string& address, std::string_view account)
{
    const std::string group = AddressGroup(address);
    std::lock_guard lock(m_lock);
    const auto byAddress = waitOf(m_records, group);
    return account.empty() ? byAddress : std::max(byAddress, waitOf(m_accountRecords, account));
}

bool LoginThrottle::count(Record& record, uint32_t now, int freeFailures)
{
    record.lastFailure = now;
    ++record.failures;
    ++record.unlogged;
    if (record.failures < freeFailures)
        return false;
    // Doubles with every failure past the free ones, up to the longest.
    const int doublings = std::min(record.failures - freeFailures, 30);
    const int64_t wait = std::min<int64_t>(m_policy.firstWait.count() << doublings, m_policy.longestWait.count());
    record.lockedFrom = now;
    record.lockMs = static_cast<uint32_t>(wait);
    return true;
}

void LoginThrottle::failed(const std::string& address, std::string_view userName, std::string_view account)
{
    const std::string group = AddressGroup(address);
    std::string line;
    {
        std::lock_guard lock(m_lock);
        const uint32_t now = TickCount();
        uint32_t accountLockMs = 0;
        if (!account.empty()) {
            if (m_accountRecords.find(account) == m_accountRecords.end())
                makeRoom(m_accountRecords);
            Record& record = m_accountRecords[std::string(account)];
            if (count(record, now, m_policy.accountFreeFailures))
                accountLockMs = record.lockMs;
        }
        if (!m_records.contains(group))
            makeRoom(m_records);
        Record& record = m_records[group];
        count(record, now, m_policy.freeFailures);
        if (record.logged && now - record.lastLog < static_cast<uint32_t>(m_policy.logInterval.count()))
            return;
        line = m_source + " Failed login from " + AddressForLog(address, group) + " as \"" + PrintableName(userName) + "\", "
            + std::to_string(record.unlogged) + (record.unlogged == 1 ? " failure" : " failures");
        const uint32_t lockMs = std::max(record.lockMs, accountLockMs);
        if (lockMs > 0)
            line += ", next attempt checked after " + std::to_string(lockMs / 1000) + " s";
        record.logged = true;
        record.lastLog = now;
        record.unlogged = 0;
    }
    WriteLogNow(line);
}

void LoginThrottle::succeeded(const std::string& address, std::string_view account)
{
    const std::string group = AddressGroup(address);
    std::lock_guard lock(m_lock);
    m_records.erase(group);
    if (const auto it = m_accountRecords.find(account); it != m_accountRecords.end())
        m_accountRecords.erase(it);
}

void LoginThrottle::makeRoom(Records& records)
{
    if (records.size() < m_policy.maxAddresses)
        return;
    const uint32_t now = TickCount();
    auto quietest = std::max_element(records.begin(), records.end(), [now](const auto& a, const auto& b) {
        return now - a.second.lastFailure < now - b.second.lastFailure;
    });
    records.erase(quietest);
}

}
