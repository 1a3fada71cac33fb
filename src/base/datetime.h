#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace vistrel {

// Days since 1899-12-30, the fraction being the time of day (local time).
using TDateTime = double;

struct DateTimeParts {
    int year { 1899 };
    int month { 12 };
    int day { 30 };
    int hour { 0 };
    int minute { 0 };
    int second { 0 };
    int millisecond { 0 };
};

TDateTime EncodeDateTime(const DateTimeParts& parts);
DateTimeParts DecodeDateTime(TDateTime value);

// Current local date-time; tests may replace the clock.
TDateTime Now();
class DateTimeSource {
public:
    virtual ~DateTimeSource() = default;
    virtual TDateTime now() = 0;
};
void SetDateTimeSource(DateTimeSource* source);

// "YYYY-MM-DD HH:MM:SS"; the time is left out at exact midnight.
std::string DateTimeToString(TDateTime value);
// Now() in the default format: how every log line starts.
std::string NowString();
// Default date, a blank, the time, ":" and three digits of milliseconds.
std::string DateTimeMs(TDateTime value);
// The time, ":" and three digits of milliseconds.
std::string TimeMs(TDateTime value);

// Formats with the tokens yyyy, yy, mm, dd, hh, nn, ss, zzz; every other
// character is copied. Used for file names ("yyyy_mm_dd hh_nn_ss").
std::string FormatDateTime(std::string_view format, TDateTime value);

// Seconds since the Unix epoch (local time interpreted) and back.
// Safe on any thread; nothing else in the station calls mktime or tzset.
TDateTime UnixToDateTime(double unixSeconds);
double DateTimeToUnix(TDateTime value);
// localtime_r with the zone loaded once for the whole process.
std::tm LocalTime(std::time_t seconds);

}
