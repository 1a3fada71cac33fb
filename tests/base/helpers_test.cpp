/*
 * Tests the text and date helpers mostly with tables of input and expected result, weighted
 * towards limits and malformed input. The text half covers four-character codes, hex and decimal
 * parsing, trimming and conversion to the ISO Latin sets. The date half treats a TDateTime as days
 * with a fraction, built by the helper At, and checks encoding, formatting and conversion to Unix
 * time. The last test changes the process's time zone and has to put it back.
 */
#include "base/datetime.h"
#include "base/text_helpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace vistrel {
namespace {

using namespace std::string_literals;

TEST(FourCCTest, PacksTheFirstCharacterIntoTheLowestByte)
{
    // The codes are std::string because some contain zero bytes, at which a C string would end.
    // The result must fit a signed 32-bit integer: 7FFFFFFF is accepted, 80000000 is not.
    const struct {
        std::string code;
        std::optional<int32_t> expected;
    } cases[] = {
        { "MP43", 859066445 }, // 3334504D
        { "", 0 },
        { "A", 65 },
        { "\xff\xff\xff\x7f"s, std::numeric_limits<int32_t>::max() },
        { "\x00\x00\x00\x80"s, std::nullopt }, // exactly 2^31
        { "\xff\xff\xff\xff"s, std::nullopt },
        { "MP43x", std::nullopt }, // a fifth character weighs 256^4
        { "MP43\0\0"s, 859066445 }, // characters of weight zero add nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(FourCCToInt(c.code), c.expected) << '"' << c.code << '"';
}

TEST(FourCCTest, UnpacksLowestByteFirst)
{
    EXPECT_EQ(IntToFourCC(859066445), "MP43");
    // The bytes 44, 49, 56, 32, from lowest to highest, are D, I, V, 2.
    EXPECT_EQ(IntToFourCC(0x32564944), "DIV2");
    EXPECT_EQ(IntToFourCC(0xFFFFFFFFu), "\xff\xff\xff\xff"s);
    // At least four hex digits, so a small code still gives two characters.
    EXPECT_EQ(IntToFourCC(0x41), "A\0"s);
    // Zero is padded to "0000", hence two zero characters and not an empty string.
    EXPECT_EQ(IntToFourCC(0), "\0\0"s);

    // ASCII characters keep the top byte below 0x80, so the optional holds a value and may be
    // dereferenced.
    for (const char* code : { "MP43", "DIVX", "XVID", "mp4v", "H264" })
        EXPECT_EQ(IntToFourCC(static_cast<uint32_t>(*FourCCToInt(code))), code);
}

TEST(HexToIntTest, DigitsInEitherCaseAndOtherCharactersRepeatThePreviousDigit)
{
    // A character that is no digit counts as the digit before it: "a-b" reads as a, a, b, and each
    // blank after the 3 adds another 3.
    const struct {
        const char* text;
        int64_t expected;
    } cases[] = {
        { "", 0 },
        { "0", 0 },
        { "ff", 255 },
        { "FF", 255 },
        { "aB9", 0xAB9 },
        { "1g", 0x11 },
        { "a-b", 0xAAB },
        { "3  ", 0x333 },
        { "7fffffffffffffff", std::numeric_limits<int64_t>::max() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexToInt(c.text), c.expected) << '"' << c.text << '"';
}

TEST(HexToIntTest, MoreDigitsThanSixtyFourBitsWrapInsteadOfOverflowing)
{
    // Sixteen f digits set all 64 bits, which is -1 when signed. In the 17-digit number the
    // leading 1 is shifted out and just the final 1 remains.
    EXPECT_EQ(HexToInt("ffffffffffffffff"), -1);
    EXPECT_EQ(HexToInt("10000000000000001"), 1);
}

TEST(IsAlphanumericTest, OnlyAsciiLettersAndDigits)
{
    // Empty text passes because no character breaks the rule. The ł fails because its UTF-8 bytes
    // lie outside ASCII.
    const struct {
        const char* text;
        bool expected;
    } cases[] = {
        { "", true },
        { "abcXYZ0189", true },
        { "_", false },
        { "user_1", false },
        { "a b", false },
        { "hasło", false },
        { "a\x7f", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAlphanumeric(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ParseIntegerTest, WholeNumbersOnly)
{
    // Blanks and line breaks around the number are dropped, but not inside it. One sign is allowed
    // and needs a digit after it; twenty nines exceed a long long and give nullopt instead of a
    // clipped value.
    const struct {
        const char* text;
        std::optional<long long> expected;
    } cases[] = {
        { "42", 42 },
        { " 42\r\n", 42 },
        { "+7", 7 },
        { "-3", -3 },
        { "0", 0 },
        { "", std::nullopt },
        { "  ", std::nullopt },
        { "4x", std::nullopt },
        { "4 2", std::nullopt },
        { "1.5", std::nullopt },
        { "+", std::nullopt },
        { "+-3", std::nullopt },
        { "99999999999999999999", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseInteger(c.text), c.expected) << '"' << c.text << '"';
}

TEST(TrimTest, RemovesBlanksAndLineBreaksAtBothEnds)
{
    EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(Trim(" \r\n"), "");
    EXPECT_EQ(Trim(""), "");
}

// A character that the target set lacks becomes one question mark. The literal with the four-byte
// character is split before "b", because a hex escape would otherwise take that letter as another
// digit.
TEST(CharacterSetTest, Utf8ToIsoLatin)
{
    EXPECT_EQ(Utf8ToLatin2("Jakość"), "Jako\xb6\xe6");
    EXPECT_EQ(Utf8ToLatin2("ŁĄŻŹĆŃÓŚĘ"), "\xa3\xa1\xaf\xac\xc6\xd1\xd3\xa6\xca");
    EXPECT_EQ(Utf8ToLatin2("ąćęłńóśźż"), "\xb1\xe6\xea\xb3\xf1\xf3\xb6\xbc\xbf");
    EXPECT_EQ(Utf8ToLatin2("Kamera 1"), "Kamera 1");
    // ISO 8859-2 has neither of these characters, though the first exists in ISO 8859-1, as the
    // next check shows.
    EXPECT_EQ(Utf8ToLatin2("ø €"), "? ?");

    EXPECT_EQ(Utf8ToLatin1("Oppløsning"), "Oppl\xf8sning");
    EXPECT_EQ(Utf8ToLatin1("pågår"), "p\xe5g\xe5r");
    EXPECT_EQ(Utf8ToLatin1("ł"), "?");
    // One replacement per character, whatever its length in UTF-8.
    EXPECT_EQ(Utf8ToLatin1("a\xf0\x9f\x98\x80" "b"), "a?b");
}

// Date-times: days since 1899-12-30, time of day as the fraction.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    return EncodeDateTime({ year, month, day, hour, minute, second, ms });
}

TEST(DateTimeTest, EncodesDaysSinceTheEpochOfTheDateType)
{
    // December 31 is day 1, so January 1, 1900 is day 2; noon adds exactly one half.
    EXPECT_DOUBLE_EQ(At(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(At(1900, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(At(1970, 1, 1), 25569.0);
    EXPECT_DOUBLE_EQ(At(2000, 1, 1, 12), 36526.5);

    // The last millisecond of a leap day: a fraction cut off instead of rounded could come back as
    // 998.
    const DateTimeParts parts = DecodeDateTime(At(2024, 2, 29, 23, 59, 59, 999));
    EXPECT_EQ(parts.year, 2024);
    EXPECT_EQ(parts.month, 2);
    EXPECT_EQ(parts.day, 29);
    EXPECT_EQ(parts.hour, 23);
    EXPECT_EQ(parts.minute, 59);
    EXPECT_EQ(parts.second, 59);
    EXPECT_EQ(parts.millisecond, 999);
}

TEST(DateTimeTest, DefaultFormatLeavesTheTimeOutOnlyAtExactMidnight)
{
    // The time is left out by the exact millisecond, not by what is displayed: one millisecond
    // past midnight still prints 00:00:00.
    const struct {
        TDateTime value;
        const char* expected;
    } cases[] = {
        { At(2024, 3, 5), "2024-03-05" },
        { At(2024, 3, 5, 0, 0, 0, 1), "2024-03-05 00:00:00" },
        { At(2024, 3, 5, 0, 0, 1), "2024-03-05 00:00:01" },
        { At(2024, 3, 5, 13, 7, 9), "2024-03-05 13:07:09" },
        { At(2024, 12, 31, 23, 59, 59), "2024-12-31 23:59:59" },
        // Under half a millisecond before midnight is midnight of the next day.
        { At(2025, 1, 1) - 0.0004 / 86400.0, "2025-01-01" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateTimeToString(c.value), c.expected);
}

TEST(DateTimeTest, MillisecondFormsAlwaysCarryTheTime)
{
    // These forms put a colon before the milliseconds, unlike the point in the format string
    // tested below.
    EXPECT_EQ(DateTimeMs(At(2024, 3, 5, 13, 7, 9, 45)), "2024-03-05 13:07:09:045");
    EXPECT_EQ(DateTimeMs(At(2024, 3, 5)), "2024-03-05 00:00:00:000");
    EXPECT_EQ(TimeMs(At(2024, 3, 5, 8, 0, 3, 999)), "08:00:03:999");
}

TEST(DateTimeTest, FormatTokens)
{
    // Minutes are nn because mm is the month. Letters that form no token are copied, so the single
    // m in "Kam1" stays.
    const TDateTime value = At(2007, 6, 4, 9, 5, 3, 7);
    const struct {
        const char* format;
        const char* expected;
    } cases[] = {
        { "yyyy_mm_dd hh_nn_ss", "2007_06_04 09_05_03" },
        { "yy-mm-dd", "07-06-04" },
        { "hh:nn:ss.zzz", "09:05:03.007" },
        { "Kam1 yyyy", "Kam1 2007" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(c.format, value), c.expected) << c.format;
}

TEST(DateTimeTest, UnixSecondsRoundTripThroughLocalTime)
{
    // The tolerance is just over one millisecond, the smallest unit DateTimeParts holds.
    for (double seconds : { 0.0, 1700000000.0, 1700000000.25, 1719835200.5 })
        EXPECT_NEAR(DateTimeToUnix(UnixToDateTime(seconds)), seconds, 0.0011) << seconds;
}

// A zone with summer time: the offset must be the one in force at the moment
// named, on either side of a change, not the one of the moment of the call.
TEST(DateTimeTest, LocalTimeFollowsTheZonesOffsetAcrossSummerTime)
{
    const char* saved = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    // POSIX counts offsets westward, so -1 means one hour ahead of UTC. Summer time runs from the
    // last Sunday of March to the last Sunday of October, when it ends at 3:00.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    // In March the local clock jumps from 1:59:59 to 3:00:00 while Unix time advances by one
    // second. The October case is 3:30 because times from 2:00 to 3:00 occur twice that night and
    // have no single answer.
    const struct {
        DateTimeParts local;
        double unixSeconds;
    } cases[] = {
        { { 2026, 1, 15, 12, 0, 0, 0 }, 1768474800.0 }, // winter, UTC+1
        { { 2026, 7, 1, 12, 0, 0, 0 }, 1782900000.0 }, // summer, UTC+2
        { { 2026, 3, 29, 1, 59, 59, 0 }, 1774745999.0 }, // last second before the clocks go forward
        { { 2026, 3, 29, 3, 0, 0, 0 }, 1774746000.0 }, // first second after
        { { 2026, 10, 25, 3, 30, 0, 0 }, 1792895400.0 }, // after the clocks go back
    };
    for (const auto& c : cases) {
        const TDateTime value = EncodeDateTime(c.local);
        EXPECT_EQ(DateTimeToUnix(value), c.unixSeconds) << DateTimeToString(value);
        EXPECT_EQ(DateTimeToString(UnixToDateTime(c.unixSeconds)), DateTimeToString(value)) << c.unixSeconds;
    }
    // An unset TZ differs from an empty one, so the two cases are restored separately.
    if (previous)
        setenv("TZ", previous->c_str(), 1);
    else
        unsetenv("TZ");
    // Makes the C library take up the restored zone for whatever runs next.
    tzset();
}

}
}
