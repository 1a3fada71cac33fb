#pragma once

#include <string>

namespace vistrel {

// 1 when both stored credentials read, unscramble and equal the given texts
// exactly (case-sensitive); -1 otherwise, any read failure included.
int CheckLogin(const std::string& user, const std::string& password);

// The login of an automatic start: true ("OK") when the stored credentials
// can be read and CheckLogin accepts them. No window.
bool AutoLogin();

}
