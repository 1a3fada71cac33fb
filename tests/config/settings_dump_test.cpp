#include "config/settings_dump.h"

#include "base/datetime.h"
#include "config/settings.h"
#include "config_fixture.h"
#include "platform/local_addresses.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

using test::ConfigTest;

class SettingsDumpTest : public ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        SetLocalAddressOverride({ "192.168.1.10", "10.0.0.5" });
    }
    void TearDown() override
    {
        // The override is process-wide; left in place, it would hide the system's own list from
        // later tests.
        ClearLocalAddressOverride();
        ConfigTest::TearDown();
    }

    // No test passes the clock on, yet its time appears in the dump headings, so it has to live as
    // long as the test body.
    test::ManualClock m_clock { EncodeDateTime({ 2026, 3, 14, 9, 26, 53, 0 }) };
};

TEST_F(SettingsDumpTest, TheGeneralDumpShowsTheStoredValuesLineByLine)
{
    ASSERT_EQ(WriteUserName("jan"), 0);
    ASSERT_EQ(WritePassword("Sekret9"), 0);
    GeneralSettings settings;
    // The phone book contains "Dom", the name set below. The load also writes the defaults that
    // the untouched lines of the dump show.
    ASSERT_EQ(LoadGeneralSettings(settings, std::vector<std::string> { "Dom" }), 0);
    settings.connectMode = 3;
    settings.dialUp = "Dom";
    settings.disconnectDelay = 5;
    settings.p2pForward = true;
    settings.p2pZewnIp = "203.0.113.7";
    settings.p2pZewnPort = 8080;
    // The expected result is 1 here, not the 0 that the loads and SaveCameraSettings give.
    ASSERT_EQ(SaveGeneralSettings(settings), 1);

    ASSERT_EQ(DumpGeneralSettings(), 0);
    // The address line ends in a blank because one follows each address. The values of the second
    // port keep their defaults, and the stored password has no line at all.
    const std::vector<std::string> expected {
        "2026-03-14 09:26:53 --- Konfiguracja ogólna",
        " User - jan",
        " IP - 192.168.1.10 10.0.0.5 ",
        " Connect Mode - 3",
        " DialUp - Dom",
        " DisConnect delay - 5",
        " Mode Comm - 0",
        " P2P_Lokal_Port - 30056",
        " P2P_Forward - True",
        " P2P_Zewn_IP - 203.0.113.7",
        " P2P_Zewn_Port - 8080",
        " P2P_Lokal_Port_2 - 30055",
        " P2P_Forward_2 - False",
        " P2P_Zewn_IP_2 - ",
        " P2P_Zewn_Port_2 - 0",
    };
    EXPECT_EQ(logLines(), expected);
}

TEST_F(SettingsDumpTest, WithoutAStoredUserTheDumpSaysSo)
{
    GeneralSettings settings;
    // This load is there to fill the store with defaults, since a dump of an empty store writes
    // nothing.
    ASSERT_EQ(LoadGeneralSettings(settings, {}), 0);
    ASSERT_EQ(DumpGeneralSettings(), 0);
    const std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], " User - Blad odczytu uzytkownika z rejestru");
}

TEST_F(SettingsDumpTest, AnEmptyStoreIsNotDumped)
{
    EXPECT_EQ(DumpGeneralSettings(), 0);
    EXPECT_TRUE(logLines().empty());
    // The dump only reads: unlike a load, it leaves no defaults behind in an empty store.
    EXPECT_FALSE(store().keyExists(kRootKey));
}

TEST_F(SettingsDumpTest, AMissingNumberStopsTheDumpWithTheLinesSoFar)
{
    GeneralSettings settings;
    ASSERT_EQ(LoadGeneralSettings(settings, {}), 0);
    ASSERT_TRUE(store().deleteValue(kRootKey, "Mode Comm"));
    EXPECT_EQ(DumpGeneralSettings(), -1);
    const std::vector<std::string> lines = logLines();
    // The heading, User, IP, Connect Mode, DialUp and DisConnect delay make six. Lines go out as
    // the values are read, so those before the missing one stay in the log.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.back(), " DisConnect delay - 0");
}

// The four passwords differ from each other and from the other texts, so the dump test can search
// the log for each one. Fields not set here, such as the AVI port, show their defaults in the
// dump.
CameraSettings DumpedCamera()
{
    CameraSettings settings;
    settings.active = true;
    settings.nazwaKam = "Brama";
    settings.device = 0;
    settings.format = 2;
    settings.systemFps = 15;
    settings.zapis = 2;
    settings.fps = 10;
    settings.drCzulosc = 4;
    settings.powiadText = "Ruch przy bramie";
    settings.zezwEmail = true;
    settings.emailAdres = "jan@example.org";
    settings.smsTel = "+48600100200";
    settings.smsBramka = 3;
    settings.smsPass = "SmsHaslo1";
    settings.smtpHost = "smtp.example.org";
    settings.smtpUser = "alarm";
    settings.smtpPassword = "SmtpHaslo2";
    settings.smtpAutent = true;
    settings.smtpPort = 587;
    settings.ftpHostAvi = "avi.example.org";
    settings.ftpUserAvi = "filmy";
    settings.ftpPasswordAvi = "AviHaslo3";
    settings.ftpKatAvi = "alarmy";
    settings.ftpHost = "www.example.org";
    settings.ftpPassword = "FtpHaslo4";
    return settings;
}

TEST_F(SettingsDumpTest, TheCameraDumpShowsTheStoredValuesAndNoPassword)
{
    CameraSettings settings = DumpedCamera();
    ASSERT_EQ(SaveCameraSettings(2, settings, false), 0);
    // The record holds device and format as list positions, so the caller supplies the names to
    // print. Camera index 2 appears as camera 3, because the log counts from 1.
    ASSERT_EQ(DumpCameraSettings(2, settings, { "Vistrel test pattern 1", "RGB 320X240, 24 bity" }), 0);
    const std::vector<std::string> expected {
        "2026-03-14 09:26:53 --- Konfiguracja kamery 3",
        " Active - True",
        " NazwaKam - Brama",
        " Device - Vistrel test pattern 1",
        " Format - RGB 320X240, 24 bity",
        " System Fps - 15",
        " Codec - ",
        " Zapis - 2",
        " Fps - 10",
        " DR-czułość - 4",
        " WWW-zezw - True",
        " WAP-zezw - True",
        " Powiad text - Ruch przy bramie",
        " Zezw email - True",
        " Zezw SMS - False",
        " Zezw MMS - False",
        " Zezw FTP - False",
        " Zezw beep - False",
        " Zezw glos - False",
        " Email adres - jan@example.org",
        " SMS tel - +48600100200",
        " SMS Bramka - PSWinCom - (Norwegian, English)",
        " SMTP host - smtp.example.org",
        " SMTP user - alarm",
        " SMTP Autent - True",
        " SMTP port - 587",
        " FTP host - AVI - avi.example.org",
        " FTP user - AVI - filmy",
        " FTP port - AVI - 21",
        " FTP kat - AVI - alarmy",
    };
    const std::vector<std::string> lines = logLines();
    EXPECT_EQ(lines, expected);

    const std::string log = test::ReadWholeFile(m_logPath);
    // The loop variable is a copy because Scramble changes its text in place. The plain form is
    // searched first, then the stored form, made with the default key as the test stores no other.
    for (std::string secret : { "SmsHaslo1", "SmtpHaslo2", "AviHaslo3", "FtpHaslo4" }) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        ASSERT_EQ(Scramble(secret, kScrambleStore, kDefaultScrambleKey), 0);
        EXPECT_EQ(log.find(secret), std::string::npos) << "scrambled " << secret;
    }
}

TEST_F(SettingsDumpTest, ANetworkCameraEndsWithItsStreamButNeverItsPassword)
{
    CameraSettings settings = DumpedCamera();
    settings.streamUrl = "rtsp://192.0.2.7/h264";
    settings.detectStreamUrl = "rtsp://192.0.2.7/small";
    settings.streamUser = "kamera";
    settings.streamPassword = "StreamHaslo5";
    settings.streamTransport = 1;
    settings.passthrough = true;
    ASSERT_EQ(SaveCameraSettings(2, settings, false), 0);
    ASSERT_EQ(DumpCameraSettings(2, settings, { "", "" }), 0);
    const std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), 4u);
    const std::vector<std::string> tail(lines.end() - 6, lines.end());
    const std::vector<std::string> expected { " FTP kat - AVI - alarmy", " Stream URL - rtsp://192.0.2.7/h264",
        " Detect stream URL - rtsp://192.0.2.7/small", " Stream user - kamera", " Stream transport - UDP",
        " Passthrough - True" };
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(test::ReadWholeFile(m_logPath).find("StreamHaslo5"), std::string::npos);
}

TEST_F(SettingsDumpTest, AnInactiveCameraIsNotDumpedEvenAfterASave)
{
    CameraSettings settings = DumpedCamera();
    settings.active = false;
    // The save puts the camera's values in the store, so it is the Active flag and not an empty
    // store that keeps the dump silent.
    ASSERT_EQ(SaveCameraSettings(0, settings, false), 0);
    EXPECT_EQ(DumpCameraSettings(0, settings, {}), 0);
    EXPECT_TRUE(logLines().empty());
}

TEST(SmsGateways, NamesFollowTheDialogsList)
{
    EXPECT_EQ(SmsGatewayName(0), "Vistrel - (Polish, English)");
    EXPECT_EQ(SmsGatewayName(5), "Plus GSM - (Polish)");
    // Positions outside 0 to 5 give an empty name. That covers -1, which a camera load uses for a
    // gateway position outside the list.
    EXPECT_EQ(SmsGatewayName(-1), "");
    EXPECT_EQ(SmsGatewayName(6), "");
}

TEST(LocalAddresses, TheSystemListHoldsNoLoopbackAndTheOverrideReplacesIt)
{
    // The list depends on the machine and may be empty, so only unwanted forms are tested: a
    // leading "127." and the colon of an IPv6 address.
    for (const std::string& address : LocalAddresses()) {
        EXPECT_NE(address.rfind("127.", 0), 0u) << address;
        EXPECT_EQ(address.find(':'), std::string::npos) << address;
    }
    SetLocalAddressOverride({ "127.0.0.1" });
    // The override is returned as given; the loopback filter does not apply to it.
    EXPECT_EQ(LocalAddresses(), std::vector<std::string> { "127.0.0.1" });
    // A plain TEST has no TearDown, so the override must be cleared by hand.
    ClearLocalAddressOverride();
}

}
}
