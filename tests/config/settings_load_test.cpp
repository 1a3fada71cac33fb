#include "config/settings.h"
#include "config/settings_table.h"

#include "config_fixture.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

using test::ConfigTest;

class SettingsLoadTest : public ConfigTest { };

// Two devices, of which only device 1 has formats, at positions 0 to 2. That allows an unknown
// device, a device without formats and a format past the end.
struct FixedLists : CaptureLists {
    int deviceCount() const override { return 2; }
    int formatCount(int device) const override { return device == 1 ? 3 : 0; }
};

TEST_F(SettingsLoadTest, GeneralValuesPassThroughTheDialogLimits)
{
    struct Case {
        const char* name;
        int32_t stored;
        int expected;
        // A member pointer lets one loop check a different field in each row.
        int GeneralSettings::*member;
    };
    // Values outside a range move to the nearest limit: a port of 65000 becomes 64000 and a delay
    // of -1 becomes 0. For Connect Mode -1 is a valid value and the lower limit, so -5 ends there
    // too.
    const Case cases[] = {
        { "P2P_Lokal_Port", 65000, 64000, &GeneralSettings::p2pLokalPort },
        { "P2P_Lokal_Port_2", -5, 0, &GeneralSettings::p2pLokalPort2 },
        { "P2P_Zewn_Port", 64000, 64000, &GeneralSettings::p2pZewnPort },
        { "P2P_Zewn_Port_2", 99999, 64000, &GeneralSettings::p2pZewnPort2 },
        { "Connect Mode", 7, 3, &GeneralSettings::connectMode },
        { "Connect Mode", -5, -1, &GeneralSettings::connectMode },
        { "Connect Mode", -1, -1, &GeneralSettings::connectMode },
        { "Connect Mode", 2, 2, &GeneralSettings::connectMode },
        { "Mode Comm", 2, 1, &GeneralSettings::modeComm },
        { "DisConnect delay", 61, 60, &GeneralSettings::disconnectDelay },
        { "DisConnect delay", -1, 0, &GeneralSettings::disconnectDelay },
        { "LastPodz", 7, 7, &GeneralSettings::lastPodz },
        { "Test Pattern Scene", 4, 3, &GeneralSettings::testPatternScene },
        { "Test Pattern Scene", -1, 0, &GeneralSettings::testPatternScene },
    };
    for (const Case& c : cases) {
        // Values from earlier rows stay in the store. That does no harm, because a row checks only
        // its own member and a repeated name is overwritten.
        ASSERT_TRUE(store().writeInteger(kRootKey, c.name, c.stored));
        GeneralSettings settings;
        ASSERT_EQ(LoadGeneralSettings(settings, {}), 0) << c.name;
        EXPECT_EQ(settings.*c.member, c.expected) << c.name << " stored as " << c.stored;
        // The load itself leaves the stored form alone; the next save corrects it.
        int32_t stored = 0;
        ASSERT_EQ(store().readInteger(kRootKey, c.name, stored), StoreStatus::Ok);
        EXPECT_EQ(stored, c.stored) << c.name;
    }
}

TEST_F(SettingsLoadTest, CameraValuesPassThroughTheDialogLimits)
{
    struct Case {
        const char* name;
        int32_t stored;
        int expected;
        int CameraSettings::*member;
    };
    const Case cases[] = {
        { "System Fps", 0, 1, &CameraSettings::systemFps },
        { "System Fps", 30, 25, &CameraSettings::systemFps },
        { "Fps", 26, 25, &CameraSettings::fps },
        { "TVCardInput", 2, -1, &CameraSettings::tvCardInput },
        { "TVCardInput", 1, 1, &CameraSettings::tvCardInput },
        { "TVCardFormat", 19, -1, &CameraSettings::tvCardFormat },
        { "TVCardFormat", 18, 18, &CameraSettings::tvCardFormat },
        { "TVCardMode", 5, -1, &CameraSettings::tvCardMode },
        { "TVCardCanel", 0, 1, &CameraSettings::tvCardCanel },
        { "TVCardCanel", 1000, 999, &CameraSettings::tvCardCanel },
        { "CodecMPEG4", 4, 2, &CameraSettings::codecMpeg4 },
        { "CodecMPEG4", 2, 2, &CameraSettings::codecMpeg4 },
        { "Key frame interval", 0, 1, &CameraSettings::keyFrameInterval },
        { "Key frame interval", 251, 250, &CameraSettings::keyFrameInterval },
        { "Key frame interval", 50, 50, &CameraSettings::keyFrameInterval },
        { "Zapis", -7, -1, &CameraSettings::zapis },
        { "DR-czułość", 9, 7, &CameraSettings::drCzulosc },
        { "WAP 1.2.1-obraz", 3, 2, &CameraSettings::wap121Obraz },
        { "WAP-x", 5, 10, &CameraSettings::wapX },
        { "WAP-x", 2000, 1024, &CameraSettings::wapX },
        { "WAP-y", 800, 768, &CameraSettings::wapY },
        { "SMS Bramka", 6, -1, &CameraSettings::smsBramka },
        { "SMS typ", 5, 5, &CameraSettings::smsTyp },
        { "SMTP port", 100000, 99999, &CameraSettings::smtpPort },
        { "FTP port - AVI", -1, 0, &CameraSettings::ftpPortAvi },
        { "Device", 3, -1, &CameraSettings::device },
        { "Device", -4, -1, &CameraSettings::device },
        { "Lightswitch", 101, 100, &CameraSettings::lightswitch },
        { "Lightswitch", -3, 0, &CameraSettings::lightswitch },
        { "Email interval", -1, 0, &CameraSettings::emailInterval },
    };
    const FixedLists lists;
    for (const Case& c : cases) {
        ASSERT_TRUE(store().writeInteger(CameraKey(1), c.name, c.stored));
        CameraSettings settings;
        ASSERT_EQ(LoadCameraSettings(1, settings, &lists), 0) << c.name;
        EXPECT_EQ(settings.*c.member, c.expected) << c.name << " stored as " << c.stored;
        store().deleteValue(CameraKey(1), c.name);
    }
}

// The store may hold what another tool wrote: a mask the station cannot
// place on its grid is read as none, with a log line naming the camera.
TEST_F(SettingsLoadTest, ADetectionMaskThatIsNotOfTheGridReadsAsEmpty)
{
    // 312 zeros and 313 ones make 625 characters, the only length accepted in this table besides
    // an empty text.
    const std::string valid = std::string(312, '0') + std::string(313, '1');
    // The rejected masks fail in different ways: one is a character short, one has the right
    // length but a "2" in the middle, and one is all blanks. An empty mask is a normal value and
    // is not logged.
    const struct {
        std::string stored;
        std::string expected;
        bool logged;
    } cases[] = {
        { valid, valid, false },
        { "", "", false },
        { std::string(624, '0'), "", true },
        { std::string(312, '0') + "2" + std::string(312, '0'), "", true },
        { std::string(625, ' '), "", true },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store().writeString(CameraKey(2), "DR-maska", c.stored));
        // Removes the lines of earlier rows so that only this load can produce a match. It relies
        // on the log opening its file by name again, as lines written to a deleted file would not
        // be found.
        std::filesystem::remove(m_logPath);
        CameraSettings settings;
        ASSERT_EQ(LoadCameraSettings(2, settings), 0);
        EXPECT_EQ(settings.drMaska, c.expected) << c.stored.size();
        const auto lines = logLines();
        // The log counts cameras from 1, so index 2 appears as Kam3.
        const bool logged = std::any_of(lines.begin(), lines.end(),
            [](const std::string& line) { return line.find("Kam3 - DR-maska") != std::string::npos; });
        EXPECT_EQ(logged, c.logged) << c.stored.size();
    }
}

TEST_F(SettingsLoadTest, FormatPositionsBelongToTheChosenDevicesList)
{
    const FixedLists lists;
    struct Case {
        int32_t device;
        int32_t format;
        int expectedDevice;
        int expectedFormat;
    };
    // The format is judged by the device's own list: 3 is past the three formats of device 1, and
    // 0 is already too high for device 0, which has none. When the device itself is rejected, the
    // format falls to -1 with it.
    const Case cases[] = { { 1, 2, 1, 2 }, { 1, 3, 1, -1 }, { 0, 0, 0, -1 }, { 5, 0, -1, -1 } };
    for (const Case& c : cases) {
        ASSERT_TRUE(store().writeInteger(CameraKey(0), "Device", c.device));
        ASSERT_TRUE(store().writeInteger(CameraKey(0), "Format", c.format));
        CameraSettings settings;
        ASSERT_EQ(LoadCameraSettings(0, settings, &lists), 0);
        EXPECT_EQ(settings.device, c.expectedDevice) << c.device << "/" << c.format;
        EXPECT_EQ(settings.format, c.expectedFormat) << c.device << "/" << c.format;
    }
}

TEST_F(SettingsLoadTest, CaptureTimerIntervalFollowsTheSystemFps)
{
    struct Case {
        int32_t systemFps;
        int interval;
    };
    // The interval is 1000 / fps in whole milliseconds, but never below 200. So 3 gives 333 and 4
    // gives 250, while 25 would give 40 and is raised to 200.
    const Case cases[] = { { 25, 200 }, { 6, 200 }, { 5, 200 }, { 4, 250 }, { 3, 333 }, { 1, 1000 } };
    for (const Case& c : cases) {
        ASSERT_TRUE(store().writeInteger(CameraKey(0), "System Fps", c.systemFps));
        CameraSettings settings;
        ASSERT_EQ(LoadCameraSettings(0, settings), 0);
        EXPECT_EQ(settings.CaptureTimerInterval, c.interval) << "System Fps " << c.systemFps;
    }
}

TEST_F(SettingsLoadTest, ImageRatesAreHeldAsFramesOrSeconds)
{
    struct Case {
        double stored;
        double expected;
        double periodMs;
    };
    const Case cases[] = {
        { 0.25, 0.25, 4000.0 }, // one frame every 4 seconds
        { 2.6, 3.0, 1000.0 / 3.0 },
        { 0.5, 0.5, 2000.0 },
        { 0.1, 0.1, 10000.0 },
        { 1.0, 1.0, 1000.0 },
        { 0.0, 1.0, 1000.0 }, // no rate at all: the spin box's lower bound
        { -2.0, 1.0, 1000.0 },
    };
    for (const Case& c : cases) {
        // Both rates get the same value, so one row covers the WWW and the WAP period.
        ASSERT_TRUE(store().writeReal(CameraKey(0), "Fps-WWW", c.stored));
        ASSERT_TRUE(store().writeReal(CameraKey(0), "Fps-WAP", c.stored));
        CameraSettings settings;
        ASSERT_EQ(LoadCameraSettings(0, settings), 0);
        EXPECT_DOUBLE_EQ(settings.fpsWww, c.expected) << c.stored;
        // The period comes from the rounded rate and not from the stored one: 2.6 is held as 3,
        // which gives 333.3 ms and not 384.6.
        EXPECT_DOUBLE_EQ(settings.WwwPeriodMs, c.periodMs) << c.stored;
        EXPECT_DOUBLE_EQ(settings.WapPeriodMs, c.periodMs) << c.stored;
    }
}

TEST_F(SettingsLoadTest, ARealStoredAsAnIntegerFailsTheCameraLoad)
{
    ASSERT_TRUE(store().writeString(CameraKey(0), "NazwaKam", "Wjazd"));
    // The integer 1 is not converted to 1.0; the stored type has to match. The name written above
    // is read before this value and the SMTP host after it, so a failed load leaves a partly
    // filled record.
    ASSERT_TRUE(store().writeInteger(CameraKey(0), "Fps-WWW", 1));
    ASSERT_TRUE(store().writeString(CameraKey(0), "SMTP host", "smtp.example.org"));
    CameraSettings settings;
    EXPECT_EQ(LoadCameraSettings(0, settings), -1);
    // What came before the bad value is in the record; what comes after is not.
    EXPECT_EQ(settings.nazwaKam, "Wjazd");
    EXPECT_EQ(settings.smtpHost, "");
}

TEST_F(SettingsLoadTest, AWrongTypeFailsTheGeneralLoad)
{
    // Digits in a text are not parsed as a number. A value of the wrong type fails the load, while
    // one out of range is merely corrected.
    ASSERT_TRUE(store().writeString(kRootKey, "P2P_Lokal_Port", "30056"));
    GeneralSettings settings;
    EXPECT_EQ(LoadGeneralSettings(settings, {}), -1);
}

TEST_F(SettingsLoadTest, AFirstStartFillsTheStoreWithDefaultsButNoCredentials)
{
    GeneralSettings general;
    // On an empty store the load succeeds and writes the defaults of the root key.
    ASSERT_EQ(LoadGeneralSettings(general, {}), 0);
    int32_t number = 0;
    std::string text;
    EXPECT_EQ(store().readInteger(kRootKey, "P2P_Lokal_Port", number), StoreStatus::Ok);
    EXPECT_EQ(number, 30056);
    EXPECT_EQ(store().readInteger(kRootKey, "P2P_Lokal_Port_2", number), StoreStatus::Ok);
    EXPECT_EQ(number, 30055);
    EXPECT_EQ(store().readString(kRootKey, "FourCC", text), StoreStatus::Ok);
    EXPECT_EQ(text, "MP43");
    EXPECT_EQ(store().readInteger(kRootKey, "LastPodz", number), StoreStatus::Ok);
    EXPECT_EQ(number, 4);
    EXPECT_EQ(store().readString(kRootKey, "Dial Command", text), StoreStatus::Ok);
    EXPECT_EQ(text, "nmcli");
    EXPECT_EQ(store().readString(kRootKey, "Scramble Key", text), StoreStatus::Ok);
    EXPECT_EQ(text, "4B1D732E");
    // Neither credential gets a default, so the user folder key stays empty until both have been
    // written.
    EXPECT_FALSE(store().valueExists(kRootKey, "ID"));
    EXPECT_FALSE(store().valueExists(kRootKey, "P"));
    // The general load does not touch the cameras; a camera's key appears with its own first load.
    EXPECT_FALSE(store().keyExists(CameraKey(0)));

    CameraSettings camera;
    ASSERT_EQ(LoadCameraSettings(0, camera), 0);
    double real = 0.0;
    bool flag = false;
    EXPECT_EQ(store().readReal(CameraKey(0), "Fps-WAP", real), StoreStatus::Ok);
    EXPECT_EQ(real, 1.0);
    EXPECT_EQ(store().readBoolean(CameraKey(0), "WAP 1.2.1", flag), StoreStatus::Ok);
    EXPECT_TRUE(flag);
    EXPECT_EQ(store().readInteger(CameraKey(0), "Device", number), StoreStatus::Ok);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(store().readInteger(CameraKey(0), "DR-czułość", number), StoreStatus::Ok);
    // Every value of the table, and nothing else.
    EXPECT_EQ(store().values(CameraKey(0)).size(), CameraSettingTable().size());
    // Loading camera 0 creates nothing for its neighbour.
    EXPECT_FALSE(store().keyExists(CameraKey(1)));
}

TEST_F(SettingsLoadTest, ADialUpNameOutsideThePhoneBookIsNotShown)
{
    ASSERT_TRUE(store().writeString(kRootKey, "DialUp", "Orange"));
    GeneralSettings settings;
    // The phone book is passed as an explicit vector, because a bare {} stands for a phone book
    // that is not known.
    ASSERT_EQ(LoadGeneralSettings(settings, std::vector<std::string> { "Dom", "Orange" }), 0);
    EXPECT_EQ(settings.dialUp, "Orange");
    // The comparison is case-sensitive: "orange" does not match the stored "Orange".
    ASSERT_EQ(LoadGeneralSettings(settings, std::vector<std::string> { "Dom", "orange" }), 0);
    EXPECT_EQ(settings.dialUp, "");
    // The load also updates the process-wide settings, so General() shows the same blank name.
    EXPECT_EQ(General().dialUp, "");
    // A phone book that is known but empty contains no name, so the stored one is dropped from the
    // record.
    ASSERT_EQ(LoadGeneralSettings(settings, std::vector<std::string> {}), 0);
    EXPECT_EQ(settings.dialUp, "");
    // Phone book not known: the stored name stays.
    ASSERT_EQ(LoadGeneralSettings(settings, {}), 0);
    // The name returns after loads that had blanked it, which shows that they changed the record
    // and not the store.
    EXPECT_EQ(settings.dialUp, "Orange");
}

TEST_F(SettingsLoadTest, WithoutAStoreNothingIsLoadedAndTheLoadsSucceed)
{
    GeneralSettings general;
    general.connectMode = 2;
    CameraSettings camera;
    camera.nazwaKam = "kept";
    // The null is passed explicitly, as the fixture has a store installed. The loads return 0 and
    // leave the records alone, so success does not mean that a record was filled.
    EXPECT_EQ(LoadGeneralSettings(general, {}, nullptr), 0);
    EXPECT_EQ(LoadCameraSettings(0, camera, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(general.connectMode, 2);
    EXPECT_EQ(camera.nazwaKam, "kept");
}

TEST_F(SettingsLoadTest, ActiveDeviceIsReadOnlyForActiveCameras)
{
    // On an untouched store the camera counts as inactive. The call is not a pure read: it leaves
    // a default Active value behind.
    EXPECT_EQ(ReadActiveDevice(2), -1);
    EXPECT_TRUE(store().valueExists(CameraKey(2), "Active"));
    ASSERT_TRUE(store().writeInteger(CameraKey(2), "Device", 1));
    // The device is stored by now, but Active is still false, so its position is not reported.
    EXPECT_EQ(ReadActiveDevice(2), -1);
    ASSERT_TRUE(store().writeBoolean(CameraKey(2), "Active", true));
    EXPECT_EQ(ReadActiveDevice(2), 1);
    ASSERT_TRUE(store().writeString(CameraKey(2), "Device", "1"));
    // A device of the wrong type gives the same -1 as an inactive camera, so callers cannot tell
    // the two apart.
    EXPECT_EQ(ReadActiveDevice(2), -1);
}

TEST(SpinText, TextsBecomeNumbersAsTheSpinBoxesReadThem)
{
    struct Case {
        const char* text;
        int expected;
    };
    // Blanks around a number are ignored, but the rest must be a number as a whole: "80x" gives 0
    // and not 80. Digit runs too long for an integer go to the limit on the side of their sign
    // instead of overflowing.
    const Case cases[] = {
        { "70000", 64000 },
        { "", 0 },
        { "port", 0 },
        { "-5", 0 },
        { " 8080 ", 8080 },
        { "99999999999999999999999", 64000 },
        { "-99999999999999999999999", 0 },
        { "80x", 0 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpinValueFromText(c.text, 0, 64000), c.expected) << '"' << c.text << '"';
    // Unreadable text falls back to the lower limit, not to zero, so with a range of 1 to 25 it
    // gives 1.
    EXPECT_EQ(SpinValueFromText("abc", 1, 25), 1);
}

}
}
