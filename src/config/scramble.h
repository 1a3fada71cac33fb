#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel {

// The four bytes every stored password and the credentials "ID" and "P" are
// scrambled with. Kept as the root value "Scramble Key" (8 hex digits) so an
// installation may choose its own; a store written with one key is readable
// only with the same key.
using ScrambleKey = std::array<uint8_t, 4>;

inline constexpr ScrambleKey kDefaultScrambleKey { 0x4B, 0x1D, 0x73, 0x2E };
inline constexpr std::string_view kDefaultScrambleKeyText = "4B1D732E";

// Exactly 8 hex digits; nullopt otherwise.
std::optional<ScrambleKey> ParseScrambleKey(std::string_view text);
std::string ScrambleKeyText(const ScrambleKey& key);

inline constexpr int kScrambleStore = 1;
inline constexpr int kScrambleRead = -1;

// Byte k becomes (byte + key[k mod 4]) mod 256 for direction +1 and
// (byte − key[k mod 4]) mod 256 for −1; the length is kept. Returns 0, or −1
// (text unchanged) for any other direction.
int Scramble(std::string& text, int direction, const ScrambleKey& key);

}
