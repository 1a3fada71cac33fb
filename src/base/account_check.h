#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel {

// What an account may do. The owner is the station's own credentials; an
// admin may do everything the owner may; a viewer only watches its cameras.
enum class AccountRole { Owner, Admin, Viewer };

// Cameras 1…16 as bits, bit n − 1 for camera n.
using CameraMask = uint16_t;
inline constexpr CameraMask kAllCameras = 0xFFFF;
inline constexpr int kMaxAccountCameras = 16;

// Who a login let in, as the servers need to know it.
struct AccountGrant {
    std::string name;
    AccountRole role { AccountRole::Viewer };
    CameraMask cameras { 0 };

    static AccountGrant owner(std::string name) { return { std::move(name), AccountRole::Owner, kAllCameras }; }
    bool maySee(int camera) const
    {
        return camera >= 1 && camera <= kMaxAccountCameras && (cameras & (1u << (camera - 1))) != 0;
    }
    // Settings, film deletion, the WAP mode: everything but watching.
    bool mayChange() const { return role != AccountRole::Viewer; }
};

// The accounts beside the station's own credentials, for the servers that
// sit below the access layer, which implements it. Any thread, several at
// once. A check may take a good part of a second (a slow hash on purpose);
// it holds no lock that a capture thread takes.
class AccountCheck {
public:
    enum class Outcome {
        Granted,
        WrongPassword, // the name is an account's
        UnknownName,
        Busy, // too many checks at once: try again shortly
    };
    struct Result {
        Outcome outcome { Outcome::UnknownName };
        AccountGrant grant; // when Granted; for WrongPassword only its name
    };

    virtual ~AccountCheck() = default;
    virtual Result check(std::string_view name, std::string_view password) = 0;
    // A login that runs name and password together without a separator (the
    // stream protocol's): the account whose name starts it and whose password
    // is the rest.
    virtual Result checkJoined(std::string_view joined) = 0;
    // The account's role and cameras as they are now, without its password:
    // a login kept in a session follows a change or removal of its account.
    // nullopt when there is no such account any more.
    virtual std::optional<AccountGrant> current(std::string_view name) = 0;
};

// The station's accounts, set by the application before the servers start;
// nullptr: only the station's own credentials let anyone in.
AccountCheck* StationAccounts();
void SetStationAccounts(AccountCheck* accounts);

}
