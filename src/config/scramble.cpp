/*
 * Converts a key between its 8-digit text and four bytes, and shifts the bytes of a text by that
 * key in place. A pass with kScrambleStore is undone by a pass with kScrambleRead under the same
 * key.
 */
#include "config/scramble.h"

namespace vistrel {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}

std::optional<ScrambleKey> ParseScrambleKey(std::string_view text)
{
    if (text.size() != 8)
        return std::nullopt;
    ScrambleKey key {};
    for (size_t i = 0; i < key.size(); ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // The first digit of a pair is the high half: "4B" gives 4 * 16 + 11 = 75, which is 0x4B.
        key[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return key;
}

std::string ScrambleKeyText(const ScrambleKey& key)
{
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (const uint8_t byte : key) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

int Scramble(std::string& text, int direction, const ScrambleKey& key)
{
    if (direction != kScrambleStore && direction != kScrambleRead)
        return -1;
    for (size_t k = 0; k < text.size(); ++k) {
        const auto byte = static_cast<uint8_t>(text[k]);
        // Position 5 uses key[1]. With a shift of 0x1D a stored 0xF0 wraps to 0x0D, and reading
        // subtracts back to 0xF0.
        const uint8_t shift = key[k % key.size()];
        // uint8_t arithmetic wraps modulo 256 both ways.
        text[k] = static_cast<char>(direction == kScrambleStore ? static_cast<uint8_t>(byte + shift)
                                                                : static_cast<uint8_t>(byte - shift));
    }
    return 0;
}

}
