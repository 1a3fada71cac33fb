#include "account_commands.h"

#include "access/accounts.h"
#include "access/password_hash.h"
#include "config/settings.h"
#include "config/settings_store.h"

#include <iostream>

namespace vistrel {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;

int Fail(int status, const std::string& message)
{
    std::cerr << "vistrel-reg: " << message << '\n';
    return status;
}

std::optional<std::string> NewPassword(const AccountCommandTools& tools, int& status)
{
    const std::optional<std::string> password = tools.readPassword();
    if (!password) {
        status = Fail(kExitBadInput, "the passwords differ");
        return std::nullopt;
    }
    if (const std::string problem = PasswordProblem(*password); !problem.empty()) {
        status = Fail(kExitBadInput, problem);
        return std::nullopt;
    }
    return password;
}

int AddUser(const std::vector<std::string>& args, const AccountCommandTools& tools)
{
    if (args.size() < 2 || args.size() > 3)
        return Fail(kExitBadInput, "add-user takes NAME admin|viewer [CAMERAS]");
    const std::string& name = args[0];
    if (const std::string problem = UserNameProblem(name); !problem.empty())
        return Fail(kExitBadInput, problem);
    const auto role = ParseRole(args[1]);
    if (!role)
        return Fail(kExitBadInput, "no role \"" + args[1] + "\" (admin, viewer)");
    std::string problem;
    const auto cameras = ParseCameraList(args.size() == 3 ? args[2] : "all", problem);
    if (!cameras)
        return Fail(kExitBadInput, problem + " (CAMERAS: numbers 1-16 separated by commas, or all)");
    int status = kExitOk;
    const auto password = NewPassword(tools, status);
    if (!password)
        return status;

    auto store = tools.openStore(true, status);
    if (!store)
        return status;
    std::string owner;
    if (ReadUserName(owner, store.get()) == 0 && owner == name)
        return Fail(kExitBadInput, "\"" + name + "\" is the station's own user name");
    if (FindAccount(*store, name))
        return Fail(kExitBadInput, "there is already a user \"" + name + "\" (set-password changes its password)");
    if (ReadAccounts(*store).size() >= kMaxAccounts)
        return Fail(kExitBadInput, "the station takes at most " + std::to_string(kMaxAccounts) + " users");
    Account account { name, *role, *cameras, MakePasswordHash(*password) };
    if (account.passwordHash.empty())
        return Fail(kExitFailed, "cannot hash the password");
    if (!WriteAccount(*store, account))
        return Fail(kExitFailed, "cannot write: " + store->lastError());
    return kExitOk;
}

int RemoveUser(const std::vector<std::string>& args, const AccountCommandTools& tools)
{
    if (args.size() != 1)
        return Fail(kExitBadInput, "remove-user takes NAME");
    int status = kExitOk;
    auto store = tools.openStore(false, status);
    if (!store)
        return status;
    const auto account = FindAccount(*store, args[0]);
    if (!account)
        return Fail(kExitBadInput, "no user \"" + args[0] + "\"");
    if (!RemoveAccount(*store, account->name))
        return Fail(kExitFailed, "cannot write: " + store->lastError());
    return kExitOk;
}

int ListUsers(const std::vector<std::string>& args, const AccountCommandTools& tools)
{
    if (!args.empty())
        return Fail(kExitBadInput, "list-users takes no arguments");
    int status = kExitOk;
    auto store = tools.openStore(false, status);
    if (!store)
        return status;
    for (const Account& account : ReadAccounts(*store))
        std::cout << account.name << '\t' << RoleName(account.role) << '\t' << CameraListText(account.cameras) << '\n';
    return kExitOk;
}

int SetPassword(const std::vector<std::string>& args, const AccountCommandTools& tools)
{
    if (args.size() != 1)
        return Fail(kExitBadInput, "set-password takes NAME");
    int status = kExitOk;
    auto store = tools.openStore(false, status);
    if (!store)
        return status;
    auto account = FindAccount(*store, args[0]);
    if (!account)
        return Fail(kExitBadInput, "no user \"" + args[0] + "\"");
    const auto password = NewPassword(tools, status);
    if (!password)
        return status;
    account->passwordHash = MakePasswordHash(*password);
    if (account->passwordHash.empty())
        return Fail(kExitFailed, "cannot hash the password");
    if (!WriteAccount(*store, *account))
        return Fail(kExitFailed, "cannot write: " + store->lastError());
    return kExitOk;
}

}

const char* const kAccountUsage
    = "  add-user NAME admin|viewer [CAMERAS]   an account for the web and stream servers; CAMERAS\n"
      "                                     like 1,3 (default: all); the password comes from stdin\n"
      "  remove-user NAME\n"
      "  list-users                         names, roles and cameras\n"
      "  set-password NAME                  the new password comes from stdin\n";

std::optional<int> RunAccountCommand(
    const std::string& command, const std::vector<std::string>& args, const AccountCommandTools& tools)
{
    if (command == "add-user")
        return AddUser(args, tools);
    if (command == "remove-user")
        return RemoveUser(args, tools);
    if (command == "list-users")
        return ListUsers(args, tools);
    if (command == "set-password")
        return SetPassword(args, tools);
    return std::nullopt;
}

}
