#include "config/settings_check.h"

#include "config/detection_mask.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

TEST(SettingsCheckTest, OfferedValuesAreCheckedAgainstTheirRow)
{
    struct Case {
        const char* name;
        OfferedValue value;
        bool accepted;
    };
    const Case cases[] = {
        { "Zapis", int64_t { 2 }, true },
        { "Zapis", int64_t { -1 }, true },
        { "Zapis", int64_t { 3 }, false },
        { "Zapis", std::string("2"), false },
        { "Zapis", true, false },
        { "Fps", int64_t { 25 }, true },
        { "Fps", int64_t { 0 }, false },
        { "DR-czułość", int64_t { 7 }, true },
        { "DR-czułość", int64_t { -2 }, false },
        { "Device", int64_t { -1 }, true },
        { "Device", int64_t { 40 }, true }, // its list belongs to the camera set
        { "Device", int64_t { -2 }, false },
        { "SMTP port", int64_t { 99999 }, true },
        { "SMTP port", int64_t { 100000 }, false },
        { "SMTP TLS", int64_t { 2 }, true },
        { "SMTP TLS", int64_t { 3 }, false },
        { "Active", true, true },
        { "Active", int64_t { 1 }, false },
        { "NazwaKam", std::string("Brama"), true },
        { "NazwaKam", int64_t { 1 }, false },
        { "Fps-WWW", 0.5, true },
        { "Fps-WWW", int64_t { 25 }, true },
        { "Fps-WWW", 26.0, false },
        { "Fps-WWW", 0.0, false },
        { "Fps-WWW", std::string("1"), false },
        { "DR-maska", std::string(), true },
        { "DR-maska", std::string(kMaskCells, '1'), true },
        { "DR-maska", std::string(kMaskCells - 1, '0'), false },
        { "DR-maska", std::string(kMaskCells - 1, '0') + "2", false },
        { "Privacy mask", std::string(kMaskCells, '1'), true },
        { "Privacy mask", std::string(kMaskCells + 1, '0'), false },
        { "Privacy mask", std::string(kMaskCells - 1, '1') + "x", false },
        { "Stream URL", std::string(), true },
        { "Stream URL", std::string("rtsp://kamera/strumien"), true },
        { "Stream URL", std::string("rtsp://jan:tajne@kamera/strumien"), false },
        { "Stream URL", std::string("ftp://kamera/plik"), false },
        { "Detect stream URL", std::string("rtsp://kamera/maly"), true },
        { "Detect stream URL", std::string("rtsp://jan:tajne@kamera/maly"), false },
        { "Stream password", std::string("a/b#c?d"), true },
        { "Webhook URL", std::string(), true },
        { "Webhook URL", std::string("https://hooks.example/t/abc?x=1"), true },
        { "Webhook URL", std::string("http://192.0.2.1:8080/"), true },
        { "Webhook URL", std::string("ftp://hooks.example/"), false },
        { "Webhook URL", std::string("https://jan:tajne@hooks.example/"), false },
        { "Webhook URL", std::string("https://hooks.example/a b"), false },
        { "Webhook URL", std::string("https:///path"), false },
        { "Alarm on", int64_t { 0 }, true },
        { "Alarm on", int64_t { 2 }, false },
#ifdef VISTREL_HAVE_OPENCV
        { "Alarm on", int64_t { 1 }, true },
#else
        { "Alarm on", int64_t { 1 }, false }, // a build that cannot see people
#endif
    };
    for (const Case& c : cases) {
        const CameraSetting* setting = FindCameraSetting(c.name);
        ASSERT_NE(setting, nullptr) << c.name;
        const std::string problem = ValueProblem(*setting, c.value);
        EXPECT_EQ(problem.empty(), c.accepted) << c.name << " (index " << c.value.index() << "): " << problem;
    }
}

TEST(SettingsCheckTest, GeneralRowsAreCheckedToo)
{
    EXPECT_TRUE(ValueProblem(*FindGeneralSetting("HTTPS port"), int64_t { 0 }).empty());
    EXPECT_EQ(ValueProblem(*FindGeneralSetting("HTTPS port"), int64_t { 65536 }), "out of range 0..65535");
    EXPECT_EQ(ValueProblem(*FindGeneralSetting("Scramble Key"), std::string("xyz")), "8 hex digits are expected");
    EXPECT_TRUE(ValueProblem(*FindGeneralSetting("Scramble Key"), std::string("0123abcd")).empty());
}

TEST(SettingsCheckTest, AValueTakenFromARecordGoesBackUnchanged)
{
    CameraSettings from;
    from.zapis = 2;
    from.nazwaKam = "Brama";
    from.fpsWww = 0.5;
    from.passthrough = true;
    CameraSettings to;
    for (const CameraSetting& setting : CameraSettingTable()) {
        const OfferedValue value = ValueOf(setting, from);
        EXPECT_EQ(ValueProblem(setting, value), "") << setting.name;
        PutValue(setting, value, to);
    }
    EXPECT_EQ(to.zapis, 2);
    EXPECT_EQ(to.nazwaKam, "Brama");
    EXPECT_EQ(to.fpsWww, 0.5);
    EXPECT_TRUE(to.passthrough);
}

TEST(SettingsTableTest, EveryPasswordIsSecretAndNoSecretIsDumped)
{
    for (const CameraSetting& setting : CameraSettingTable()) {
        const std::string name(setting.name);
        const bool looksLikePassword = name.find("password") != std::string::npos || name.ends_with(" Pass");
        EXPECT_EQ(setting.isSecret(), looksLikePassword) << setting.name;
        if (setting.isSecret()) {
            EXPECT_EQ(setting.dump, DumpAs::Not) << setting.name;
        }
    }
    for (const char* name : { "P", "MQTT password", "SMS Pass", "Stream password", "ftp password" })
        EXPECT_TRUE(IsSecretValue(name)) << name;
    EXPECT_FALSE(IsSecretValue("ID"));
    EXPECT_TRUE(IsScrambledValue("ID"));
}

TEST(SettingsTableTest, NamesAreUniqueWithinEachScope)
{
    for (const CameraSetting& setting : CameraSettingTable())
        EXPECT_EQ(FindCameraSetting(setting.name), &setting) << setting.name;
    for (const GeneralSetting& setting : GeneralSettingTable())
        EXPECT_EQ(FindGeneralSetting(setting.name), &setting) << setting.name;
}

}
}
