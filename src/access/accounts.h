#pragma once

#include "base/account_check.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

class SettingsStore;

// An account beside the station's own credentials: its name, what it may
// do, and its password as a slow salted hash (see password_hash.h).
struct Account {
    std::string name;
    AccountRole role { AccountRole::Viewer };
    CameraMask cameras { kAllCameras };
    std::string passwordHash;
};

// One value per account, named after it: "ROLE|CAMERAS|HASH".
inline constexpr std::string_view kAccountsKey = "\\Software\\Vistrel\\Accounts\\";
inline constexpr size_t kMaxUserNameLength = 64;
inline constexpr size_t kMinPasswordLength = 8;
inline constexpr size_t kMaxPasswordLength = 128;
// Each login may try every account whose name starts the stream login.
inline constexpr size_t kMaxAccounts = 64;

// Each returns "" when the input is good, else the reason in one line.
std::string UserNameProblem(std::string_view name);
// Counted in characters (UTF-8); control characters are refused.
std::string PasswordProblem(std::string_view password);

// "admin" or "viewer"; the owner is never an account.
std::optional<AccountRole> ParseRole(std::string_view text);
const char* RoleName(AccountRole role);
// "1,3,12" (each 1…16) or "all"; nullopt with the reason otherwise.
std::optional<CameraMask> ParseCameraList(std::string_view text, std::string& problem);
std::string CameraListText(CameraMask cameras);

std::string AccountRecord(const Account& account);
std::optional<Account> ParseAccountRecord(std::string_view name, std::string_view record);

// Accounts that do not parse are left out (and stay in the store).
std::vector<Account> ReadAccounts(SettingsStore& store);
// Names compare as the store compares them (without regard to ASCII case).
std::optional<Account> FindAccount(SettingsStore& store, std::string_view name);
bool WriteAccount(SettingsStore& store, const Account& account);
bool RemoveAccount(SettingsStore& store, std::string_view name);

}
