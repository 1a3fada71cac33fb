/*
 * Table-driven checks of the text handling behind the web server: settings are read out of
 * requested names and clamped, document paths are screened, and headers, dates and page text are
 * parsed or built. The functions are called directly, without a server or camera.
 */
#include "web/http_support.h"
#include "web/page_generation.h"
#include "web/request_names.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

// In a row with valid false, the fields after it are never compared.
struct ImageCase {
    const char* name;
    bool valid;
    int camera, width, height, quality;
    const char* extension;
};

TEST(WebImageRequestTest, ParsesClampsAndRefuses)
{
    // Sizes and quality are pulled to the nearest limit: width 40..720, height 30..576, quality
    // 1..99, so 1x10x10x0 gives 40, 30 and 1. The camera number is not clamped: 0 and 17 refuse
    // the whole name, as a changed number would mean another camera.
    const ImageCase cases[] = {
        { "1x320x240x50.jpg", true, 1, 320, 240, 50, "jpg" },
        { "1x10x10x0.jpg", true, 1, 40, 30, 1, "jpg" },
        { "1x2000x2000x150.jpg", true, 1, 720, 576, 99, "jpg" },
        { "3x1000x10x120.gif", true, 3, 720, 30, 99, "gif" },
        { "16x100x100x-5.wbmp", true, 16, 100, 100, 1, "wbmp" },
        { "1x320x240x50.png", true, 1, 320, 240, 50, "png" }, // any extension passes here
        { "17x320x240x50.jpg", false, 0, 0, 0, 0, "" },
        { "0x320x240x50.jpg", false, 0, 0, 0, 0, "" },
        { "1X320x240x50.jpg", false, 0, 0, 0, 0, "" },
        { "1x320x240x50", false, 0, 0, 0, 0, "" },
        { "1x320x240.jpg", false, 0, 0, 0, 0, "" },
        { "1x32 0x240x50.jpg", false, 0, 0, 0, 0, "" },
        { "1xx240x50.jpg", false, 0, 0, 0, 0, "" },
        { "100x100x50x5xwbmp.wml", false, 0, 0, 0, 0, "" }, // a settings name never reads as an image
        { "login_ok.html", false, 0, 0, 0, 0, "" },
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ParseWebImageRequest(c.name);
        // The ASSERT leaves the test on a mismatch, so the lines below never dereference an empty
        // result.
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(parsed->camera, c.camera);
        EXPECT_EQ(parsed->width, c.width);
        EXPECT_EQ(parsed->height, c.height);
        EXPECT_EQ(parsed->quality, c.quality);
        EXPECT_EQ(parsed->extension, c.extension);
    }
}

struct SettingsCase {
    const char* name;
    bool valid;
    int width, height, quality, refresh;
    const char* format;
};

TEST(WmlSettingsNameTest, ParsesClampsAndRefuses)
{
    // The refresh time is held to 1..999, so 5000 becomes 999. The format is checked, case
    // included: jpg passes, JPG does not. The text after the dot is free but cannot be left out.
    const SettingsCase cases[] = {
        { "100x100x50x5xwbmp.wml", true, 100, 100, 50, 5, "wbmp" },
        { "320x240x50x10xjpg.wml", true, 320, 240, 50, 10, "jpg" },
        { "2000x10x0x0xgif.wml", true, 720, 30, 1, 1, "gif" },
        { "100x100x150x5000xjpg.anything", true, 100, 100, 99, 999, "jpg" },
        { "100x100x50x5xpng.wml", false, 0, 0, 0, 0, "" },
        { "100x100x50x5xJPG.wml", false, 0, 0, 0, 0, "" },
        { "100x100x50x5xwbmp", false, 0, 0, 0, 0, "" },
        { "100x100x50xwbmp.wml", false, 0, 0, 0, 0, "" },
        { "100x1a0x50x5xgif.wml", false, 0, 0, 0, 0, "" },
        { "login_ok.wml", false, 0, 0, 0, 0, "" },
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ParseWmlSettingsName(c.name);
        ASSERT_EQ(parsed.has_value(), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(parsed->width, c.width);
        EXPECT_EQ(parsed->height, c.height);
        EXPECT_EQ(parsed->quality, c.quality);
        EXPECT_EQ(parsed->refresh, c.refresh);
        EXPECT_EQ(parsed->format, c.format);
    }
    // The base keeps the numbers as typed: 2000 stays, although the parser gives 720.
    EXPECT_EQ(WmlSettingsBase("2000x10x0x0xgif.wml"), "2000x10x0x0xgif");
}

TEST(DocumentPathTest, OnlyRelativePathsInsideTheFolderPass)
{
    // A .. step is refused wherever it stands, even in a/.. which would not climb above the
    // folder.
    const std::pair<const char*, bool> cases[] = {
        { "index.html", true },
        { "img/tlo_dvr_mini.jpg", true },
        { "", false },
        { "..", false },
        { "../Vistrel.reg", false },
        { "a/../../b", false },
        { "a/..", false },
        { "..\\Vistrel.reg", false },
        { "a\\b.html", false },
        { "/etc/passwd", false },
        { "1x2x3x4./../../secret.jpg", false },
        { "name\n.html", false },
    };
    for (const auto& [path, safe] : cases)
        EXPECT_EQ(IsSafeDocumentPath(path), safe) << path;
}

TEST(HttpSupportTest, BasicCredentialsCookiesAndDates)
{
    // The first colon splits the pair; a later one belongs to the password.
    const auto credentials = ParseBasicAuthorization("Basic dXNlcjpwYTpzcw=="); // user:pa:ss
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->user, "user");
    EXPECT_EQ(credentials->password, "pa:ss");
    EXPECT_FALSE(ParseBasicAuthorization("Bearer dXNlcjpwYXNz"));
    EXPECT_FALSE(ParseBasicAuthorization("Basic !!!"));
    EXPECT_FALSE(ParseBasicAuthorization("Basic dXNlcg==")); // no colon

    // Five pieces give two entries: the one without an equals sign and the one without a name are
    // dropped, and the second vl_q does not replace the first.
    const auto cookies = ParseCookieHeader("vl_q=70; vl_dimx=640;other ; =x; vl_q=1");
    EXPECT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies.at("vl_q"), "70");
    EXPECT_EQ(cookies.at("vl_dimx"), "640");

    EXPECT_TRUE(ConstantTimeEquals("secret", "secret"));
    EXPECT_FALSE(ConstantTimeEquals("secret", "secreT"));
    EXPECT_FALSE(ConstantTimeEquals("secret", "secret2"));
    EXPECT_FALSE(ConstantTimeEquals("", "x"));

    EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(ReplaceRepeatedTest, ReplacesElevenOccurrencesAtMost)
{
    // Twelve keys against a limit of eleven, so the last survives. The return value is 0 although
    // text was replaced: it is no count.
    std::string line;
    for (int i = 0; i < 12; ++i)
        line += "ab ";
    ASSERT_EQ(ReplaceRepeated("ab", "X", line), 0);
    EXPECT_EQ(line, "X X X X X X X X X X X ab ");

    std::string unchanged = "no key here";
    EXPECT_EQ(ReplaceRepeated("", "X", unchanged), 0);
    EXPECT_EQ(unchanged, "no key here");
}

TEST(RefreshSecondsTest, GeneralFormatWithAPoint)
{
    // Milliseconds go in and seconds come out, without trailing zeros; a third of a second is
    // written with 15 digits.
    EXPECT_EQ(RefreshSeconds(1000), "1");
    EXPECT_EQ(RefreshSeconds(500), "0.5");
    EXPECT_EQ(RefreshSeconds(10000), "10");
    EXPECT_EQ(RefreshSeconds(1000.0 / 3.0), "0.333333333333333");
}

}
}
