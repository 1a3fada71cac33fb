#include "base/text_helpers.h"

#include <charconv>
#include <cstring>

namespace vistrel {

// The first character is the lowest byte: "AB" gives 65 + 66 × 256 = 16961.
std::optional<int32_t> FourCCToInt(std::string_view code)
{
    uint64_t sum = 0;
    uint64_t weight = 1;
    for (unsigned char c : code) {
        sum += static_cast<uint64_t>(c) * weight;
        // Checked after each character, so the sum is below 2^31 before the next addition and
        // cannot wrap in 64 bits.
        if (sum >= (1ULL << 31))
            return std::nullopt;
        weight *= 256;
        if (weight > (1ULL << 40))
            weight = 1ULL << 40; // further characters can only overflow
    }
    return static_cast<int32_t>(sum);
}

// Reads the hex digits in pairs from the right, lowest byte first: 16961 is 4241 and gives "AB".
// At least four digits are printed, so the result has two characters or more, and 0x41 gives "A"
// and a zero byte.
std::string IntToFourCC(uint32_t code)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04X", code);
    std::string digits = hex;
    if (digits.size() % 2)
        digits.insert(digits.begin(), '0');
    std::string out;
    for (size_t i = digits.size(); i >= 2; i -= 2) {
        const auto pair = digits.substr(i - 2, 2);
        out += static_cast<char>(std::stoi(pair, nullptr, 16));
    }
    return out;
}

int64_t HexToInt(std::string_view text)
{
    // Unsigned so that more than sixteen digits wrap instead of overflowing.
    uint64_t value = 0;
    // Kept from one character to the next: "1x" becomes 0x11 = 17, and a bad character at the
    // start counts as 0.
    int digit = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return static_cast<int64_t>(value);
}

bool IsAlphanumeric(std::string_view text)
{
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!ok)
            return false;
    }
    return true;
}

std::string Trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    // Without this return, blank text would make substr throw on npos.
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

std::optional<long long> ParseInteger(std::string_view text)
{
    const std::string trimmed = Trim(text);
    if (trimmed.empty())
        return std::nullopt;
    const char* begin = trimmed.data();
    // from_chars takes a minus but not a plus; a sign after the plus is no number.
    if (*begin == '+') {
        ++begin;
        if (begin == trimmed.data() + trimmed.size() || *begin == '-')
            return std::nullopt;
    }
    long long value = 0;
    const auto [end, ec] = std::from_chars(begin, trimmed.data() + trimmed.size(), value);
    // The number must fit and use up the text: "12a" stops at the letter and is refused.
    if (ec != std::errc() || end != trimmed.data() + trimmed.size())
        return std::nullopt;
    return value;
}

namespace {

// Unicode code points of ISO-8859-2 bytes 0xA0..0xFF.
constexpr uint16_t kLatin2High[96] = {
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7, 0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD,
    0x017D, 0x017B, 0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7, 0x00B8, 0x0161, 0x015F, 0x0165,
    0x017A, 0x02DD, 0x017E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9,
    0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A,
    0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Puts out one byte per sequence, chosen by map. A stray or cut-off lead byte is passed over
// alone, so decoding resumes at the very next byte.
template <typename Map>
std::string FromUtf8(std::string_view utf8, Map map)
{
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp = 0;
        size_t length = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            // For "ł", bytes C5 82, this gives 0x142, which Utf8ToLatin2 finds at index 19 and
            // returns as 0xB3.
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            length = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < utf8.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6)
                | (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
            length = 3;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < utf8.size()) {
            // Four-byte characters exist in neither target set, so they are not decoded; 0xFFFF
            // maps to '?' in both.
            cp = 0xFFFF;
            length = 4;
        } else {
            cp = 0xFFFF;
        }
        out += map(cp);
        i += length;
    }
    return out;
}

}

std::string Utf8ToLatin2(std::string_view utf8)
{
    return FromUtf8(utf8, [](uint32_t cp) -> char {
        // ISO-8859-2 agrees with Unicode below 0xA0, so the table starts there.
        if (cp < 0xA0)
            return static_cast<char>(cp);
        for (int i = 0; i < 96; ++i)
            if (kLatin2High[i] == cp)
                return static_cast<char>(0xA0 + i);
        return '?';
    });
}

std::string Utf8ToLatin1(std::string_view utf8)
{
    // ISO-8859-1 bytes equal the first 256 code points, so no table is needed.
    return FromUtf8(utf8, [](uint32_t cp) -> char { return cp < 0x100 ? static_cast<char>(cp) : '?'; });
}

std::string LowerHex(std::span<const uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}

}
