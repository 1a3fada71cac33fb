/*
 * Turns the names of requested documents into checked numbers and words. Both parsers eat a name
 * from the left: each Take call cuts one part off the shared rest, so the calls must run in the
 * order of the name, and the first failure ends the parse with nullopt. Sizes, quality and refresh
 * are clamped into range, while a bad camera or format rejects the whole name.
 */
#include "web/request_names.h"

#include <algorithm>
#include <charconv>

namespace vistrel {

namespace {

// Splits off the text before the next separator; false when it is missing.
bool TakeUntil(std::string_view& rest, char separator, std::string_view& part)
{
    // When the separator is missing, rest and part stay untouched.
    const auto at = rest.find(separator);
    if (at == std::string_view::npos)
        return false;
    part = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    return true;
}

bool TakeNumber(std::string_view& rest, char separator, long long& value)
{
    std::string_view part;
    if (!TakeUntil(rest, separator, part))
        return false;
    const auto parsed = ParseDecimal(part);
    if (!parsed)
        return false;
    value = *parsed;
    return true;
}

int ClampQuality(long long quality) { return static_cast<int>(std::clamp<long long>(quality, 1, 99)); }

}

std::optional<long long> ParseDecimal(std::string_view text)
{
    // from_chars accepts a minus but no plus, so the plus is dropped first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits too many for a long long end here as nullopt, so such a name is rejected, not
    // clamped.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<WebImageRequest> ParseWebImageRequest(std::string_view name)
{
    long long camera = 0;
    long long width = 0;
    long long height = 0;
    long long quality = 0;
    std::string_view rest = name;
    // "1x320x240x50.jpg" yields 1, 320, 240 and 50, leaving "jpg" in rest; the last number ends at
    // the first dot.
    if (!TakeNumber(rest, 'x', camera) || !TakeNumber(rest, 'x', width) || !TakeNumber(rest, 'x', height)
        || !TakeNumber(rest, '.', quality))
        return std::nullopt;
    if (camera < 1 || camera > 16)
        return std::nullopt;
    WebImageRequest request;
    request.camera = static_cast<int>(camera);
    // Clamped while still long long, so the narrowing to int cannot lose bits: a width of 9999
    // becomes 720, a height of 10 becomes 30.
    request.width = static_cast<int>(std::clamp<long long>(width, 40, 720));
    request.height = static_cast<int>(std::clamp<long long>(height, 30, 576));
    request.quality = ClampQuality(quality);
    request.extension = std::string(rest);
    return request;
}

std::optional<WmlSettings> ParseWmlSettingsName(std::string_view name)
{
    long long width = 0;
    long long height = 0;
    long long quality = 0;
    long long refresh = 0;
    std::string_view rest = name;
    std::string_view format;
    if (!TakeNumber(rest, 'x', width) || !TakeNumber(rest, 'x', height) || !TakeNumber(rest, 'x', quality)
        || !TakeNumber(rest, 'x', refresh) || !TakeUntil(rest, '.', format))
        return std::nullopt;
    // The match is exact and case-sensitive, so "JPG" is refused.
    if (format != "wbmp" && format != "gif" && format != "jpg")
        return std::nullopt;
    WmlSettings settings;
    settings.width = static_cast<int>(std::clamp<long long>(width, 40, 720));
    settings.height = static_cast<int>(std::clamp<long long>(height, 30, 576));
    settings.quality = ClampQuality(quality);
    settings.refresh = static_cast<int>(std::clamp<long long>(refresh, 1, 999));
    settings.format = std::string(format);
    return settings;
}

// Copies the text as requested, without the clamping: "9999x100x50x5xgif.wml" keeps its 9999. With
// no dot, find gives npos and the whole name is returned.
std::string WmlSettingsBase(std::string_view name) { return std::string(name.substr(0, name.find('.'))); }

}
