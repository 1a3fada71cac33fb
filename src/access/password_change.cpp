#include "access/password_change.h"

#include "access/login.h"
#include "base/language.h"
#include "base/text_helpers.h"
#include "config/settings.h"
#if VISTREL_SMS_ALARMS
#include "base/log.h"
#include "config/settings_store.h"
#include "net/sms_gateway.h"
#endif

#include <atomic>

namespace vistrel {

namespace {

// Not owned here, and null while nothing is registered. The atomic covers the pointer alone, so
// whoever sets it must keep the object alive while it can be used.
std::atomic<PasswordRegistration*> g_registration { nullptr };

PasswordChangeResult Message(TextId entry)
{
    PasswordChangeResult result;
    result.outcome = PasswordChangeOutcome::Message;
    result.messageEntry = static_cast<int>(entry);
    result.message = entry == TextId::Max
        ? Text(TextId::Max) + std::to_string(kMaxPasswordLength) + Text(TextId::CharactersInPassword)
        : Text(entry);
    return result;
}

// Direct mode with a connection configured: the maker's server knows the
// station by its credentials, so a new password has to reach it.
bool RegistrationWanted()
{
    const GeneralSettings general = General();
    return !general.isWwwServerMode() && general.connectMode != kConnectNone;
}

}

// The station's account on the maker's SMS gateway follows the station's
// password; a refusal is logged and changes nothing here.
static void ChangeSmsGatewayPassword([[maybe_unused]] const PasswordChangeRequest& request)
{
#if VISTREL_SMS_ALARMS
    SettingsStore* store = Store();
    if (!store)
        return;
    const SmsGatewaySites sites = LoadSmsGatewaySites(*store);
    // The gateway account is the user name with "VL" in front, so user "anna" becomes "VLanna".
    if (ChangeGatewayPassword(sites, "VL" + request.user, request.oldPassword, request.newPassword,
            request.confirmation)
        != kSmsSent)
        WriteLogNow("Blad zmiany hasla w Bramce SMS VL");
#endif
}

PasswordRegistration* Registration() { return g_registration.load(); }
void SetPasswordRegistration(PasswordRegistration* registration) { g_registration.store(registration); }

PasswordChangeResult ChangePassword(const PasswordChangeRequest& request, const std::function<void()>& storing)
{
    if (CheckLogin(request.user, request.oldPassword) != 1)
        return Message(TextId::InvalidOldPassword);
    if (request.newPassword == request.oldPassword) {
        PasswordChangeResult result;
        result.outcome = PasswordChangeOutcome::Unchanged;
        return result;
    }
    // Characters before length: a long text with a blank reports the blank.
    if (!IsAlphanumeric(request.newPassword))
        return Message(TextId::InvalidCharacterInPassword);
    if (request.newPassword.size() > kMaxPasswordLength)
        return Message(TextId::Max);
    if (request.confirmation != request.newPassword)
        return Message(TextId::NewPasswordsAreDifferent);

    bool written = false;
    try {
        if (storing)
            storing();
        if (WritePassword(request.newPassword) != 0)
            return Message(TextId::PasswordCouldNotBeSaved);
        written = true;
        ChangeSmsGatewayPassword(request);

        PasswordRegistration* registration = Registration();
        if (registration && RegistrationWanted() && registration->isOnline()
            && registration->refreshRegistration() < 0) {
            PasswordChangeResult result = Message(TextId::PasswordCouldNotBeSaved);
            result.stored = true;
            return result;
        }
    } catch (...) {
        PasswordChangeResult result = Message(TextId::PasswordCouldNotBeSaved);
        result.stored = written;
        return result;
    }

    PasswordChangeResult result;
    result.outcome = PasswordChangeOutcome::Stored;
    result.stored = true;
    return result;
}

}
