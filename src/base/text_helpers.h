#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vistrel {

// Character k weighs 256^k. Empty text gives 0; a sum of 2^31 or more is an
// error (nullopt).
std::optional<int32_t> FourCCToInt(std::string_view code);
std::string IntToFourCC(uint32_t code);

// Hex digits in either case; any other character repeats the previous digit.
int64_t HexToInt(std::string_view text);

// Two lowercase hex digits per byte, nothing between.
std::string LowerHex(std::span<const uint8_t> bytes);

// Every character is 0-9, A-Z or a-z; the empty text counts.
bool IsAlphanumeric(std::string_view text);

std::string Trim(std::string_view text);

// Text of the whole-number parse, or nullopt when text is not a number.
std::optional<long long> ParseInteger(std::string_view text);

// UTF-8 to ISO-8859-2 or ISO-8859-1 bytes for the web documents; characters
// without a code become '?'.
std::string Utf8ToLatin2(std::string_view utf8);
std::string Utf8ToLatin1(std::string_view utf8);

}
