/*
 * Counts failed logins per address group and turns a run of them into a growing wait. It only
 * works out the wait: the caller must ask waitBefore ahead of checking a password and then report
 * the outcome through failed or succeeded. All three reduce the address to the same group key and
 * hold the lock while they use the records.
 */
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

std::chrono::milliseconds LoginThrottle::waitBefore(const std::string& address)
{
    const std::string group = AddressGroup(address);
    std::lock_guard lock(m_lock);
    const auto it = m_records.find(group);
    if (it == m_records.end() || it->second.lockMs == 0)
        return {};
    // Unsigned subtraction holds across the tick's wrap: locked at 4294967000 and asked at 704,
    // the time waited is 1000 ms.
    const uint32_t waited = TickCount() - it->second.lockedFrom;
    return waited >= it->second.lockMs ? std::chrono::milliseconds {}
                                       : std::chrono::milliseconds(it->second.lockMs - waited);
}

void LoginThrottle::failed(const std::string& address, std::string_view userName)
{
    const std::string group = AddressGroup(address);
    std::string line;
    {
        std::lock_guard lock(m_lock);
        // Only a new group needs room; a known one never pushes another out.
        if (!m_records.contains(group))
            makeRoom();
        Record& record = m_records[group];
        const uint32_t now = TickCount();
        record.lastFailure = now;
        ++record.failures;
        ++record.unlogged;
        if (record.failures >= m_policy.freeFailures) {
            // Doubles with every failure past the free ones, up to the longest.
            const int doublings = std::min(record.failures - m_policy.freeFailures, 30);
            // With the default policy the fifth failure waits 2000 ms, the sixth 4000, and the
            // fourteenth would reach 1024000 but is held to 900000. At most 30 doublings keep the
            // default wait well inside 64 bits.
            const int64_t wait = std::min<int64_t>(
                m_policy.firstWait.count() << doublings, m_policy.longestWait.count());
            record.lockedFrom = now;
            record.lockMs = static_cast<uint32_t>(wait);
        }
        // The failure and its wait are already recorded; only the line is held back, and unlogged
        // carries the count to the next one.
        if (record.logged && now - record.lastLog < static_cast<uint32_t>(m_policy.logInterval.count()))
            return;
        line = m_source + " Failed login from " + AddressForLog(address, group) + " as \"" + PrintableName(userName) + "\", "
            + std::to_string(record.unlogged) + (record.unlogged == 1 ? " failure" : " failures");
        if (record.lockMs > 0)
            line += ", next attempt checked after " + std::to_string(record.lockMs / 1000) + " s";
        record.logged = true;
        record.lastLog = now;
        record.unlogged = 0;
    }
    // Written after the lock is released, so a slow disk does not hold up other logins.
    WriteLogNow(line);
}

void LoginThrottle::succeeded(const std::string& address)
{
    const std::string group = AddressGroup(address);
    std::lock_guard lock(m_lock);
    m_records.erase(group);
}

void LoginThrottle::makeRoom()
{
    if (m_records.size() < m_policy.maxAddresses)
        return;
    const uint32_t now = TickCount();
    // Compares ages instead of raw ticks, so the order survives the tick's wrap.
    auto quietest = std::max_element(m_records.begin(), m_records.end(), [now](const auto& a, const auto& b) {
        return now - a.second.lastFailure < now - b.second.lastFailure;
    });
    m_records.erase(quietest);
}

}
