#pragma once

#include <functional>
#include <string>

namespace vistrel {

// What the password-change window has in its fields when OK is pressed.
// user is the text of the login window's user field at that moment.
struct PasswordChangeRequest {
    std::string user;
    std::string oldPassword;
    std::string newPassword;
    std::string confirmation;
};

enum class PasswordChangeOutcome {
    Unchanged, // close with OK, nothing stored (new equal to old)
    Stored,    // close with OK, the new password is stored
    Message,   // the window stays open and shows message
};

struct PasswordChangeResult {
    PasswordChangeOutcome outcome { PasswordChangeOutcome::Message };
    int messageEntry { 0 }; // language entry of the message (23 stands for 23 + "10" + 24)
    std::string message;    // the text to show; empty unless outcome is Message
    bool stored { false };  // "P" holds the new password (also after a failed registration refresh)
};

inline constexpr size_t kMaxPasswordLength = 10;

// The registration refresh that follows a stored password. The network side
// installs one; without it (or off line) nothing is registered.
class PasswordRegistration {
public:
    virtual ~PasswordRegistration() = default;
    // The Internet manager reports the station on line.
    virtual bool isOnline() = 0;
    // Registers the station's address again with the credentials now in the
    // store; a negative result is an error, an unreachable server is not.
    virtual int refreshRegistration() = 0;
};
PasswordRegistration* Registration();
void SetPasswordRegistration(PasswordRegistration* registration);

// The rules of the change, in their order: old password checked with the
// login window's user; new equal to old closes unchanged (the confirmation
// is not looked at); characters, then length, then the confirmation; the
// store write; the registration refresh in direct mode with a connection
// while on line. storing runs just before the write (the window shows
// "Please wait" and disables its buttons then).
PasswordChangeResult ChangePassword(const PasswordChangeRequest& request,
    const std::function<void()>& storing = {});

}
