/*
 * Runs MediaFileName over a table of cases and compares the whole path it returns. Each case first
 * sets the language it names, because the camera prefix follows it: Kam in Polish and Norwegian,
 * Cam in English.
 */
#include "images/media_file_name.h"

#include "base/language.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

struct NameCase {
    LanguageId language;
    // Counts from 0, while the name counts from 1: index 15 gives Kam16.
    int cameraIndex;
    std::string cameraName;
    DateTimeParts time;
    // Holds the extension too and follows the seconds directly, so "_b.jpg" after 58 seconds ends
    // the name in "58_b.jpg".
    std::string suffix;
    std::string expected;
};

// A failing case says the name it expected, not the struct's raw bytes and
// heap pointers.
void PrintTo(const NameCase& c, std::ostream* out) { *out << '"' << c.expected << '"'; }

class MediaFileNameTest : public ::testing::TestWithParam<NameCase> {
protected:
    // The language outlives a test, so one left at English would change the names that later tests
    // get.
    void TearDown() override { SetLanguage(LanguageId::Polish); }
};

TEST_P(MediaFileNameTest, JoinsFolderCameraNameTimeAndSuffix)
{
    const NameCase& c = GetParam();
    SetLanguage(c.language);
    EXPECT_EQ(MediaFileName(c.cameraIndex, "/home/st/Films/", c.cameraName, EncodeDateTime(c.time), c.suffix),
        "/home/st/Films/" + c.expected);
}

// A slash inside a camera name must become an underscore, as in "Brama_Wjazd"; left alone, it
// would split the file name into a folder and a file.
INSTANTIATE_TEST_SUITE_P(Names, MediaFileNameTest,
    ::testing::Values(
        NameCase { LanguageId::Polish, 0, "", { 2004, 5, 17, 14, 3, 9 }, ".avi", "Kam1 2004_05_17 14_03_09.avi" },
        NameCase { LanguageId::Polish, 2, "Brama", { 2004, 5, 17, 14, 3, 9 }, ".jpg",
            "Kam3 (Brama) 2004_05_17 14_03_09.jpg" },
        NameCase { LanguageId::English, 0, "Hall", { 2004, 5, 17, 9, 3, 7 }, ".jpg",
            "Cam1 (Hall) 2004_05_17 09_03_07.jpg" },
        NameCase { LanguageId::English, 0, "", { 2004, 5, 17, 9, 3, 7 }, ".jpg", "Cam1 2004_05_17 09_03_07.jpg" },
        NameCase { LanguageId::Norwegian, 15, "Garasje", { 2026, 12, 31, 23, 59, 58 }, "_b.jpg",
            "Kam16 (Garasje) 2026_12_31 23_59_58_b.jpg" },
        NameCase { LanguageId::Polish, 1, "Brama/Wjazd", { 2004, 5, 17, 14, 3, 9 }, ".jpg",
            "Kam2 (Brama_Wjazd) 2004_05_17 14_03_09.jpg" },
        // Midnight keeps its time: file names never drop it as the default format does.
        NameCase { LanguageId::English, 9, "", { 2005, 1, 2, 0, 0, 0 }, "_m.jpg", "Cam10 2005_01_02 00_00_00_m.jpg" }));

}
}
