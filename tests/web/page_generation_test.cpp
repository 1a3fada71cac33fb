/*
 * Checks the text of the generated web pages and WAP decks, both those returned as strings and
 * those written to files for publishing. The generators read the language and the folders from
 * global state, so the fixture sets both before each test and puts them back afterwards. WAP decks
 * also depend on one stored line, Cookie.vl: MenuDeckWml can change it and CameraDeckWml then
 * follows it, so the order of these calls matters. The published pages take their refresh period
 * as an argument instead.
 */
#include "web/page_generation.h"

#include "base/language.h"
#include "base/station_paths.h"
#include "support/temp_home.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <atomic>
#include <iterator>
#include <thread>

namespace vistrel {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps line ends and single-byte letters as they were written. A missing file
    // reads as an empty text.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PageGenerationTest : public ::testing::Test {
protected:
    void SetUp() override { useLanguage(LanguageId::Polish); }
    void TearDown() override
    {
        // Language and paths are global, so both are reset for the tests that follow.
        SetLanguage(LanguageId::Polish);
        SetPaths(StationPaths {});
    }
    // Can be called again within a test to switch language. It also makes the folders, because
    // publishing into a missing one fails.
    void useLanguage(LanguageId language)
    {
        SetLanguage(language);
        StationPaths paths = StationPaths::forHome(m_home.path(), language);
        std::filesystem::create_directories(paths.wwwFolder);
        std::filesystem::create_directories(paths.wapFolder);
        SetPaths(paths);
    }
    std::string wap() const { return Paths().wapFolder; }
    // The stored WAP mode exactly as it is on disk, line end included.
    std::string cookie() const { return ReadFile(wap() + "Cookie.vl"); }

    test::TempHome m_home;
};

TEST_F(PageGenerationTest, PolishLoginPageKeepsTheTemplateBytesOnOneLine)
{
    const std::string page = LoginPageHtml();
    ASSERT_FALSE(page.empty());
    // The page is sent as one line, so no line feed of the template may remain.
    EXPECT_EQ(page.find('\n'), std::string::npos);
    EXPECT_TRUE(Contains(page, "charset=ISO-8859-2"));
    EXPECT_TRUE(Contains(page, "Jako\xB6\xE6 ")); // "Jakość" in ISO-8859-2
    EXPECT_TRUE(Contains(page, "Tylko cyfry s\xB1 akceptowane!"));
    EXPECT_TRUE(Contains(page, " Klatka co : "));
    EXPECT_TRUE(Contains(page, "width=\"250\""));
    EXPECT_TRUE(Contains(page, "tlo_dvr_mini.jpg"));
    // The letter ś is the single byte B6 here but C5 9B in UTF-8, so a C5 would show that text
    // went in without conversion.
    EXPECT_FALSE(Contains(page, "\xC5")) << "no UTF-8 lead bytes in an ISO-8859-2 page";
}

TEST_F(PageGenerationTest, EnglishLoginPageIsTranslated)
{
    useLanguage(LanguageId::English);
    const std::string page = LoginPageHtml();
    ASSERT_FALSE(page.empty());
    EXPECT_TRUE(Contains(page, "charset=ISO-8859-1"));
    EXPECT_TRUE(Contains(page, "Dimension <input"));
    EXPECT_TRUE(Contains(page, "pixels</td>"));
    EXPECT_TRUE(Contains(page, "Quality <input"));
    EXPECT_TRUE(Contains(page, "alert(\"Invalid entry!  Only numbers are accepted!\")"));
    // No Polish label may be left over in the translated page.
    EXPECT_FALSE(Contains(page, "Klatka co"));
    EXPECT_TRUE(Contains(page, "<td width=\"230\"> <input type=\"text\" name=\"ref_\" size=\"3\" maxlength=\"3\"> "
                               "sec. between frame</td>"));
}

TEST_F(PageGenerationTest, LoginPageFooterIsInThePagesOwnLanguageAndCharacterSet)
{
    // The byte BF is ż in ISO-8859-2, so the Polish footer tests both the wording and the
    // character set.
    const struct {
        LanguageId language;
        const char* footer;
    } cases[] = {
        { LanguageId::Polish, "Copyright &copy; Vistrel. Wszelkie prawa zastrze\xBF" "one." },
        { LanguageId::English, "Copyright &copy; Vistrel. All rights reserved." },
        { LanguageId::Norwegian, "Copyright &copy; Vistrel. Alle rettigheter forbeholdt." },
    };
    for (const auto& c : cases) {
        useLanguage(c.language);
        SCOPED_TRACE(LanguageCode(c.language));
        const std::string page = LoginPageHtml();
        EXPECT_TRUE(Contains(page, c.footer)) << page.substr(page.find("Copyright"));
    }
}

TEST_F(PageGenerationTest, BrowserPagesRetryAFailedPictureAndFitAPhone)
{
    // The login page and the single camera page have to follow the same rules.
    for (const std::string& page : { LoginPageHtml(), CameraPageHtml(2) }) {
        EXPECT_TRUE(Contains(page, "name=\"viewport\""));
        // One 404 (a second viewer's, by design) must not freeze the picture.
        const auto onload = page.find("onload=\"reloadLater(this");
        const auto onerror = page.find("onerror=\"reloadLater(this");
        ASSERT_NE(onload, std::string::npos);
        ASSERT_NE(onerror, std::string::npos);
        // The offsets skip the words onload and onerror, 6 and 7 letters long. The next 20
        // characters must match, so success and failure start the same reload call.
        EXPECT_EQ(page.substr(onload + 6, 20), page.substr(onerror + 7, 20));
    }
}

TEST_F(PageGenerationTest, SettingsBarCellsWidenPerLanguage)
{
    // The widths belong to the size, quality and refresh cells, in that order; longer words need
    // wider cells.
    const struct {
        LanguageId language;
        const char* widths[3];
    } cases[] = {
        { LanguageId::Polish, { "250", "150", "230" } },
        { LanguageId::English, { "270", "150", "230" } },
        { LanguageId::Norwegian, { "280", "170", "250" } },
    };
    for (const auto& c : cases) {
        useLanguage(c.language);
        const std::string page = LoginPageHtml();
        SCOPED_TRACE(LanguageCode(c.language));
        const auto size = page.find("name=\"dimx\"");
        const auto quality = page.find("name=\"q_\"");
        const auto refresh = page.find("name=\"ref_\"");
        ASSERT_NE(size, std::string::npos);
        // Searching backwards from the size field finds the cell it stands in. This must also be
        // the first cell with the expected width.
        EXPECT_EQ(page.rfind("<td width=\"", size), page.find(std::string("<td width=\"") + c.widths[0] + "\""));
        // For the other two cells it is enough that one of the expected width begins before the
        // field.
        EXPECT_LT(page.find(std::string("<td width=\"") + c.widths[1] + "\""), quality);
        EXPECT_LT(page.find(std::string("<td width=\"") + c.widths[2] + "\""), refresh);
    }
    useLanguage(LanguageId::Norwegian);
    const std::string page = LoginPageHtml();
    EXPECT_TRUE(Contains(page, "Oppl\xF8sning")) << "Norwegian letters as ISO-8859-1 bytes";
    EXPECT_TRUE(Contains(page, " Oppdateringsrate : <input"));
}

TEST_F(PageGenerationTest, CameraPageAsksForItsOwnCamera)
{
    const std::string polish = CameraPageHtml(3);
    // The script puts the camera number first in the picture name it asks for, so the page shows
    // camera 3 only.
    EXPECT_TRUE(Contains(polish, "return \"3x\" + dimx"));
    EXPECT_TRUE(Contains(polish, "<title>Vistrel - kamera 3</title>"));
    EXPECT_TRUE(Contains(polish, "alt=\"Kamera 3\""));
    EXPECT_TRUE(Contains(polish, "ISO-8859-2"));

    useLanguage(LanguageId::English);
    // Another camera number than above, so a fixed number in the page would be noticed.
    const std::string english = CameraPageHtml(2);
    EXPECT_TRUE(Contains(english, "<title>Vistrel - camera 2</title>"));
    EXPECT_TRUE(Contains(english, "alt=\"Camera 2\""));
    EXPECT_TRUE(Contains(english, "charset=ISO-8859-1"));
}

TEST_F(PageGenerationTest, MissingWapSettingsFileIsCreatedWithTheDefaultMode)
{
    // The file must be absent at first, otherwise the default below could be an older setting.
    ASSERT_FALSE(std::filesystem::exists(wap() + "Cookie.vl"));
    const std::string deck = MenuDeckWml("login_ok");
    ASSERT_FALSE(deck.empty());
    // "login_ok" is not a settings name, so the default is stored: 100 by 100, quality 50, refresh
    // 5 and format wbmp.
    EXPECT_EQ(cookie(), "100x100x50x5xwbmp\r\n");
    EXPECT_TRUE(Contains(deck, "<setvar name=\"x\" value=\"100\"/>"));
    EXPECT_TRUE(Contains(deck, "<setvar name=\"frm\" value=\"wbmp\"/>"));
    // The phone fills in the variables. The x between width and height is itself a variable,
    // because a plain x after $x would be read as part of the name.
    EXPECT_TRUE(Contains(deck, "Tryb: $frm/$x$roz$y/$q/$refr"));
    EXPECT_TRUE(Contains(deck, "<a href=\"kam16.wml\">Kamera 16</a>"));
    // Brackets end the variable names here, which allows a plain x between them.
    EXPECT_TRUE(Contains(deck, "$(x1)x$(y1)x$(q1)x$(n1)x$(n2).wml"));
    EXPECT_TRUE(Contains(deck, "Jako\xB6\xE6"));
}

TEST_F(PageGenerationTest, SettingsNameBecomesTheStationsWapMode)
{
    // The name is split at each x into width 320, height 240, quality 50, refresh 10 and format
    // jpg.
    const std::string deck = MenuDeckWml("320x240x50x10xjpg");
    EXPECT_EQ(cookie(), "320x240x50x10xjpg\r\n");
    EXPECT_TRUE(Contains(deck, "<setvar name=\"x\" value=\"320\"/>"));
    EXPECT_TRUE(Contains(deck, "<setvar name=\"y\" value=\"240\"/>"));
    EXPECT_TRUE(Contains(deck, "<setvar name=\"refr\" value=\"10\"/>"));
    EXPECT_TRUE(Contains(deck, "<setvar name=\"frm\" value=\"jpg\"/>"));
    EXPECT_TRUE(Contains(deck, "<setvar name=\"roz\" value=\"x\"/>"));

    // The card gets only the camera number, so size, format and timer must come from the mode just
    // stored. Refresh 10 becomes timer 100, in tenths of a second, and is left out of the picture
    // name.
    const std::string card = CameraDeckWml(2);
    EXPECT_TRUE(Contains(card, "<timer value=\"100\"/>"));
    EXPECT_TRUE(Contains(card, "<img src=\"2x320x240x50.jpg\" alt=\"Kamera 2\"/>"));
    EXPECT_TRUE(Contains(card, "title=\"Kamera 2\""));
}

TEST_F(PageGenerationTest, OutOfRangeModeIsStoredAsSentAndShownClamped)
{
    const std::string deck = MenuDeckWml("2000x10x0x0xgif");
    // The file keeps the numbers as sent; the limits are applied when a deck is made.
    EXPECT_EQ(cookie(), "2000x10x0x0xgif\r\n");
    // Width 2000 is lowered to 720, height 10 raised to 30, and quality and refresh raised from 0
    // to 1.
    EXPECT_TRUE(Contains(deck, "<setvar name=\"x\" value=\"720\"/>"));
    EXPECT_TRUE(Contains(deck, "<setvar name=\"y\" value=\"30\"/>"));
    EXPECT_TRUE(Contains(deck, "<setvar name=\"q\" value=\"1\"/>"));
    EXPECT_TRUE(Contains(deck, "<setvar name=\"refr\" value=\"1\"/>"));
    // The camera card must apply the same limits, or it would ask for a picture of another size
    // than the menu shows.
    EXPECT_TRUE(Contains(CameraDeckWml(5), "5x720x30x1.gif"));
}

TEST_F(PageGenerationTest, ADeckServedWhileAnotherConnectionSetsTheModeNeverReadsItEmpty)
{
    // A valid line is there before the thread starts, so an empty read can only come from a
    // rewrite in progress.
    ASSERT_EQ(WriteWapSettings(wap(), "100x100x50x5xgif"), 0);
    std::atomic<bool> stop { false };
    std::thread setter([&] {
        for (int i = 0; !stop; ++i)
            WriteWapSettings(wap(), i % 2 ? "100x100x50x5xgif" : "2000x10x0x0xgif");
    });
    // Failures are counted and checked after the join. Leaving the test earlier would destroy a
    // running thread, which ends the program.
    int emptyReads = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string line;
        if (!ReadWapSettings(wap(), line) || line.empty())
            ++emptyReads;
    }
    stop = true;
    setter.join();
    EXPECT_EQ(emptyReads, 0);
}

TEST_F(PageGenerationTest, UnreadableWapModeEmptiesTheDecksUntilAValidOneArrives)
{
    // Writing does not check the text, so an unreadable line is stored and reported as success.
    ASSERT_EQ(WriteWapSettings(wap(), "garbage"), 0);
    // The default is used only when the file is missing; an unreadable line is not replaced by it.
    EXPECT_EQ(MenuDeckWml("login_ok"), "");
    EXPECT_EQ(CameraDeckWml(1), "");
    // A valid settings name overwrites the bad line, so the camera card below works again too.
    EXPECT_FALSE(MenuDeckWml("100x100x50x5xgif").empty());
    EXPECT_FALSE(CameraDeckWml(1).empty());

    // A folder that cannot hold the file gives empty decks too.
    EXPECT_EQ(MenuDeckWml("login_ok", m_home.path() + "missing/"), "");
}

TEST_F(PageGenerationTest, EnglishDecksDeclareIso88591AndTranslateTheirWords)
{
    useLanguage(LanguageId::English);
    const std::string deck = MenuDeckWml("login_ok");
    // The declared encoding follows the language: Polish texts are in ISO-8859-2, English ones in
    // ISO-8859-1.
    EXPECT_TRUE(Contains(deck, "encoding=\"ISO-8859-1\""));
    EXPECT_TRUE(Contains(deck, "label=\"Back\""));
    EXPECT_TRUE(Contains(deck, "label=\"Configuration\""));
    EXPECT_TRUE(Contains(deck, "Mode: $frm"));
    EXPECT_TRUE(Contains(deck, ">Accept</a>"));
    EXPECT_TRUE(Contains(deck, ">Camera 7</a>"));
    // The card relies on the mode file that the menu deck above has created.
    const std::string card = CameraDeckWml(4);
    EXPECT_TRUE(Contains(card, ">Change of camera</a>"));
    EXPECT_TRUE(Contains(card, "title=\"Camera 4\""));
}

TEST_F(PageGenerationTest, PublishedPagesCarryTheirRefreshPeriods)
{
    std::string name;
    // The period is in milliseconds and the page wants seconds, so 500 becomes "0.5". The file
    // name comes back through the second argument.
    ASSERT_EQ(PublishQuadPageHtml(500, name), 0); // "Fps-WWW" 2
    EXPECT_EQ(name, "obraz_x4.html");
    const std::string quad = ReadFile(Paths().wwwFolder + name);
    EXPECT_TRUE(Contains(quad, "<meta http-equiv=\"refresh\" content=\"0.5\">\r\n"));
    EXPECT_TRUE(Contains(quad, "<a href=\"obraz4.html\"><img src=\"obraz4.jpg\""));
    EXPECT_TRUE(Contains(quad, "alt=\"Kamera 3\""));

    // The single page takes the camera number counted from 1, then the period: 10000 ms gives
    // "10".
    ASSERT_EQ(PublishSinglePageHtml(3, 10000, name), 0); // camera beyond the grid
    EXPECT_EQ(name, "obraz3.html");
    const std::string single = ReadFile(Paths().wwwFolder + name);
    EXPECT_TRUE(Contains(single, "content=\"10\""));
    EXPECT_TRUE(Contains(single, "src=\"obraz3.jpg\" width=\"720\" height=\"576\""));

    // The arguments are format, camera and period. Format 1 is gif, and 10000 ms gives timer 100
    // in tenths of a second.
    ASSERT_EQ(PublishWapImageCard(1, 2, 10000, name), 0); // "Fps-WAP" 0.1
    EXPECT_EQ(name, "obraz2.wml");
    const std::string card = ReadFile(Paths().wapFolder + name);
    EXPECT_TRUE(Contains(card, "<timer value=\"100\"/>"));
    EXPECT_TRUE(Contains(card, "<img src=\"obraz2.gif\" alt=\"Kamera 2\"/>"));
    EXPECT_TRUE(Contains(card, "<a href=\"menu.wml\">Menu</a>"));

    // Format 0 is wbmp, which gets the _bw file name and links back to the black and white menu.
    ASSERT_EQ(PublishWapImageCard(0, 1, 1000, name), 0);
    EXPECT_EQ(name, "obraz1_bw.wml");
    const std::string bw = ReadFile(Paths().wapFolder + name);
    EXPECT_TRUE(Contains(bw, "obraz1.wbmp"));
    EXPECT_TRUE(Contains(bw, "menu_bw.wml"));
    // Formats run from 0 to 2, so 3 is refused.
    EXPECT_EQ(PublishWapImageCard(3, 1, 1000, name), -1);
}

TEST_F(PageGenerationTest, WapIndexLinksTheColourOrBlackAndWhiteCards)
{
    std::string name;
    // The flag chooses the menu name and the cards it links together, so black and white menus
    // lead to _bw cards only.
    ASSERT_EQ(PublishWapIndex(false, name), 0);
    EXPECT_EQ(name, "menu_bw.wml");
    EXPECT_TRUE(Contains(ReadFile(Paths().wapFolder + name), "<a href=\"obraz4_bw.wml\">Kamera 4</a>"));

    useLanguage(LanguageId::English);
    // The switch to English may change the folders, so the file is read through Paths() again.
    ASSERT_EQ(PublishWapIndex(true, name), 0);
    EXPECT_EQ(name, "menu.wml");
    const std::string index = ReadFile(Paths().wapFolder + name);
    EXPECT_TRUE(Contains(index, "<a href=\"obraz1.wml\">Camera 1</a>"));
    // Unlike the decks served directly, the published index is declared as UTF-8.
    EXPECT_TRUE(Contains(index, "encoding=\"utf-8\""));
}

TEST_F(PageGenerationTest, PublishingIntoAMissingFolderFails)
{
    StationPaths paths = Paths();
    // Only the www folder is replaced, by one that was never made.
    paths.wwwFolder = m_home.path() + "nowhere/";
    SetPaths(paths);
    std::string name = "unchanged";
    EXPECT_EQ(PublishQuadPageHtml(1000, name), -1);
    // The name is set on success only, so a caller never gets the name of a file that was not
    // written.
    EXPECT_EQ(name, "unchanged");
}

}
}
