#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vistrel {

// Failed logins per client address (an IPv6 one counted with its /64, see
// AddressGroup), for the servers that take a password
// from the network. Every failure is logged, at most one line a minute per
// address with the count since the last line; after a few failures the
// address must wait, longer after each further one, before its next attempt
// is even checked. Other addresses are never held up. Any thread.
class LoginThrottle {
public:
    struct Policy {
        int freeFailures { 5 };
        std::chrono::milliseconds firstWait { 2000 };
        std::chrono::milliseconds longestWait { std::chrono::minutes(15) };
        std::chrono::milliseconds logInterval { std::chrono::minutes(1) };
        // Addresses remembered at once; the one quiet longest is forgotten first.
        size_t maxAddresses { 4096 };
    };

    // source starts each log line (" HTTP", " Serwer").
    explicit LoginThrottle(std::string source);
    LoginThrottle(std::string source, Policy policy);

    // How long the address must still wait; zero when its attempt may be checked.
    std::chrono::milliseconds waitBefore(const std::string& address);
    // The user name is logged as given, cut and with unprintable bytes
    // replaced; the password never reaches this class.
    void failed(const std::string& address, std::string_view userName);
    void succeeded(const std::string& address);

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

    void makeRoom();

    const std::string m_source;
    const Policy m_policy;
    std::mutex m_lock;
    std::map<std::string, Record> m_records;
};

}
