/*
 * Converts local date-times between a fractional day count, calendar fields, Unix seconds and
 * text. The calendar fields are the meeting point: encoding and decoding use integer day
 * arithmetic, and the Unix conversions apply the zone's offset around them. Formatting decodes the
 * value, then replaces tokens from left to right. The shared state is a replaceable clock pointer
 * and the zone data, loaded on the first local-time lookup.
 */
#include "base/datetime.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace vistrel {

namespace {

// Not owned. Null means the system clock; a source set here must outlive every call to Now() that
// may still use it.
std::atomic<DateTimeSource*> g_source { nullptr };

// Days from 1899-12-30 to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

// Howard Hinnant's civil-date algorithms.
long DaysFromCivil(int y, int m, int d)
{
    // January and February count as months of the previous year, so a leap day falls at the year's
    // end. For 1970-01-01 this gives year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097
    // + 135080 - 719468 = 0.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

void CivilFromDays(long z, int& y, int& m, int& d)
{
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. On the era's last day, doe 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399; without the final term it would be 400, one year too
    // far.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<long>(yoe) + era * 400 + (m <= 2));
}

std::string TwoDigits(int v)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", v);
    return buffer;
}

}

TDateTime EncodeDateTime(const DateTimeParts& p)
{
    const long days = DaysFromCivil(p.year, p.month, p.day) + static_cast<long>(kUnixEpochDays);
    const double ms = ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond;
    // The time is added even before day zero, so 1899-12-29 18:00 is -1 + 0.75 = -0.25.
    return static_cast<double>(days) + ms / 86400000.0;
}

DateTimeParts DecodeDateTime(TDateTime value)
{
    // Round to whole milliseconds first so 23:59:59.9995 does not print as 60 s.
    const long long totalMs = std::llround(value * 86400000.0);
    long long days = totalMs / 86400000;
    long long msOfDay = totalMs % 86400000;
    // Division truncates towards zero, so a negative value needs a borrow: -0.25 gives day 0 and
    // -21600000 ms, which becomes day -1 and 64800000 ms, or 18:00.
    if (msOfDay < 0) {
        msOfDay += 86400000;
        --days;
    }
    DateTimeParts p;
    CivilFromDays(static_cast<long>(days - static_cast<long long>(kUnixEpochDays)), p.year, p.month, p.day);
    p.hour = static_cast<int>(msOfDay / 3600000);
    p.minute = static_cast<int>(msOfDay / 60000 % 60);
    p.second = static_cast<int>(msOfDay / 1000 % 60);
    p.millisecond = static_cast<int>(msOfDay % 1000);
    return p;
}

std::tm LocalTime(std::time_t seconds)
{
    // The zone is read once, under the guard of a function-local static;
    // after that localtime_r only reads it. mktime would read TZ again and
    // rewrite the zone's globals on every call, from every capture thread.
    static const bool zoneLoaded = [] {
        tzset();
        return true;
    }();
    (void)zoneLoaded;
    std::tm local {};
    localtime_r(&seconds, &local);
    return local;
}

TDateTime UnixToDateTime(double unixSeconds)
{
    // Floor keeps the millisecond part from going negative: -0.25 becomes second -1 plus 750 ms.
    const auto whole = static_cast<std::time_t>(std::floor(unixSeconds));
    const std::tm local = LocalTime(whole);
    DateTimeParts p { local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
        static_cast<int>((unixSeconds - static_cast<double>(whole)) * 1000.0) };
    return EncodeDateTime(p);
}

double DateTimeToUnix(TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value);
    // The wall-clock reading as if it were UTC, less the zone's offset. The
    // offset is taken at the instant found by the first guess, so a reading
    // on the far side of a change of offset settles in the second pass.
    const long long wall = static_cast<long long>(DaysFromCivil(p.year, p.month, p.day)) * 86400
        + (p.hour * 60LL + p.minute) * 60 + p.second;
    auto offsetAt = [](long long seconds) { return static_cast<long long>(LocalTime(static_cast<std::time_t>(seconds)).tm_gmtoff); };
    // Take a zone going from UTC+2 to UTC+1 at 01:00 UTC. A reading of 01:30 that day first meets
    // offset +1 and gives 00:30 UTC; the offset there is +2, so the second pass gives 23:30 UTC
    // the day before.
    long long instant = wall - offsetAt(wall);
    instant = wall - offsetAt(instant);
    return static_cast<double>(instant) + p.millisecond / 1000.0;
}

TDateTime Now()
{
    // A substitute's value is returned as it is, so it must already be local time in days.
    if (auto* source = g_source.load(std::memory_order_acquire))
        return source->now();
    const auto now = std::chrono::system_clock::now();
    const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    return UnixToDateTime(seconds);
}

void SetDateTimeSource(DateTimeSource* source) { g_source.store(source, std::memory_order_release); }

std::string FormatDateTime(std::string_view format, TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value);
    std::string out;
    out.reserve(format.size() + 8);
    auto starts = [&](size_t i, std::string_view token) { return format.substr(i, token.size()) == token; };
    for (size_t i = 0; i < format.size();) {
        // The longer token is tested first, or yyyy would come out as yy twice.
        if (starts(i, "yyyy")) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "%04d", p.year);
            out += buffer;
            i += 4;
        } else if (starts(i, "yy")) {
            out += TwoDigits(p.year % 100);
            i += 2;
        } else if (starts(i, "mm")) {
            out += TwoDigits(p.month);
            i += 2;
        } else if (starts(i, "dd")) {
            out += TwoDigits(p.day);
            i += 2;
        } else if (starts(i, "hh")) {
            out += TwoDigits(p.hour);
            i += 2;
        } else if (starts(i, "nn")) {
            out += TwoDigits(p.minute);
            i += 2;
        } else if (starts(i, "ss")) {
            out += TwoDigits(p.second);
            i += 2;
        } else if (starts(i, "zzz")) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "%03d", p.millisecond);
            out += buffer;
            i += 3;
        } else {
            out += format[i];
            ++i;
        }
    }
    return out;
}

std::string DateTimeToString(TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value);
    // Tested on the rounded fields: a value 0.3 ms past midnight counts as midnight, while one 400
    // ms past keeps its time of 00:00:00.
    if (p.hour == 0 && p.minute == 0 && p.second == 0 && p.millisecond == 0)
        return FormatDateTime("yyyy-mm-dd", value);
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", value);
}

std::string NowString() { return DateTimeToString(Now()); }

std::string DateTimeMs(TDateTime value) { return FormatDateTime("yyyy-mm-dd hh:nn:ss:zzz", value); }

std::string TimeMs(TDateTime value) { return FormatDateTime("hh:nn:ss:zzz", value); }

}
