#include "config/settings_check.h"

#include "config/detection_mask.h"
#include "config/scramble.h"
#include "config/stream_url.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vistrel {

namespace {

// The slowest and fastest browser and WAP rates a RateChoice can hold.
constexpr double kSlowestRate = 1.0 / 3600.0;
constexpr double kFastestRate = 25.0;

#ifdef VISTREL_HAVE_OPENCV
constexpr bool kCanSeePeople = true;
#else
constexpr bool kCanSeePeople = false;
#endif

std::string RangeText(int64_t low, int64_t high)
{
    return "out of range " + std::to_string(low) + ".." + std::to_string(high);
}

std::string IntegerProblem(const Range& range, int64_t number)
{
    const IntegerBounds bounds = BoundsOf(range);
    return number < bounds.low || number > bounds.high ? RangeText(bounds.low, bounds.high) : std::string();
}

std::string WebhookUrlProblem(const std::string& text)
{
    if (text.empty())
        return {};
    const size_t rest = text.starts_with("https://") ? 8 : text.starts_with("http://") ? 7 : 0;
    if (rest == 0)
        return "an http:// or https:// address is expected";
    if (text.size() > 2000 || std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }))
        return "an address without spaces or control characters, at most 2000 characters, is expected";
    const size_t hostEnd = text.find_first_of("/?#", rest);
    if (text.substr(rest, hostEnd == std::string::npos ? std::string::npos : hostEnd - rest).find('@') != std::string::npos)
        return "an address without a user or password in it is expected";
    if (hostEnd == rest)
        return "the address names no server";
    return {};
}

std::string TextProblem(ValueKind kind, const std::string& text)
{
    switch (kind) {
    case ValueKind::Plain:
    case ValueKind::Secret:
        return {};
    case ValueKind::Mask:
        return IsDetectionMask(text) ? std::string()
                                     : "a mask is " + std::to_string(kMaskCells)
                + " characters 0 (watched) or 1 (ignored), or empty";
    case ValueKind::StreamUrl:
        return text.empty() ? std::string() : StreamUrlProblem(text);
    case ValueKind::HexKey:
        return ParseScrambleKey(text) ? std::string() : "8 hex digits are expected";
    case ValueKind::PersonAlarm:
        return {};
    case ValueKind::WebhookUrl:
        return WebhookUrlProblem(text);
    }
    return {};
}

}

IntegerBounds BoundsOf(const Range& range)
{
    IntegerBounds bounds { std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max() };
    switch (range.rule) {
    case RangeRule::AsStored:
    case RangeRule::Rate:
        break;
    case RangeRule::Spin:
    case RangeRule::ZeroOutsideOnSave:
        bounds = { range.low, range.high };
        break;
    case RangeRule::Choice:
    case RangeRule::ListPosition:
        bounds = { -1, range.high };
        break;
    case RangeRule::DeviceList:
    case RangeRule::FormatList:
        bounds.low = -1;
        break;
    }
    return bounds;
}

template <typename Record>
std::string ValueProblem(const Setting<Record>& setting, const OfferedValue& value)
{
    return std::visit(
        [&](auto member) -> std::string {
            using T = std::remove_cv_t<std::remove_reference_t<decltype(std::declval<Record>().*member)>>;
            if constexpr (std::is_same_v<T, std::string>) {
                const auto* text = std::get_if<std::string>(&value);
                return text ? TextProblem(setting.kind, *text) : "a text is expected";
            } else if constexpr (std::is_same_v<T, bool>) {
                return std::holds_alternative<bool>(value) ? std::string() : "true or false is expected";
            } else if constexpr (std::is_same_v<T, int>) {
                const auto* number = std::get_if<int64_t>(&value);
                if (number && setting.kind == ValueKind::PersonAlarm && *number == 1 && !kCanSeePeople)
                    return "this station was built without OpenCV and cannot see people: 0 (motion) only";
                return number ? IntegerProblem(setting.range, *number) : "a whole number is expected";
            } else {
                const double* real = std::get_if<double>(&value);
                const int64_t* whole = std::get_if<int64_t>(&value);
                if (!real && !whole)
                    return "a number is expected";
                const double number = real ? *real : static_cast<double>(*whole);
                if (setting.range.rule == RangeRule::Rate
                    && (!std::isfinite(number) || number < kSlowestRate || number > kFastestRate))
                    return "out of range 1/3600..25 frames per second";
                return std::isfinite(number) ? std::string() : "a number is expected";
            }
        },
        setting.member);
}

template <typename Record>
OfferedValue ValueOf(const Setting<Record>& setting, const Record& record)
{
    return std::visit(
        [&](auto member) -> OfferedValue {
            using T = std::remove_cv_t<std::remove_reference_t<decltype(record.*member)>>;
            if constexpr (std::is_same_v<T, int>)
                return static_cast<int64_t>(record.*member);
            else
                return record.*member;
        },
        setting.member);
}

template <typename Record>
void PutValue(const Setting<Record>& setting, const OfferedValue& value, Record& record)
{
    std::visit(
        [&](auto member) {
            using T = std::remove_cv_t<std::remove_reference_t<decltype(record.*member)>>;
            if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
                if (const T* same = std::get_if<T>(&value))
                    record.*member = *same;
            } else if constexpr (std::is_same_v<T, int>) {
                if (const int64_t* number = std::get_if<int64_t>(&value))
                    record.*member = static_cast<int>(*number);
            } else {
                if (const double* real = std::get_if<double>(&value))
                    record.*member = *real;
                else if (const int64_t* whole = std::get_if<int64_t>(&value))
                    record.*member = static_cast<double>(*whole);
            }
        },
        setting.member);
}

bool RecordsNothing(const CameraSettings& settings)
{
    constexpr int kTriggered = 2;
    return settings.active && settings.zapis == kTriggered && settings.drCzulosc == 0;
}

std::string NothingRecordedWarning() { return Text(AddedText::NothingRecorded); }

template std::string ValueProblem(const GeneralSetting&, const OfferedValue&);
template std::string ValueProblem(const CameraSetting&, const OfferedValue&);
template OfferedValue ValueOf(const GeneralSetting&, const GeneralSettings&);
template OfferedValue ValueOf(const CameraSetting&, const CameraSettings&);
template void PutValue(const GeneralSetting&, const OfferedValue&, GeneralSettings&);
template void PutValue(const CameraSetting&, const OfferedValue&, CameraSettings&);

}
