/*
 * Follows the credentials from scrambled storage to the FTP folders built from them. Scramble
 * shifts the bytes of a text by a repeating key, the stored user name and password joined together
 * form the user folder key, and DeriveFtpFolders puts that key into a camera's folder paths. The
 * conversion between frames per second and a count of frames or seconds is checked here too. Cases
 * that need a store use the fixture, while the others call plain functions.
 */
#include "config/scramble.h"
#include "config/settings.h"

#include "config_fixture.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

using test::ConfigTest;

TEST(Scramble, EveryLengthComesBackUnchanged)
{
    // Nine bytes, with 0xFF and 0x80 among them to cover wrap-around and values above 127. The
    // longest length runs through the four key bytes twice and begins a third round.
    const std::string source = "Ab9\xFF\x01 z\x80~";
    for (size_t length = 0; length <= 9; ++length) {
        const std::string plain = source.substr(0, length);
        std::string text = plain;
        ASSERT_EQ(Scramble(text, kScrambleStore, kDefaultScrambleKey), 0);
        EXPECT_EQ(text.size(), length);
        // An empty text has no byte to shift, so it equals its scrambled form.
        if (length > 0) {
            EXPECT_NE(text, plain) << length;
        }
        ASSERT_EQ(Scramble(text, kScrambleRead, kDefaultScrambleKey), 0);
        EXPECT_EQ(text, plain) << length;
    }
}

TEST(Scramble, EachByteMovesByTheKeyByteOfItsPosition)
{
    const ScrambleKey key { 1, 2, 3, 250 };
    // The length is given because the text holds zero bytes. At the fourth position 0x10 + 250 =
    // 266, which wraps to 0x0A. The fifth byte uses the first key byte again, and 0xFF + 1 wraps
    // to 0x00.
    std::string text("\x00\x00\x00\x10\xFF", 5);
    ASSERT_EQ(Scramble(text, kScrambleStore, key), 0);
    EXPECT_EQ(text, std::string("\x01\x02\x03\x0A\x00", 5));
}

TEST(Scramble, ADirectionOtherThanStoreOrReadIsRefused)
{
    for (const int direction : { 0, 2, -2 }) {
        std::string text = "haslo";
        EXPECT_EQ(Scramble(text, direction, kDefaultScrambleKey), -1) << direction;
        // A refused call leaves the text as it was, so no half-shifted value can reach the caller.
        EXPECT_EQ(text, "haslo");
    }
}

TEST(Scramble, KeysAreEightHexDigits)
{
    EXPECT_EQ(ParseScrambleKey("4B1D732E"), kDefaultScrambleKey);
    EXPECT_EQ(ParseScrambleKey("4b1d732e"), kDefaultScrambleKey);
    EXPECT_EQ(ScrambleKeyText(kDefaultScrambleKey), kDefaultScrambleKeyText);
    // The last text has eight characters, so a length check alone would accept it, and a lenient
    // number parser would skip its leading blank.
    for (const char* bad : { "", "4B1D732", "4B1D732E0", "4B1D73G2", " 4B1D732" })
        EXPECT_FALSE(ParseScrambleKey(bad).has_value()) << bad;
}

class CredentialsTest : public ConfigTest { };

TEST_F(CredentialsTest, StoredCredentialsReadBackAndFormTheUserFolderKey)
{
    ASSERT_EQ(WriteUserName("jan"), 0);
    ASSERT_EQ(WritePassword("abc123"), 0);
    std::string raw;
    // Reads past ReadPassword to see the stored form itself.
    ASSERT_EQ(store().readString(kRootKey, "P", raw), StoreStatus::Ok);
    EXPECT_NE(raw, "abc123");

    std::string user;
    std::string password;
    EXPECT_EQ(ReadUserName(user), 0);
    EXPECT_EQ(ReadPassword(password), 0);
    EXPECT_EQ(user, "jan");
    EXPECT_EQ(password, "abc123");
    // The two parts are joined without a separator, user name first.
    EXPECT_EQ(ReadUserFolderKey(), "janabc123");
}

TEST_F(CredentialsTest, ReadingCredentialsReportsWhyItFailed)
{
    std::string text = "unchanged";
    // A value that is missing gives -2 and leaves the output alone.
    EXPECT_EQ(ReadUserName(text), -2);
    EXPECT_EQ(text, "unchanged");
    // With a null store the result is 0 although nothing was read, so 0 alone does not prove that
    // the text was filled.
    EXPECT_EQ(ReadUserName(text, nullptr), 0);
    EXPECT_EQ(text, "unchanged");

    // An integer where a text belongs gives -1, which sets a wrong type apart from a missing
    // value.
    ASSERT_TRUE(store().writeInteger(kRootKey, "P", 5));
    EXPECT_EQ(ReadPassword(text), -1);

    ASSERT_EQ(WriteUserName("jan"), 0);
    // The user name is present and of the right type, but this key is not eight hex digits, so the
    // name cannot be unscrambled. The result is the same -2 as for a missing name.
    ASSERT_TRUE(store().writeString(kRootKey, "Scramble Key", "xyz"));
    EXPECT_EQ(ReadUserName(text), -2);
    EXPECT_EQ(text, "unchanged");
}

TEST_F(CredentialsTest, TheUserFolderKeyNeedsBothCredentials)
{
    EXPECT_EQ(ReadUserFolderKey(), "");
    ASSERT_EQ(WriteUserName("jan"), 0);
    EXPECT_EQ(ReadUserFolderKey(), "");
    // An empty password that is stored counts as present, so the key becomes "jan"; with no
    // password stored it was empty.
    ASSERT_EQ(WritePassword(""), 0);
    EXPECT_EQ(ReadUserFolderKey(), "jan");
}

TEST_F(CredentialsTest, AnotherInstallationKeyScramblesDifferently)
{
    ASSERT_TRUE(store().writeString(kRootKey, "Scramble Key", "01020304"));
    ASSERT_EQ(WritePassword("aaaa"), 0);
    std::string raw;
    ASSERT_EQ(store().readString(kRootKey, "P", raw), StoreStatus::Ok);
    // The key in the store replaces the default one: "a" moved by 1, 2, 3 and 4 gives "b", "c",
    // "d" and "e".
    EXPECT_EQ(raw, "bcde");
    std::string password;
    EXPECT_EQ(ReadPassword(password), 0);
    EXPECT_EQ(password, "aaaa");
}

TEST(FtpFolders, FoldersAreNormalisedAndCarryTheUserFolderKey)
{
    struct Case {
        const char* ftpKat;
        const char* ftpKatAvi;
        const char* key;
        const char* users;
        const char* www;
        const char* wap;
        const char* avi;
    };
    // Slashes are added where they lack and not doubled where they exist. In the last case the key
    // is empty: the WWW folder falls back to the plain FTP folder and the WAP folder is empty,
    // while the users folder is still formed.
    const Case cases[] = {
        { "kamery", "filmy", "janabc", "/kamery/vistrel_users/", "/kamery/vistrel_users/janabc/",
            "/kamery/vistrel_users/wap/janabc/", "/filmy/" },
        { "", "", "janabc", "/vistrel_users/", "/vistrel_users/janabc/", "/vistrel_users/wap/janabc/", "/" },
        { "/a/b/", "/avi", "k", "/a/b/vistrel_users/", "/a/b/vistrel_users/k/", "/a/b/vistrel_users/wap/k/",
            "/avi/" },
        { "kamery", "filmy", "", "/kamery/vistrel_users/", "/kamery/", "", "/filmy/" },
    };
    for (const Case& c : cases) {
        CameraSettings settings;
        settings.ftpKat = c.ftpKat;
        settings.ftpKatAvi = c.ftpKatAvi;
        // An old value shows that an empty key clears the WAP folder instead of leaving it as it
        // was.
        settings.FtpWapFolder = "stale";
        DeriveFtpFolders(settings, c.key);
        EXPECT_EQ(settings.FtpUsersFolder, c.users) << c.ftpKat;
        EXPECT_EQ(settings.FtpWapUsersFolder, std::string(c.users) + "wap/") << c.ftpKat;
        EXPECT_EQ(settings.FtpWwwFolder, c.www) << c.ftpKat;
        EXPECT_EQ(settings.FtpWapFolder, c.wap) << c.ftpKat;
        EXPECT_EQ(settings.FtpAviFolder, c.avi) << c.ftpKat;
    }
}

TEST_F(CredentialsTest, ACameraLoadDerivesItsFoldersFromTheStoredCredentials)
{
    ASSERT_EQ(WriteUserName("jan"), 0);
    ASSERT_EQ(WritePassword("abc"), 0);
    ASSERT_TRUE(store().writeString(CameraKey(0), "FTP kat", "kamery"));
    CameraSettings settings;
    // No call to DeriveFtpFolders is needed here: the load takes the key from the store itself, so
    // the credentials must be written before it.
    ASSERT_EQ(LoadCameraSettings(0, settings), 0);
    EXPECT_EQ(settings.FtpWwwFolder, "/kamery/vistrel_users/janabc/");
    EXPECT_EQ(settings.FtpWapFolder, "/kamery/vistrel_users/wap/janabc/");
}

TEST(ImageRates, RatesBecomeFramesOrSecondsAndBack)
{
    struct Case {
        double fps;
        bool perSecond;
        int count;
    };
    // From 1 upwards a rate is rounded to whole frames and capped at 25. Below 1 it becomes whole
    // seconds per frame: 1 / 0.3 = 3.33 gives 3, and 1e-9 is capped at 3600. Zero and negative
    // rates fall back to one frame per second.
    const Case cases[] = {
        { 1.0, true, 1 },
        { 2.6, true, 3 },
        { 2.4, true, 2 },
        { 40.0, true, 25 },
        { 0.25, false, 4 },
        { 0.3, false, 3 },
        { 0.9, false, 1 },
        { 1e-9, false, 3600 },
        { 0.0, true, 1 },
        { -1.0, true, 1 },
    };
    for (const Case& c : cases) {
        const RateChoice choice = RateChoiceFromFps(c.fps);
        EXPECT_EQ(choice.perSecond, c.perSecond) << c.fps;
        EXPECT_EQ(choice.count, c.count) << c.fps;
    }
    EXPECT_DOUBLE_EQ(FpsFromRateChoice({ false, 4 }), 0.25);
    EXPECT_DOUBLE_EQ(FpsFromRateChoice({ true, 3 }), 3.0);
    // A count of zero seconds has no inverse, so the result is 1.0 rather than a division by zero.
    EXPECT_DOUBLE_EQ(FpsFromRateChoice({ false, 0 }), 1.0);
}

}
}
