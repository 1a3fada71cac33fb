#pragma once

#include "base/datetime.h"

#include <string>

namespace vistrel {

class SettingsStore;

// Gateway numbers of "SMS Bramka".
enum class SmsGateway { Maker = 0, EraSponsored = 1, EraOmnix = 2, PsWinCom = 3, Clickatell = 4, PlusGsm = 5 };

// Modes of "SMS typ".
inline constexpr int kSmsPlain = 0;
inline constexpr int kSmsFlash = 1;
inline constexpr int kSmsWapPush = 2;

// Results of a gateway request.
inline constexpr int kSmsSent = 0;
inline constexpr int kSmsNotConfirmed = -3; // no success mark, also after a transport error
inline constexpr int kSmsFailed = -1;       // nothing was sent (no gateway host)

// Where the gateways are: scheme, host and port, no path. The maker's
// gateway host is asked of its web server ("Maker Host") before each request.
struct SmsGatewaySites {
    std::string makerHost; // "Maker Host", host[:port]
    std::string makerSite; // "Maker Site": the success and failure address Era Omnix sends back to
    std::string era { "https://www.eraomnix.pl" };         // "SMS Era URL"
    std::string psWinCom { "https://simple.pswin.com" };   // "SMS PSWinCom URL"
    std::string clickatell { "https://api.clickatell.com" }; // "SMS Clickatell URL"
    std::string plusGsm { "https://www.text.plusgsm.pl" }; // "SMS Plus GSM URL"
};

// Reads the sites from the general settings, writing the defaults of the
// missing ones.
SmsGatewaySites LoadSmsGatewaySites(SettingsStore& store);

struct SmsMessage {
    std::string phone;
    std::string user;
    std::string password;
    std::string text;
    std::string subject; // the sender name: the product's name
    std::string sender;  // "SMS API_id", Clickatell only
    TDateTime when { 0.0 }; // Plus GSM only; the alarm passes the zero date-time
};

// The form body a gateway gets for a message, or empty for a gateway
// number that sends nothing. Every value is form-encoded byte for byte (no
// character-set conversion), so an "&" in a text stays in the text.
std::string SmsRequestBody(int gateway, int mode, const SmsMessage& message, const std::string& makerSite = {});

// One request to the gateway: kSmsSent when it confirmed, else not 0. A
// gateway number outside 0…5 sends nothing and answers kSmsSent.
int SendSms(const SmsGatewaySites& sites, int gateway, int mode, const SmsMessage& message);

// WAP push through the maker's gateway; other gateways send nothing (kSmsSent).
int SendWapPush(const SmsGatewaySites& sites, int gateway, const SmsMessage& message, const std::string& url);

// Changes the station's account password on the maker's gateway.
int ChangeGatewayPassword(const SmsGatewaySites& sites, const std::string& user, const std::string& oldPassword,
    const std::string& newPassword, const std::string& newPasswordAgain);

}
