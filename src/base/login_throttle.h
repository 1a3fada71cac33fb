#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vistrel {

// Failed logins per client address (an IPv6 one counted with its /64, see
// AddressGroup) and per account, for the servers that take a password
// from the network. An account counts the failures from every address, so
// guessing from many addresses is held up too. Every failure is logged, at most one line a minute per
// address with the count since the last line; after a few failures the
// address must wait, longer after each further one, before its next attempt
// is even checked. Other addresses are never held up. Any thread.
class LoginThrottle {
public:
    struct Policy {
        int freeFailures { 5 };
        // An account counts the failures of every address: higher, so that
        // one guesser's address is held up long before it could lock the
        // account's owner out.
        int accountFreeFailures { 20 };
        std::chrono::milliseconds firstWait { 2000 };
        std::chrono::milliseconds longestWait { std::chrono::minutes(15) };
        std::chrono::milliseconds logInterval { std::chrono::minutes(1) };
        // Addresses remembered at once; the one quiet longest is forgotten first.
        size_t maxAddresses { 4096 };
    };

    // source starts each log line (" HTTP", " Serwer").
    explicit LoginThrottle(std::string source);
    LoginThrottle(std::string source, Policy policy);

    // How long the address, or the account named, must still wait; zero
    // when the attempt may be checked.
    std::chrono::milliseconds waitBefore(const std::string& address, std::string_view account = {});
    // The user name is logged as given, cut and with unprintable bytes
    // replaced; the password never reaches this class. account is the name
    // when it is a real account (the owner's or another), else empty: names
    // that exist nowhere are not counted, so they cannot crowd out real ones.
    void failed(const std::string& address, std::string_view userName, std::string_view account = {});
    void succeeded(const std::string& address, std::string_view account = {});

private:
    struct Record {
        int failures { 0 };
        uint32_t lastFailure { 0 };
        uint32_t lockedFrom { 0 };
        uint32_t lockMs { 0 };
        bool logged { false };
        uint32_t lastLog { 0 };
        int unlogged { 0 };
    };

    using Records = std::map<std::string, Record, std::less<>>;
    void makeRoom(Records& records);
    // Counts one failure; true when the record's wait grew.
    bool count(Record& record, uint32_t now, int freeFailures);
    std::chrono::milliseconds waitOf(const Records& records, std::string_view key) const;

    const std::string m_source;
    const Policy m_policy;
    std::mutex m_lock;
    Records m_records;        // by address group, under m_lock
    Records m_accountRecords; // by account name, under m_lock
};

}
