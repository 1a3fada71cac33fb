/*
 * Turns typed or stored numbers into values that a settings row accepts. ParseSpinText yields the
 * raw number; ApplyIntegerRange and ApplyRealRange bend a value to the row's rule and report no
 * error, so an unsuitable value becomes a limit, -1 or the result of the rate conversion.
 */
#include "config/settings_access.h"

#include "base/text_helpers.h"

#include <limits>

namespace vistrel {

std::optional<long long> ParseSpinText(std::string_view text)
{
    if (const std::optional<long long> number = ParseInteger(text))
        return number;
    const std::string trimmed = Trim(text);
    std::string_view digits(trimmed);
    // Noted before the sign is stripped, because it later picks the limit: twenty nines after a
    // minus give the minimum.
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
        digits.remove_prefix(1);
    const bool allDigits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (!allDigits)
        return std::nullopt;
    // Digits that did not fit: a spin box stops at its end of the range.
    return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
}

int ApplyIntegerRange(int value, const Range& range, const CaptureLists* lists, int device)
{
    switch (range.rule) {
    case RangeRule::AsStored:
    case RangeRule::Rate:
    case RangeRule::ZeroOutsideOnSave:
        return value;
    case RangeRule::Spin:
        return std::clamp(value, range.low, range.high);
    // With high 5, -7 gives -1 and 9 gives 5, whereas ListPosition turns both into -1.
    case RangeRule::Choice:
        if (value < -1)
            return -1;
        return std::min(value, range.high);
    case RangeRule::ListPosition:
        return (value < 0 || value > range.high) ? -1 : value;
    case RangeRule::DeviceList:
        if (!lists)
            return std::max(value, -1);
        return (value < 0 || value >= lists->deviceCount()) ? -1 : value;
    case RangeRule::FormatList:
        if (!lists)
            return std::max(value, -1);
        // A format position counts within one device, so without a device it cannot stand.
        if (device < 0)
            return -1;
        return (value < 0 || value >= lists->formatCount(device)) ? -1 : value;
    }
    return value;
}

double ApplyRealRange(double value, const Range& range)
{
    if (range.rule != RangeRule::Rate)
        return value;
    return FpsFromRateChoice(RateChoiceFromFps(value));
}

}
