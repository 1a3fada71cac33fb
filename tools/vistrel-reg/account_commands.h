#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

class SettingsStore;

// What the account commands borrow from the tool: opening the store and
// reading a password (never from the command line).
struct AccountCommandTools {
    // nullptr after writing its own line to stderr; status is the exit code then.
    std::function<std::unique_ptr<SettingsStore>(bool forWriting, int& status)> openStore;
    // nullopt when two typed passwords differ.
    std::function<std::optional<std::string>()> readPassword;
};

// add-user, remove-user, list-users, set-password: the exit status, or
// nullopt when command is none of them.
std::optional<int> RunAccountCommand(
    const std::string& command, const std::vector<std::string>& args, const AccountCommandTools& tools);

extern const char* const kAccountUsage;

}
