#include "base/language.h"
#include "base/language_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistrel {
namespace {

constexpr LanguageId kLanguages[] = { LanguageId::Polish, LanguageId::English, LanguageId::Norwegian };

class LanguageTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends the test early, so a failure while Norwegian is selected
    // cannot change what the next test reads.
    void TearDown() override { SetLanguage(LanguageId::Polish); }
};

// The strings are compared byte for byte, blanks included: entry 122 ends in a blank in Polish and
// English but not in Norwegian. Rewording such a text in the table means changing it here too.
struct ExactCase {
    int entry;
    const char* polish;
    const char* english;
    const char* norwegian;
};

// Texts whose exact form the composed messages and the web pages rely on.
const ExactCase kExact[] = {
    { 11, "Vistrel - Informacja", "Vistrel - Information", "Vistrel - Informasjon" },
    { 12, "Vistrel jest już uruchomiona w tym folderze.", "Vistrel is already running in this home.",
        "Vistrel kjører allerede i denne hjemmemappen." },
    { 37, " Brak", " None", " Ikke i bruk" },
    { 38, " Trwa inicjalizowanie", " Initialising", "Initialisering" },
    { 122, " Kamera ", " Camera ", " Kamera" },
    { 132, " Brak miejsca na dysku !", " No enougth of free disk", "Diskplass mangel!" },
    { 134, "   Wykryto ruch - kamera ", "   Motion detected - camera ", "   Detektert bevegelse - kamera" },
    { 193, ". Aby używać Vistrel musisz mieć wersje co najmniej 9.0.",
        ". For using of Vistrel you need version 9.0 or later.",
        ". For å kunne bruke Vistrel DirectX v9.0 må vare installert." },
    { 194, "Niepoprawne dane! Tylko cyfry są akceptowane!", "Invalid entry!  Only numbers are accepted!",
        "Invalid entry!  Only numbers are accepted!" },
    { 213, "_WykrytoRuch-kamera", "_MotionDetected-camera", "_DetektertBevegelse-kamera" },
    { 220, "Wybór \"Wejścia video\" dla tego urządzenia TV nie jest możliwy.",
        "This TV device does not offer the chosen \"Video input\".",
        "Valgt \"Video-inngang\" for denne TV-enhet er ikke mulig." },
    { 229, "Kabel", "Cable", "Kabel-TV" },
    { 44, "Opublikowano", "Published", "Publisert" },
    { 45, "Błąd publikow.", "Publishing error", "Publiseringsfeil" },
    { 23, "Max ", "Max ", "Maks " },
    { 24, " znaków w haśle", " characters in password", " tegn i passordet" },
};

TEST_F(LanguageTest, ExactTextsInAllThreeLanguages)
{
    for (const auto& c : kExact) {
        // The three checks below sit on the same lines for every case, so the trace is what tells
        // which entry failed.
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(TextIn(c.entry, LanguageId::Polish), c.polish);
        EXPECT_EQ(TextIn(c.entry, LanguageId::English), c.english);
        EXPECT_EQ(TextIn(c.entry, LanguageId::Norwegian), c.norwegian);
    }
}

TEST_F(LanguageTest, ProductNameIsTheSameInEveryLanguage)
{
    for (LanguageId language : kLanguages) {
        EXPECT_EQ(TextIn(0, language), "Vistrel");
        EXPECT_EQ(TextIn(62, language), "VISTREL");
        EXPECT_EQ(TextIn(119, language), "Vistrel");
    }
}

// Norwegian is left out because its texts do not follow the same pattern: entry 38 has no leading
// blank there and entry 122 no trailing one. Entries 122 and 134 stand in both lists, as they need
// a blank at each end.
TEST_F(LanguageTest, BlanksAtTheEndsAreKeptInPolishAndEnglish)
{
    const std::vector<int> leading { 37, 38, 39, 122, 132, 133, 134, 163 };
    const std::vector<int> trailing { 23, 122, 134, 141, 168, 180, 192 };
    for (LanguageId language : { LanguageId::Polish, LanguageId::English }) {
        for (int entry : leading) {
            SCOPED_TRACE(entry);
            const std::string& text = TextIn(entry, language);
            // Calling front() or back() on an empty string is undefined, so an empty text has to
            // stop the test here.
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.front(), ' ');
        }
        for (int entry : trailing) {
            SCOPED_TRACE(entry);
            const std::string& text = TextIn(entry, language);
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.back(), ' ');
        }
    }
    // The composed status and e-mail texts are glued straight onto these.
    EXPECT_EQ(TextIn(122, LanguageId::English) + "1", " Camera 1");
    // With no blank at the end of the Norwegian text the number follows directly, and the test
    // fixes that as the expected result.
    EXPECT_EQ(TextIn(122, LanguageId::Norwegian) + "1", " Kamera1");
    EXPECT_EQ(TextIn(23, LanguageId::Polish) + "10" + TextIn(24, LanguageId::Polish), "Max 10 znaków w haśle");
}

TEST_F(LanguageTest, EmptyAndUnusedEntries)
{
    // Entry 53 is empty on purpose in all three languages, whereas 198 below has a text in
    // Norwegian alone.
    for (LanguageId language : kLanguages)
        EXPECT_EQ(TextIn(53, language), "");
    EXPECT_EQ(TextIn(198, LanguageId::Polish), "");
    EXPECT_EQ(TextIn(198, LanguageId::English), "");
    // The Norwegian login page labels the refresh field with it.
    EXPECT_EQ(TextIn(198, LanguageId::Norwegian), " Oppdateringsrate :");

    for (int entry : { 9, 10, 16, 48, 63, 120, 152, 212, 234, 265 })
        for (LanguageId language : kLanguages)
            EXPECT_EQ(TextIn(entry, language), "") << entry;
}

// The names stay on the entries they were given to: a row moved or
// emptied in the table shows here, and an entry with no name yet too.
TEST_F(LanguageTest, EveryNamedEntryIsInTheTableAndEveryUsedOneIsNamed)
{
    std::vector<bool> named(kTextEntries, false);
    for (TextId id : kNamedTexts) {
        const int entry = static_cast<int>(id);
        ASSERT_GE(entry, 0);
        ASSERT_LT(entry, kTextEntries);
        EXPECT_FALSE(named[static_cast<size_t>(entry)]) << entry << " has two names";
        named[static_cast<size_t>(entry)] = true;
    }
    for (int entry = 0; entry < kTextEntries; ++entry) {
        bool used = false;
        for (LanguageId language : kLanguages)
            used = used || !TextIn(entry, language).empty();
        EXPECT_EQ(named[static_cast<size_t>(entry)], used)
            << entry << (used ? " has no name: run scripts/name-texts.py" : " is named but empty");
    }
    EXPECT_EQ(Text(TextId::Active), TextIn(39, Language()));
    EXPECT_EQ(TextIn(TextId::Cancel, LanguageId::English), "Cancel");
}

// English decides whether an entry counts as used, and the other two must agree. An entry that is
// empty in all three passes, so unused numbers may stay in the table; one filled in for only one
// or two languages fails.
TEST_F(LanguageTest, EveryUsedEntryIsTranslated)
{
    for (int entry = 0; entry < kTextEntries; ++entry) {
        // This entry has a text only in Norwegian, which EmptyAndUnusedEntries checks, so the rule
        // of agreement cannot hold for it.
        if (entry == 198)
            continue;
        SCOPED_TRACE(entry);
        const bool used = !TextIn(entry, LanguageId::English).empty();
        EXPECT_EQ(!TextIn(entry, LanguageId::Polish).empty(), used);
        EXPECT_EQ(!TextIn(entry, LanguageId::Norwegian).empty(), used);
    }
}

// Walks the text one character at a time: the lead byte gives the length, then the bytes after it
// must have the form 10xxxxxx. The bytes C5 82 pass as one two-byte character, while a lone B3,
// the code-page 1250 form of the same letter, matches no lead pattern and fails. An empty text is
// valid.
bool IsValidUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        if (c < 0x80)
            length = 1;
        else if ((c & 0xE0) == 0xC0 && c >= 0xC2)
            length = 2;
        else if ((c & 0xF0) == 0xE0)
            length = 3;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
            length = 4;
        else
            return false;
        // Must come before the loop that reads the following bytes: a text ending in a lone C5
        // asks for two bytes where one is left.
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// Reads the flat array directly, three pointers per entry, so i = 368 is reported as entry 122,
// language 2. The null check has to be an ASSERT, because building a std::string from a null
// pointer is undefined. The six bytes compared at the end are four letters, two of them taking two
// bytes each.
TEST_F(LanguageTest, EveryTextIsUtf8)
{
    for (int i = 0; i < kTextEntries * 3; ++i) {
        // A row missing from the table would leave null pointers at the end.
        ASSERT_NE(kLanguageTable[i], nullptr) << "entry " << i / 3;
        EXPECT_TRUE(IsValidUtf8(kLanguageTable[i])) << "entry " << i / 3 << " language " << i % 3;
    }
    // Polish letters must be the real characters, not code-page bytes.
    EXPECT_EQ(TextIn(15, LanguageId::Polish).substr(0, 6), "B\xc5\x82\xc4\x85" "d");
}

// The order is newline first and carriage return second, the reverse of a usual line end, so
// tidying it in the table breaks this test. The text itself has to start right after the pair,
// without a blank.
TEST_F(LanguageTest, UpgradeOfferStartsItsSecondLineWithNewlineAndCarriageReturn)
{
    for (LanguageId language : kLanguages) {
        const std::string& text = TextIn(169, language);
        ASSERT_GE(text.size(), 3u);
        EXPECT_EQ(text.substr(0, 2), "\n\r");
        EXPECT_NE(text[2], ' ');
    }
    EXPECT_EQ(TextIn(169, LanguageId::English), "\n\rUp to date, latest version, which you can download: ");
}

// Text must follow each SetLanguage call at once, so entry 167 is read again after every switch to
// show that no earlier result is kept.
TEST_F(LanguageTest, TextFollowsTheSelectedLanguage)
{
    SetLanguage(LanguageId::Norwegian);
    EXPECT_EQ(Language(), LanguageId::Norwegian);
    EXPECT_EQ(LanguageIndex(), 2);
    EXPECT_EQ(Text(167), "Vistrel - automatisk oppgradering");
    EXPECT_EQ(Text(122), " Kamera");
    EXPECT_EQ(Text(153), "Gjenta passord");

    SetLanguage(LanguageId::English);
    EXPECT_EQ(Text(167), "Vistrel - auto upgrade");

    SetLanguage(LanguageId::Polish);
    EXPECT_EQ(Text(167), "Vistrel - automatyczne pobieranie nowej wersji");
    EXPECT_EQ(Text(17), "Zła nazwa lub hasło!");
}

TEST_F(LanguageTest, EntriesOutsideTheTableAreEmpty)
{
    // Valid entries run from 0 to kTextEntries - 1, so kTextEntries is the first one past the end.
    for (int entry : { -1, kTextEntries, 100000 }) {
        EXPECT_EQ(Text(entry), "");
        EXPECT_EQ(TextIn(entry, LanguageId::Norwegian), "");
    }
}

// Anything but an exact code falls back to Polish: case is not folded, blanks are not trimmed, and
// an unrelated argument such as AutoStart is no error.
TEST(LanguageArgumentTest, OnlyTheExactLowerCaseCodesSelectALanguage)
{
    const struct {
        const char* argument;
        LanguageId expected;
    } cases[] = {
        { "ang", LanguageId::English },
        { "nor", LanguageId::Norwegian },
        { "pol", LanguageId::Polish },
        { "ANG", LanguageId::Polish },
        { "Nor", LanguageId::Polish },
        { "ang ", LanguageId::Polish },
        { "", LanguageId::Polish },
        { "AutoStart", LanguageId::Polish },
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanguageFromArgument(c.argument), c.expected) << '"' << c.argument << '"';

    // The code given for a language must lead back to that language, so the two functions have to
    // change together.
    for (LanguageId language : kLanguages)
        EXPECT_EQ(LanguageFromArgument(LanguageCode(language)), language);
}

}
}
