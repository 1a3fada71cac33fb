/*
 * Turns header and path text into checked values, and a time into header text, keeping nothing
 * between calls. Basic credentials take the longest way: the scheme is matched without regard to
 * case, the rest decoded from Base64 and the plain text split at a colon, with nullopt as soon as
 * a step fails. Cookie parts without a name are skipped instead. The path check looks at the text
 * alone and touches no file system.
 */
#include "web/http_support.h"

#include "base/text_helpers.h"

#include <array>
#include <cstdio>

namespace vistrel {

std::string HttpDate(std::time_t when)
{
    // Fixed names, since strftime would take them from the locale; tm_wday counts from Sunday, so
    // Sun stands first.
    static constexpr std::array<const char*, 7> days { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static constexpr std::array<const char*, 12> months { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug",
        "Sep", "Oct", "Nov", "Dec" };
    std::tm parts {};
    // Fails when the year does not fit into tm; the caller then gets an empty text.
    if (!gmtime_r(&when, &parts))
        return {};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday % 7], parts.tm_mday,
        months[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

namespace {

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::optional<std::string> DecodeBase64(std::string_view text)
{
    // Padding is dropped, not counted, so a text without it decodes just as well.
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int value = Base64Value(c);
        if (value < 0)
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<uint32_t>(value);
        bits += 6;
        // Each character adds six bits, and a byte leaves once eight are there. "TWE=" gives 19,
        // 22 and 4: after 22 twelve bits are held and 1238 >> 4 is 77, "M"; four remain, and with
        // the 4 the next byte is 97, "a". The last two bits are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

}

std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view header)
{
    if (!StartsWithNoCase(header, "Basic "))
        return std::nullopt;
    const std::string token = Trim(header.substr(6));
    const auto decoded = DecodeBase64(token);
    if (!decoded)
        return std::nullopt;
    // Only the first colon separates: "ann:a:b" is user "ann" with password "a:b".
    const auto colon = decoded->find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return BasicCredentials { decoded->substr(0, colon), decoded->substr(colon + 1) };
}

std::map<std::string, std::string> ParseCookieHeader(std::string_view header)
{
    std::map<std::string, std::string> cookies;
    while (!header.empty()) {
        const auto end = header.find(';');
        const std::string_view pair = header.substr(0, end);
        // Split at the first "=", so "k=a=b" keeps "a=b" as its value.
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos) {
            const std::string name = Trim(pair.substr(0, equals));
            if (!name.empty())
                cookies.emplace(name, Trim(pair.substr(equals + 1)));
        }
        if (end == std::string_view::npos)
            break;
        header.remove_prefix(end + 1);
    }
    return cookies;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b)
{
    // Walks the longer text in full so that neither the position of the first
    // difference nor a length mismatch shows in the time taken.
    const size_t length = std::max(a.size(), b.size());
    // The shorter text is padded with zeros below, so without this start value "a" would equal "a"
    // followed by a zero byte.
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

bool IsSafeDocumentPath(std::string_view document)
{
    if (document.empty() || document.front() == '/')
        return false;
    for (char c : document)
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    // Any ".." part, however it sits between the slashes.
    size_t start = 0;
    while (start <= document.size()) {
        const auto end = document.find('/', start);
        const std::string_view part = document.substr(start, end == std::string_view::npos ? end : end - start);
        if (part == ".." || part == ".")
            return false;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    // Stricter than the loop: a name such as "a..b" is refused too.
    return document.find("..") == std::string_view::npos;
}

std::string ExtensionOf(std::string_view document)
{
    const auto dot = document.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(document.substr(dot + 1));
}

}
