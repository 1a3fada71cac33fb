#include "config/settings.h"

#include "config_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vistrel {
namespace {

using test::ConfigTest;
using ::testing::_;
using ::testing::Field;
using ::testing::NiceMock;
using ::testing::Return;

class MockObserver : public CameraSettingsObserver {
public:
    MOCK_METHOD(void, captureIntervalChanged, (int, int), (override));
    MOCK_METHOD(void, detectionLevelChanged, (int, int), (override));
    MOCK_METHOD(void, stopPublishing, (int), (override));
    MOCK_METHOD(bool, connectPublishing, (int, PublishSide, const ServerAccount&), (override));
    MOCK_METHOD(bool, publishPages, (int, PublishSide, const CameraSettings&), (override));
    MOCK_METHOD(void, showPublishResult, (int, PublishSide, bool), (override));
    MOCK_METHOD(void, startPeriodicUpload, (int, PublishSide), (override));
    MOCK_METHOD(void, configureEmailSender, (int, const ServerAccount&, bool), (override));
    MOCK_METHOD(void, configureAlarmUploads, (int, const ServerAccount&), (override));
};

class SettingsSaveTest : public ConfigTest {
protected:
    GeneralSettings loadGeneral()
    {
        GeneralSettings settings;
        EXPECT_EQ(LoadGeneralSettings(settings, {}), 0);
        return settings;
    }

    CameraSettings loadCamera(int index)
    {
        CameraSettings settings;
        EXPECT_EQ(LoadCameraSettings(index, settings), 0);
        return settings;
    }

    bool storedBool(int cameraIndex, const char* name)
    {
        bool value = false;
        EXPECT_EQ(store().readBoolean(CameraKey(cameraIndex), name, value), StoreStatus::Ok) << name;
        return value;
    }

    void markAllPublished()
    {
        for (int index = 0; index < 16; ++index) {
            ASSERT_TRUE(store().writeBoolean(CameraKey(index), "WWW-public", true));
            ASSERT_TRUE(store().writeBoolean(CameraKey(index), "WAP-public", true));
        }
    }
};

TEST_F(SettingsSaveTest, GeneralSaveReportsWhichChangesNeedTheNetworkRedone)
{
    struct Case {
        const char* what;
        void (*edit)(GeneralSettings&);
        int result;
        bool flagsCleared;
    };
    const Case cases[] = {
        { "nothing", [](GeneralSettings&) {}, 0, false },
        { "DisConnect delay", [](GeneralSettings& s) { s.disconnectDelay = 15; }, 0, false },
        { "AutoUpgrade", [](GeneralSettings& s) { s.autoUpgrade = true; }, 0, false },
        { "AutoStart", [](GeneralSettings& s) { s.autoStart = true; }, 0, false },
        { "Connect Mode", [](GeneralSettings& s) { s.connectMode = 3; }, 1, false },
        { "DialUp", [](GeneralSettings& s) { s.dialUp = "Dom"; }, 1, false },
        { "Mode Comm", [](GeneralSettings& s) { s.modeComm = 1; }, 1, true },
        { "P2P_Lokal_Port", [](GeneralSettings& s) { s.p2pLokalPort = 8080; }, 1, true },
        { "P2P_Forward", [](GeneralSettings& s) { s.p2pForward = true; }, 1, true },
        { "P2P_Zewn_IP", [](GeneralSettings& s) { s.p2pZewnIp = "203.0.113.7"; }, 1, true },
        { "P2P_Zewn_Port_2", [](GeneralSettings& s) { s.p2pZewnPort2 = 81; }, 1, true },
    };
    for (const Case& c : cases) {
        GeneralSettings settings = loadGeneral();
        ASSERT_EQ(SaveGeneralSettings(settings), 0) << "baseline before " << c.what;
        markAllPublished();
        c.edit(settings);
        EXPECT_EQ(SaveGeneralSettings(settings), c.result) << c.what;
        for (int index = 0; index < 16; ++index) {
            const bool cleared = c.flagsCleared && index < 4;
            EXPECT_EQ(storedBool(index, "WWW-public"), !cleared) << c.what << " camera " << index + 1;
            EXPECT_EQ(storedBool(index, "WAP-public"), !cleared) << c.what << " camera " << index + 1;
        }
        // Back to the defaults for the next case.
        GeneralSettings defaults;
        ASSERT_GE(SaveGeneralSettings(defaults), 0);
    }
}

TEST_F(SettingsSaveTest, APortAbove64000IsSavedAs64000AndCountsAsAChange)
{
    ASSERT_TRUE(store().writeInteger(kRootKey, "P2P_Lokal_Port", 65000));
    GeneralSettings settings = loadGeneral();
    EXPECT_EQ(SaveGeneralSettings(settings), 1);
    int32_t port = 0;
    ASSERT_EQ(store().readInteger(kRootKey, "P2P_Lokal_Port", port), StoreStatus::Ok);
    EXPECT_EQ(port, 64000);
    EXPECT_EQ(SaveGeneralSettings(settings), 0);
}

TEST_F(SettingsSaveTest, AConnectModeOutOfRangeIsSavedNormalised)
{
    struct Case {
        int32_t stored;
        int32_t saved;
    };
    for (const Case c : { Case { 7, 3 }, Case { -5, -1 } }) {
        ASSERT_TRUE(store().writeInteger(kRootKey, "Connect Mode", c.stored));
        GeneralSettings settings = loadGeneral();
        EXPECT_EQ(SaveGeneralSettings(settings), 1);
        int32_t mode = 0;
        ASSERT_EQ(store().readInteger(kRootKey, "Connect Mode", mode), StoreStatus::Ok);
        EXPECT_EQ(mode, c.saved);
    }
}

TEST_F(SettingsSaveTest, TheGeneralSaveLeavesTheReadOnlyValuesAlone)
{
    GeneralSettings settings = loadGeneral();
    settings.fourCC = "XVID";
    settings.lastPodz = 16;
    settings.bezRejUser = true;
    settings.scrambleKey = "00000000";
    ASSERT_EQ(SaveGeneralSettings(settings), 0);
    GeneralSettings reloaded = loadGeneral();
    EXPECT_EQ(reloaded.fourCC, "MP43");
    EXPECT_EQ(reloaded.lastPodz, 4);
    EXPECT_FALSE(reloaded.bezRejUser);
    EXPECT_EQ(reloaded.scrambleKey, "4B1D732E");
}

TEST_F(SettingsSaveTest, AGeneralSaveStopsAtAValueOfTheWrongType)
{
    GeneralSettings settings = loadGeneral();
    ASSERT_TRUE(store().writeString(kRootKey, "P2P_Forward", "no"));
    settings.connectMode = 1;
    settings.autoUpgrade = true;
    EXPECT_EQ(SaveGeneralSettings(settings), -1);
    // Written before the failure, and not after it.
    int32_t mode = 0;
    bool upgrade = true;
    ASSERT_EQ(store().readInteger(kRootKey, "Connect Mode", mode), StoreStatus::Ok);
    EXPECT_EQ(mode, 1);
    ASSERT_EQ(store().readBoolean(kRootKey, "AutoUpgrade", upgrade), StoreStatus::Ok);
    EXPECT_FALSE(upgrade);
}

TEST_F(SettingsSaveTest, TheGeneralSaveFollowsAutoStartWithTheAutostartEntry)
{
    GeneralSettings settings = loadGeneral();
    const std::string entry = AutostartFilePath();
    settings.autoStart = true;
    ASSERT_EQ(SaveGeneralSettings(settings), 0);
    struct stat info {};
    EXPECT_EQ(::stat(entry.c_str(), &info), 0) << entry;
    EXPECT_TRUE(General().autoStart);
    settings.autoStart = false;
    ASSERT_EQ(SaveGeneralSettings(settings), 0);
    EXPECT_NE(::stat(entry.c_str(), &info), 0);
}

TEST_F(SettingsSaveTest, LastLayoutIsWrittenByItself)
{
    EXPECT_EQ(WriteLastLayout(9), 0);
    EXPECT_EQ(loadGeneral().lastPodz, 9);
    EXPECT_EQ(WriteLastLayout(9, nullptr), -1);
}

TEST_F(SettingsSaveTest, ARateOfBrowserImagesIsSavedAsTheDialogShowsIt)
{
    ASSERT_TRUE(store().writeReal(CameraKey(0), "Fps-WWW", 2.6));
    ASSERT_TRUE(store().writeBoolean(CameraKey(0), "WWW-public", true));
    CameraSettings settings = loadCamera(0);
    EXPECT_TRUE(settings.WwwPublished);
    ASSERT_EQ(SaveCameraSettings(0, settings, false), 0);
    double stored = 0.0;
    ASSERT_EQ(store().readReal(CameraKey(0), "Fps-WWW", stored), StoreStatus::Ok);
    EXPECT_EQ(stored, 3.0);
    // The rate changed: the pages must go out again, but the flag of an
    // inactive camera is cleared in memory only.
    EXPECT_FALSE(settings.WwwPublished);
    EXPECT_TRUE(storedBool(0, "WWW-public"));
    EXPECT_FALSE(settings.WwwActive);
}

TEST_F(SettingsSaveTest, DirectModeServesEveryPermittedSide)
{
    struct Case {
        const char* what;
        bool active;
        bool wwwZezw;
        bool wapZezw;
        bool anyWapStandard;
        bool wwwActive;
        bool wapActive;
    };
    const Case cases[] = {
        { "active, both sides", true, true, true, true, true, true },
        { "inactive", false, true, true, true, false, false },
        { "browsers only", true, true, false, true, true, false },
        { "no WAP standard", true, true, true, false, true, false },
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(store().writeBoolean(CameraKey(0), "WWW-public", false));
        ASSERT_TRUE(store().writeBoolean(CameraKey(0), "WAP-public", false));
        CameraSettings settings = loadCamera(0);
        settings.active = c.active;
        settings.wwwZezw = c.wwwZezw;
        settings.wapZezw = c.wapZezw;
        settings.wap10 = false;
        settings.wap121 = c.anyWapStandard;
        settings.wap20 = false;
        ASSERT_EQ(SaveCameraSettings(0, settings, false), 0) << c.what;
        EXPECT_EQ(settings.WwwActive, c.wwwActive) << c.what;
        EXPECT_EQ(settings.WapActive, c.wapActive) << c.what;
        EXPECT_EQ(storedBool(0, "WWW-public"), c.wwwActive) << c.what;
        EXPECT_EQ(storedBool(0, "WAP-public"), c.wapActive) << c.what;
    }
}

TEST_F(SettingsSaveTest, WwwServerModePublishesOnlyWhatIsNotPublishedYet)
{
    struct Case {
        const char* what;
        bool published;
        bool connects;
        bool publishes;
        bool active;
        bool publishedAfter;
    };
    const Case cases[] = {
        { "already published, no connection", true, false, false, true, true },
        { "not published, no connection", false, false, false, false, false },
        { "not published, publishing fails", false, true, false, false, false },
        { "not published, publishing succeeds", false, true, true, true, true },
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(store().writeBoolean(CameraKey(2), "WWW-public", c.published));
        CameraSettings settings = loadCamera(2);
        settings.active = true;
        settings.wapZezw = false;
        settings.ftpHost = "ftp.example.org";
        settings.ftpUser = "kamery";
        settings.ftpPassword = "haslo1";
        settings.ftpPort = 2121;
        // The account is as stored, so it does not itself clear the flag.
        ASSERT_EQ(SaveCameraSettings(2, settings, false), 0);
        settings.WwwPublished = c.published;
        ASSERT_TRUE(store().writeBoolean(CameraKey(2), "WWW-public", c.published));

        NiceMock<MockObserver> observer;
        EXPECT_CALL(observer, stopPublishing(2));
        EXPECT_CALL(observer,
            connectPublishing(2, PublishSide::Www,
                testing::AllOf(Field(&ServerAccount::host, "ftp.example.org"), Field(&ServerAccount::port, 2121),
                    Field(&ServerAccount::user, "kamery"), Field(&ServerAccount::password, "haslo1"))))
            .WillOnce(Return(c.connects));
        const bool publishes = !c.published && c.connects;
        ON_CALL(observer, publishPages(2, PublishSide::Www, _)).WillByDefault(Return(c.publishes));
        EXPECT_CALL(observer, publishPages(2, PublishSide::Www, _)).Times(publishes ? 1 : 0);
        EXPECT_CALL(observer, showPublishResult(2, PublishSide::Www, c.publishes)).Times(publishes ? 1 : 0);
        EXPECT_CALL(observer, startPeriodicUpload(2, PublishSide::Www)).Times(c.active ? 1 : 0);

        ASSERT_EQ(SaveCameraSettings(2, settings, true, &observer), 0) << c.what;
        EXPECT_EQ(settings.WwwActive, c.active) << c.what;
        EXPECT_EQ(settings.WwwPublished, c.publishedAfter) << c.what;
        EXPECT_EQ(storedBool(2, "WWW-public"), c.publishedAfter) << c.what;
        testing::Mock::VerifyAndClearExpectations(&observer);
    }
}

TEST_F(SettingsSaveTest, ChangesThatInvalidateTheWapPagesClearItsFlag)
{
    struct Case {
        const char* what;
        void (*edit)(CameraSettings&);
        bool wwwCleared;
        bool wapCleared;
    };
    const Case cases[] = {
        { "nothing", [](CameraSettings&) {}, false, false },
        { "WAP 1.0 switched on", [](CameraSettings& s) { s.wap10 = true; }, false, true },
        { "WAP 1.2.1 switched off", [](CameraSettings& s) { s.wap121 = false; }, false, false },
        { "WAP image kind", [](CameraSettings& s) { s.wap121Obraz = 1; }, false, true },
        { "WAP rate", [](CameraSettings& s) { s.fpsWap = 0.5; }, false, true },
        { "WAP image size", [](CameraSettings& s) { s.wapX = 120; }, false, false },
        { "browser rate", [](CameraSettings& s) { s.fpsWww = 2.0; }, true, false },
        { "browsers switched off", [](CameraSettings& s) { s.wwwZezw = false; }, false, false },
        { "publishing password", [](CameraSettings& s) { s.ftpPassword = "nowe"; }, true, true },
        { "publishing folder", [](CameraSettings& s) { s.ftpKat = "inne"; }, true, true },
        { "alarm server", [](CameraSettings& s) { s.ftpHostAvi = "avi.example.org"; }, false, false },
    };
    for (const Case& c : cases) {
        CameraSettings settings = loadCamera(0);
        ASSERT_EQ(SaveCameraSettings(0, settings, false), 0);
        settings.WwwPublished = true;
        settings.WapPublished = true;
        c.edit(settings);
        ASSERT_EQ(SaveCameraSettings(0, settings, false), 0) << c.what;
        EXPECT_EQ(settings.WwwPublished, !c.wwwCleared) << c.what;
        EXPECT_EQ(settings.WapPublished, !c.wapCleared) << c.what;
        CameraSettings defaults;
        ASSERT_EQ(SaveCameraSettings(0, defaults, false), 0);
    }
}

TEST_F(SettingsSaveTest, PasswordsAreStoredScrambledAndReadBackPlain)
{
    CameraSettings settings = loadCamera(4);
    settings.smtpPassword = "Smtp123";
    settings.ftpPassword = "Ftp456";
    settings.ftpPasswordAvi = "Avi789";
    settings.smsPass = "Sms000";
    ASSERT_EQ(SaveCameraSettings(4, settings, false), 0);

    std::string raw;
    ASSERT_EQ(store().readString(CameraKey(4), "SMTP password", raw), StoreStatus::Ok);
    EXPECT_NE(raw, "Smtp123");
    EXPECT_EQ(raw.size(), 7u);
    std::string expected = "Smtp123";
    ASSERT_EQ(Scramble(expected, kScrambleStore, kDefaultScrambleKey), 0);
    EXPECT_EQ(raw, expected);

    CameraSettings reloaded = loadCamera(4);
    EXPECT_EQ(reloaded.smtpPassword, "Smtp123");
    EXPECT_EQ(reloaded.ftpPassword, "Ftp456");
    EXPECT_EQ(reloaded.ftpPasswordAvi, "Avi789");
    EXPECT_EQ(reloaded.smsPass, "Sms000");
}

TEST_F(SettingsSaveTest, AnUnusableScrambleKeyStopsTheCameraLoadAtTheFirstPassword)
{
    ASSERT_TRUE(store().writeString(kRootKey, "Scramble Key", "not hex!"));
    ASSERT_TRUE(store().writeString(CameraKey(0), "SMS User", "bramka"));
    ASSERT_TRUE(store().writeString(CameraKey(0), "SMTP host", "smtp.example.org"));
    CameraSettings settings;
    EXPECT_EQ(LoadCameraSettings(0, settings), -1);
    EXPECT_EQ(settings.smsUser, "bramka");
    EXPECT_EQ(settings.smtpHost, "");
    EXPECT_EQ(SaveCameraSettings(0, settings, false), -1);
}

TEST_F(SettingsSaveTest, AnUnknownMessageKindIsSavedAsSms)
{
    ASSERT_TRUE(store().writeInteger(CameraKey(0), "SMS typ", 5));
    CameraSettings settings = loadCamera(0);
    EXPECT_EQ(settings.smsTyp, 5);
    ASSERT_EQ(SaveCameraSettings(0, settings, false), 0);
    int32_t kind = -1;
    ASSERT_EQ(store().readInteger(CameraKey(0), "SMS typ", kind), StoreStatus::Ok);
    EXPECT_EQ(kind, 0);
}

TEST_F(SettingsSaveTest, TheSaveHandsTheRunningCameraItsTimerDetectorAndSenders)
{
    CameraSettings settings = loadCamera(1);
    settings.systemFps = 4;
    settings.drCzulosc = 5;
    settings.zezwEmail = true;
    settings.smtpHost = "smtp.example.org";
    settings.smtpPort = 587;
    settings.smtpUser = "alarm";
    settings.smtpPassword = "Tajne1";
    settings.smtpAutent = true;
    settings.zezwFtp = true;
    settings.ftpHostAvi = "avi.example.org";
    settings.ftpPortAvi = 21;

    NiceMock<MockObserver> observer;
    EXPECT_CALL(observer, captureIntervalChanged(1, 250));
    EXPECT_CALL(observer, detectionLevelChanged(1, 5));
    EXPECT_CALL(observer,
        configureEmailSender(1,
            testing::AllOf(Field(&ServerAccount::host, "smtp.example.org"), Field(&ServerAccount::port, 587),
                Field(&ServerAccount::password, "Tajne1")),
            true));
    EXPECT_CALL(observer, configureAlarmUploads(1, Field(&ServerAccount::host, "avi.example.org")));
    // Direct mode never touches the publishing connections.
    EXPECT_CALL(observer, stopPublishing(_)).Times(0);
    EXPECT_CALL(observer, connectPublishing(_, _, _)).Times(0);
    ASSERT_EQ(SaveCameraSettings(1, settings, false, &observer), 0);
    EXPECT_EQ(settings.CaptureTimerInterval, 250);
    EXPECT_TRUE(settings.DetectionOn);
}

TEST_F(SettingsSaveTest, WithoutAStoreTheCameraSaveDoesNothing)
{
    CameraSettings settings;
    settings.active = true;
    EXPECT_EQ(SaveCameraSettings(0, settings, false, nullptr, nullptr), 0);
    EXPECT_FALSE(store().keyExists(CameraKey(0)));
}

}
}
