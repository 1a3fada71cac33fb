#include "access/login.h"

#include "config/settings.h"
#include "config/settings_store.h"

namespace vistrel {

int CheckLogin(const std::string& user, const std::string& password)
{
    try {
        // Without a store nothing was read: an empty name and password
        // must not get in.
        if (!Store())
            return -1;
        std::string storedUser;
        std::string storedPassword;
        if (ReadUserName(storedUser) != 0 || ReadPassword(storedPassword) != 0)
            return -1;
        return storedUser == user && storedPassword == password ? 1 : -1;
    } catch (...) {
        return -1;
    }
}

bool AutoLogin()
{
    std::string user;
    std::string password;
    if (ReadUserName(user) != 0 || ReadPassword(password) != 0)
        return false;
    return CheckLogin(user, password) == 1;
}

}
