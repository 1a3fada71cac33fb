#include "net/sms_gateway.h"

#include "base/log.h"
#include "config/settings_store.h"
#include "net/caught_cause.h"
#include "net/curl_handle.h"
#include "net/maker_request.h"

#include <algorithm>
#include <cctype>

namespace vistrel {

namespace {

// Long enough for any gateway's answer page; a longer reply is no answer.
constexpr size_t kMaxReply = 256 * 1024;
// Below the SMS worker's 21 s watchdog.
constexpr long kConnectTimeoutMs = 10000;
// Covers the whole transfer, connecting included: after 9 s of connecting, 9 s remain for the
// answer.
constexpr long kTimeoutMs = 18000;

// A failed post leaves the default values, so callers can search body and location without testing
// arrived: empty text holds no mark and counts as not confirmed.
struct PostReply {
    bool arrived { false };
    long status { 0 };
    std::string body;
    std::string location;
};

// libcurl calls this for each header line, line ending included. Only the received letters are
// lowered for the comparison, so the pattern must stay in lower case. "Location:  /ok" with its
// line ending stores "/ok"; a value of blanks stores an empty string, and a later Location line
// replaces an earlier one.
size_t KeepLocation(char* data, size_t size, size_t count, void* target)
{
    const size_t length = size * count;
    const std::string line(data, length);
    constexpr std::string_view name = "location:";
    if (line.size() > name.size()
        && std::equal(name.begin(), name.end(), line.begin(),
            [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
        std::string value = line.substr(name.size());
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        *static_cast<std::string*>(target) = first == std::string::npos ? "" : value.substr(first, last - first + 1);
    }
    // Returning another count than the one handed over makes libcurl abort the transfer.
    return length;
}

// One form POST on a fresh client; redirects are not followed, since a
// gateway's redirection is its answer.
PostReply Post(const std::string& url, const std::string& body)
{
    PostReply reply;
    CurlHandle handle = MakeCurlHandle();
    if (!handle)
        return reply;
    CURL* h = handle.get();
    // libcurl keeps only a pointer to this list, so it has to live until the transfer is over.
    CurlList headers;
    headers.append("Content-Type: application/x-www-form-urlencoded");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The body is not copied either; it stays the caller's and must not change during the
    // transfer. The explicit size below spares libcurl from measuring it up to a zero byte.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTimeoutMs);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Vistrel)");
    CappedBody answer(kMaxReply);
    answer.attach(h);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &KeepLocation);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply.location);
    // CURLE_OK means the transfer completed, whatever the HTTP status: an error page arrives too
    // and is judged by its text.
    reply.arrived = curl_easy_perform(h) == CURLE_OK && !answer.overflowed;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    if (!reply.arrived)
        return {}; // nothing of a broken or oversized reply is judged
    reply.body = std::move(answer.text);
    return reply;
}

bool Contains(const std::string& text, std::string_view mark) { return text.find(mark) != std::string::npos; }

// Only the value is encoded. The name goes in as written, so it can carry the "&", the "=" and
// fixed pairs such as "jez=pol".
std::string Field(std::string_view name, std::string_view value) { return std::string(name) + UrlEncode(value); }

// The host the maker's web server names for its gateway right now.
std::string MakerGatewayHost(const SmsGatewaySites& sites)
{
    const HttpReply reply = MakerGet(sites.makerHost, "/serw_of_smsgateway.html");
    if (!reply.ok)
        return {};
    // Blanks and line breaks go wherever they stand, so a page holding "host:8080" and a newline
    // still gives a usable name.
    std::string host = reply.body;
    host.erase(std::remove_if(host.begin(), host.end(), [](unsigned char c) { return std::isspace(c); }), host.end());
    // A host and an optional port, nothing that could turn the URL elsewhere.
    const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        // A "/" would begin the path early, and an "@" would turn the text before it into login
        // data; either one rejects the whole answer.
        return std::isalnum(c) || c == '.' || c == '-' || c == ':';
    });
    return plain ? host : std::string();
}

// Without a host nothing has been posted, hence kSmsFailed. Once the post is made, only the mark
// gives kSmsSent; a timeout, an oversized page and a refusal all come out as kSmsNotConfirmed.
int MakerRequest(const SmsGatewaySites& sites, const std::string& path, const std::string& body, std::string_view mark)
{
    const std::string host = MakerGatewayHost(sites);
    if (host.empty())
        return kSmsFailed;
    const PostReply reply = Post("http://" + host + path, body);
    return Contains(reply.body, mark) ? kSmsSent : kSmsNotConfirmed;
}

// The paths joined on in SendSms begin with a slash, so "host//" is cut to "host" to leave just
// one.
std::string Trimmed(std::string url)
{
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

// "SMS został wysłany" and "Twoja wiadomość została wysłana" in ISO-8859-2.
constexpr std::string_view kMakerSentMark = "SMS zosta\xB3 wys\xB3""any";
// The literals break off after an escape when an "a" follows, because a hex escape swallows every
// hex digit behind it: \xB3a would be read as one number. The search compares bytes, so the marks
// must stay in the page's encoding.
constexpr std::string_view kPlusSentMark = "Twoja wiadomo\xB6\xE6 zosta\xB3""a wys\xB3""ana";
// Here the page's character entities are part of the mark, which is therefore plain ASCII.
constexpr std::string_view kPasswordChangedMark = "Has&#322;o zosta&#322;o zmienione";

}

SmsGatewaySites LoadSmsGatewaySites(SettingsStore& store)
{
    SmsGatewaySites sites;
    store.readString(kRootKey, "Maker Host", sites.makerHost, "");
    store.readString(kRootKey, "Maker Site", sites.makerSite, "");
    // An untouched object supplies the type's own values as defaults for the four gateway
    // addresses.
    const SmsGatewaySites defaults;
    store.readString(kRootKey, "SMS Era URL", sites.era, defaults.era);
    store.readString(kRootKey, "SMS PSWinCom URL", sites.psWinCom, defaults.psWinCom);
    store.readString(kRootKey, "SMS Clickatell URL", sites.clickatell, defaults.clickatell);
    store.readString(kRootKey, "SMS Plus GSM URL", sites.plusGsm, defaults.plusGsm);
    return sites;
}

// Field names and their order differ by gateway, and so does the use of the message's members. A
// gateway number without a case gives an empty body.
std::string SmsRequestBody(int gateway, int mode, const SmsMessage& m, const std::string& makerSite)
{
    switch (gateway) {
    case static_cast<int>(SmsGateway::Maker): {
        std::string body = Field("jez=pol&user=", m.user) + Field("&pass=", m.password) + Field("&nrtel=", m.phone)
            + Field("&nadawca=", m.subject) + Field("&tekst=", m.text);
        // Any other mode adds no field and leaves the choice to the gateway.
        if (mode == kSmsPlain)
            body += "&mode=norm";
        else if (mode == kSmsFlash)
            body += "&mode=flash";
        return body;
    }
    case static_cast<int>(SmsGateway::EraSponsored):
    case static_cast<int>(SmsGateway::EraOmnix):
        // "singnature" is the gateway's own spelling.
        return Field("login=", m.user) + Field("&password=", m.password) + Field("&message=", m.text)
            + Field("&singnature=", m.subject) + Field("&number=", m.phone) + Field("&success=", makerSite)
            + Field("&failure=", makerSite);
    case static_cast<int>(SmsGateway::PsWinCom):
        return Field("USER=", m.user) + Field("&PW=", m.password) + Field("&RCV=", m.phone) + Field("&TXT=", m.text)
            + Field("&SND=", m.subject);
    case static_cast<int>(SmsGateway::Clickatell): {
        // m.sender fills api_id here, while "from" takes m.subject.
        std::string body = Field("api_id=", m.sender) + Field("&user=", m.user) + Field("&password=", m.password)
            + Field("&to=", m.phone) + Field("&text=", m.text) + Field("&from=", m.subject);
        if (mode == kSmsPlain)
            body += "&msg_type=SMS_TEXT";
        else if (mode == kSmsFlash)
            body += "&msg_type=SMS_FLASH";
        return body;
    }
    case static_cast<int>(SmsGateway::PlusGsm): {
        // The day is padded with zeros, the hour and minute are not: five past seven goes out as
        // godz=7 and min=5.
        const DateTimeParts when = DecodeDateTime(m.when);
        char day[16];
        std::snprintf(day, sizeof day, "%04d-%02d-%02d", when.year, when.month, when.day);
        // Splits the number by position, with no check for a country code: "123456789" gives "123"
        // and "456789", and characters past the ninth are dropped. The length test matters because
        // substr(3) throws on a text shorter than three.
        const std::string prefix = m.phone.substr(0, 3);
        const std::string number = m.phone.size() > 3 ? m.phone.substr(3, 6) : std::string();
        return Field("tprefix=", prefix) + Field("&numer=", number) + Field("&odkogo=", m.subject)
            + Field("&dzien=", day) + Field("&godz=", std::to_string(when.hour))
            + Field("&min=", std::to_string(when.minute)) + Field("&tekst=", m.text);
    }
    }
    return {};
}

int SendSms(const SmsGatewaySites& sites, int gateway, int mode, const SmsMessage& message)
{
    try {
        const std::string body = SmsRequestBody(gateway, mode, message, sites.makerSite);
        switch (gateway) {
        case static_cast<int>(SmsGateway::Maker):
            return MakerRequest(sites, "/smsgateway/sms_send.php", body, kMakerSentMark);
        case static_cast<int>(SmsGateway::EraSponsored):
        case static_cast<int>(SmsGateway::EraOmnix): {
            const bool sponsored = gateway == static_cast<int>(SmsGateway::EraSponsored);
            const PostReply reply = Post(
                Trimmed(sites.era) + (sponsored ? "/msg/api/do/tinker/sponsored" : "/msg/api/do/tinker/omnix"), body);
            return Contains(reply.location, sponsored ? "X-ERA-counter" : "X-ERA-tokens") ? kSmsSent
                                                                                           : kSmsNotConfirmed;
        }
        case static_cast<int>(SmsGateway::PsWinCom): {
            const PostReply reply = Post(Trimmed(sites.psWinCom) + "/http4sms/send.asp", body);
            return !reply.body.empty() && reply.body.front() == '0' ? kSmsSent : kSmsNotConfirmed;
        }
        case static_cast<int>(SmsGateway::Clickatell): {
            const PostReply reply = Post(Trimmed(sites.clickatell) + "/http/sendmsg", body);
            return Contains(reply.body, "ID") ? kSmsSent : kSmsNotConfirmed;
        }
        case static_cast<int>(SmsGateway::PlusGsm): {
            const PostReply reply = Post(Trimmed(sites.plusGsm) + "/sms/sendsms.php", body);
            return Contains(reply.body, kPlusSentMark) ? kSmsSent : kSmsNotConfirmed;
        }
        }
        return kSmsSent;
    } catch (...) {
        WriteLogNow(" SMS bramka " + std::to_string(gateway) + " (" + CaughtCause() + ")");
        return kSmsFailed;
    }
}

int SendWapPush(const SmsGatewaySites& sites, int gateway, const SmsMessage& m, const std::string& url)
{
    if (gateway != static_cast<int>(SmsGateway::Maker))
        return kSmsSent;
    try {
        const std::string body = Field("jez=pol&user=", m.user) + Field("&pass=", m.password)
            + Field("&nrtel=", m.phone) + Field("&tekst=", m.text) + Field("&wap_push=1&url=", url);
        return MakerRequest(sites, "/smsgateway/sms_send.php", body, kMakerSentMark);
    } catch (...) {
        WriteLogNow(" SMS WAP push (" + CaughtCause() + ")");
        return kSmsFailed;
    }
}

int ChangeGatewayPassword(const SmsGatewaySites& sites, const std::string& user, const std::string& oldPassword,
    const std::string& newPassword, const std::string& newPasswordAgain)
{
    try {
        const std::string body = Field("jez=pol&user=", user) + Field("&pass1=", oldPassword)
            + Field("&pass2=", newPassword) + Field("&pass2_=", newPasswordAgain);
        return MakerRequest(sites, "/smsgateway/sms_user_chgpass.php", body, kPasswordChangedMark);
    } catch (...) {
        WriteLogNow(" SMS zmiana hasla (" + CaughtCause() + ")");
        return kSmsFailed;
    }
}

}
