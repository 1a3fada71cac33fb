#include "access/accounts.h"

#include "config/settings_store.h"

#include <algorithm>
#include <charconv>

namespace vistrel {

namespace {

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

size_t CharacterCount(std::string_view text)
{
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}

std::string UserNameProblem(std::string_view name)
{
    if (name.empty())
        return "the user name must not be empty";
    if (name.size() > kMaxUserNameLength)
        return "the user name takes at most " + std::to_string(kMaxUserNameLength) + " bytes";
    // Basic authentication splits name and password at the first colon.
    if (name.find(':') != std::string_view::npos)
        return "the user name must not hold a colon";
    if (std::any_of(name.begin(), name.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
        return "the user name must not hold control characters";
    if (name.front() == ' ' || name.back() == ' ')
        return "the user name must not start or end with a blank";
    return {};
}

std::string PasswordProblem(std::string_view password)
{
    if (std::any_of(password.begin(), password.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
        return "the password must not hold control characters";
    const size_t length = CharacterCount(password);
    if (length < kMinPasswordLength || length > kMaxPasswordLength)
        return "the password takes " + std::to_string(kMinPasswordLength) + " to " + std::to_string(kMaxPasswordLength)
            + " characters";
    return {};
}

std::optional<AccountRole> ParseRole(std::string_view text)
{
    if (text == "admin")
        return AccountRole::Admin;
    if (text == "viewer")
        return AccountRole::Viewer;
    return std::nullopt;
}

const char* RoleName(AccountRole role)
{
    switch (role) {
    case AccountRole::Owner:
        return "owner";
    case AccountRole::Admin:
        return "admin";
    case AccountRole::Viewer:
        return "viewer";
    }
    return "viewer";
}

std::optional<CameraMask> ParseCameraList(std::string_view text, std::string& problem)
{
    if (text == "all")
        return kAllCameras;
    CameraMask cameras = 0;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(',', start);
        const std::string_view item = text.substr(start, end == std::string_view::npos ? end : end - start);
        int number = 0;
        const auto [stop, ec] = std::from_chars(item.data(), item.data() + item.size(), number);
        if (item.empty() || ec != std::errc() || stop != item.data() + item.size() || number < 1
            || number > kMaxAccountCameras) {
            problem = "not a camera number 1-" + std::to_string(kMaxAccountCameras) + ": \"" + std::string(item) + "\"";
            return std::nullopt;
        }
        cameras |= static_cast<CameraMask>(1u << (number - 1));
        if (end == std::string_view::npos)
            return cameras;
        start = end + 1;
    }
}

std::string CameraListText(CameraMask cameras)
{
    if (cameras == kAllCameras)
        return "all";
    std::string text;
    for (int camera = 1; camera <= kMaxAccountCameras; ++camera) {
        if ((cameras & (1u << (camera - 1))) == 0)
            continue;
        if (!text.empty())
            text += ',';
        text += std::to_string(camera);
    }
    return text;
}

std::string AccountRecord(const Account& account)
{
    return std::string(RoleName(account.role)) + "|" + CameraListText(account.cameras) + "|" + account.passwordHash;
}

std::optional<Account> ParseAccountRecord(std::string_view name, std::string_view record)
{
    const size_t first = record.find('|');
    const size_t second = first == std::string_view::npos ? first : record.find('|', first + 1);
    if (second == std::string_view::npos || !UserNameProblem(name).empty())
        return std::nullopt;
    const auto role = ParseRole(record.substr(0, first));
    std::string problem;
    const auto cameras = ParseCameraList(record.substr(first + 1, second - first - 1), problem);
    const std::string_view hash = record.substr(second + 1);
    if (!role || !cameras || *cameras == 0 || !hash.starts_with("scrypt$"))
        return std::nullopt;
    return Account { std::string(name), *role, *cameras, std::string(hash) };
}

std::vector<Account> ReadAccounts(SettingsStore& store)
{
    std::vector<Account> accounts;
    for (const StoredValue& value : store.values(kAccountsKey)) {
        if (value.type != ValueType::String)
            continue;
        if (auto account = ParseAccountRecord(value.name, std::string(value.data.begin(), value.data.end())))
            accounts.push_back(std::move(*account));
    }
    return accounts;
}

std::optional<Account> FindAccount(SettingsStore& store, std::string_view name)
{
    for (Account& account : ReadAccounts(store))
        if (SameNameIgnoringCase(account.name, name))
            return std::move(account);
    return std::nullopt;
}

bool WriteAccount(SettingsStore& store, const Account& account)
{
    return store.writeString(kAccountsKey, account.name, AccountRecord(account));
}

bool RemoveAccount(SettingsStore& store, std::string_view name) { return store.deleteValue(kAccountsKey, name); }

}
