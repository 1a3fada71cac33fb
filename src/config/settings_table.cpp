#include "config/settings_table.h"

#include "base/language.h"

#include <algorithm>
#include <array>

namespace vistrel {

namespace {

using G = GeneralSettings;
using C = CameraSettings;

constexpr Range Spin(int low, int high) { return { RangeRule::Spin, low, high }; }
constexpr Range Choice(int last) { return { RangeRule::Choice, -1, last }; }
constexpr Range List(int last) { return { RangeRule::ListPosition, 0, last }; }
constexpr Range kPort = Spin(0, 64000);
constexpr Range kServerPort = Spin(0, 99999);
constexpr Range kAnyPort = Spin(0, 65535);
constexpr Range kRate { RangeRule::Rate, 0, 0 };

constexpr ValueKind Plain = ValueKind::Plain;
constexpr ValueKind Secret = ValueKind::Secret;
constexpr ChangeNeeds Nothing = ChangeNeeds::Nothing;
constexpr ChangeNeeds Camera = ChangeNeeds::RestartCamera;
constexpr ChangeNeeds Web = ChangeNeeds::RestartWebServer;
constexpr ChangeNeeds Streams = ChangeNeeds::RestartStreamServer;
constexpr ChangeNeeds Link = ChangeNeeds::Reconnect;
constexpr ChangeNeeds Station = ChangeNeeds::RestartStation;
constexpr ChangeNeeds Mqtt = ChangeNeeds::RestartMqtt;
constexpr Republish NoPages = Republish::None;
constexpr Republish WwwPages = Republish::Www;
constexpr Republish WapPages = Republish::Wap;
constexpr Republish BothPages = Republish::Both;
constexpr Editor Anyone = Editor::Anyone;
constexpr Editor Pages = Editor::Pages;
constexpr DumpAs Shown = DumpAs::Stored;
constexpr DumpAs NotShown = DumpAs::Not;

// Secrets kept outside the two records: the station's password.
constexpr std::array kOtherSecretNames { "P" };

// Bytes outside A to Z pass unchanged whatever the locale, so the non-ASCII letters of
// "DR-czułość" have to match byte for byte.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Value names compare as the store compares them.
bool SameName(std::string_view a, std::string_view b)
{
    // The size test comes first because std::equal takes its length from a alone and would read
    // past a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return LowerAscii(x) == LowerAscii(y);
    });
}

template <typename Table>
const typename Table::value_type* Find(const Table& table, std::string_view name)
{
    const auto found = std::find_if(table.begin(), table.end(), [&](const auto& s) { return SameName(s.name, name); });
    return found == table.end() ? nullptr : &*found;
}

}

// Rows read left to right: name, member, what it holds, range, what a change
// needs, which pages it makes stale, who may change it, how the dump shows
// it, its caption.
const std::vector<GeneralSetting>& GeneralSettingTable()
{
    static const std::vector<GeneralSetting> table {
        { "BezRejUser", &G::bezRejUser, Plain, {}, Station },
        { "Connect Mode", &G::connectMode, Plain, Choice(3), Link, NoPages, Anyone, Shown, 56 },
        { "DialUp", &G::dialUp, Plain, {}, Link, NoPages, Anyone, Shown, 61 },
        { "DisConnect delay", &G::disconnectDelay, Plain, Spin(0, 60), Nothing, NoPages, Anyone, Shown, 162 },
        { "Mode Comm", &G::modeComm, Plain, Choice(1), Web, BothPages, Anyone, Shown },
        { "P2P_Lokal_Port", &G::p2pLokalPort, Plain, kPort, Web, BothPages, Anyone, Shown, 270 },
        { "P2P_Forward", &G::p2pForward, Plain, {}, Nothing, BothPages, Anyone, Shown },
        { "P2P_Zewn_IP", &G::p2pZewnIp, Plain, {}, Nothing, BothPages, Anyone, Shown },
        { "P2P_Zewn_Port", &G::p2pZewnPort, Plain, kPort, Nothing, BothPages, Anyone, Shown },
        { "P2P_Lokal_Port_2", &G::p2pLokalPort2, Plain, kPort, Streams, BothPages, Anyone, Shown, 269 },
        { "P2P_Forward_2", &G::p2pForward2, Plain, {}, Nothing, BothPages, Anyone, Shown },
        { "P2P_Zewn_IP_2", &G::p2pZewnIp2, Plain, {}, Nothing, BothPages, Anyone, Shown },
        { "P2P_Zewn_Port_2", &G::p2pZewnPort2, Plain, kPort, Nothing, BothPages, Anyone, Shown },
        { "AutoUpgrade", &G::autoUpgrade, Plain, {}, Nothing, NoPages, Anyone, NotShown, 182 },
        { "AutoStart", &G::autoStart, Plain, {}, Nothing, NoPages, Anyone, NotShown, 188 },
        { "FourCC", &G::fourCC, Plain, {}, Station },
        { "LastPodz", &G::lastPodz },
        // Values of our own. A command line or a key from afar would let the
        // pages run programs: these are set with vistrel-reg only.
        { "Maker Host", &G::makerHost, Plain, {}, Station },
        { "Maker Site", &G::makerSite, Plain, {}, Station },
        { "Upgrade Key", &G::upgradeKey, Plain, {}, Station },
        { "Dial Command", &G::dialCommand, Plain, {}, Station },
        { "Test Pattern Scene", &G::testPatternScene, Plain, Spin(0, 3), Station },
        { "Scramble Key", &G::scrambleKey, ValueKind::HexKey, {}, Station },
        // Encrypted servers. The files are chosen on the station's own
        // machine, not from afar.
        { "HTTPS port", &G::httpsPort, Plain, kAnyPort, Web, NoPages, Pages },
        { "HTTPS certificate", &G::httpsCertificate, Plain, {}, Web },
        { "HTTPS key", &G::httpsKey, Plain, {}, Web },
        { "Plain HTTP", &G::plainHttp, Plain, Spin(0, 1), Web, NoPages, Pages },
        { "Stream TLS port", &G::streamTlsPort, Plain, kAnyPort, Streams, NoPages, Pages },
        { "TLS CA file", &G::tlsCaFile, Plain, {}, Station },
        // The broker the events go to, changed without a restart.
        { "MQTT host", &G::mqttHost, Plain, {}, Mqtt, NoPages, Pages },
        { "MQTT port", &G::mqttPort, Plain, Spin(1, 65535), Mqtt, NoPages, Pages },
        { "MQTT user", &G::mqttUser, Plain, {}, Mqtt, NoPages, Pages },
        { "MQTT password", &G::mqttPassword, Secret, {}, Mqtt, NoPages, Pages },
        { "MQTT TLS", &G::mqttTls, Plain, {}, Mqtt, NoPages, Pages },
        { "MQTT topic", &G::mqttTopic, Plain, {}, Mqtt, NoPages, Pages },
    };
    return table;
}

const std::vector<CameraSetting>& CameraSettingTable()
{
    static const std::vector<CameraSetting> table {
        { "Active", &C::active, Plain, {}, Camera, NoPages, Anyone, Shown, 68 },
        { "NazwaKam", &C::nazwaKam, Plain, {}, Camera, NoPages, Anyone, Shown, 137 },
        { "Device", &C::device, Plain, { RangeRule::DeviceList, -1, 0 }, Camera, NoPages, Anyone, DumpAs::DeviceText,
            98 },
        { "Format", &C::format, Plain, { RangeRule::FormatList, -1, 0 }, Camera, NoPages, Anyone, DumpAs::FormatText,
            70 },
        { "System Fps", &C::systemFps, Plain, Spin(1, 25), Camera, NoPages, Anyone, Shown, 158 },
        { "TVCardInput", &C::tvCardInput, Plain, List(1), Camera, NoPages, Anyone, NotShown, 81 },
        { "TVCardFormat", &C::tvCardFormat, Plain, List(18), Camera, NoPages, Anyone },
        { "TVCardMode", &C::tvCardMode, Plain, List(1), Camera, NoPages, Anyone },
        { "TVCardCanel", &C::tvCardCanel, Plain, Spin(1, 999), Camera, NoPages, Anyone },
        { "CodecMPEG4", &C::codecMpeg4, Plain, Choice(2), Camera, NoPages, Anyone, DumpAs::Codec, 76 },
        { "Zapis", &C::zapis, Plain, Choice(2), Camera, NoPages, Anyone, Shown, 72 },
        { "Fps", &C::fps, Plain, Spin(1, 25), Camera, NoPages, Anyone, Shown, 75 },
        { "DR-czułość", &C::drCzulosc, Plain, Choice(7), Camera, NoPages, Anyone, Shown, 83 },
        { "WWW-zezw", &C::wwwZezw, Plain, {}, Camera, WwwPages, Anyone, Shown },
        { "Fps-WWW", &C::fpsWww, Plain, kRate, Camera, WwwPages, Anyone },
        { "WAP-zezw", &C::wapZezw, Plain, {}, Camera, WapPages, Anyone, Shown },
        { "Fps-WAP", &C::fpsWap, Plain, kRate, Camera, WapPages, Anyone },
        { "WAP 1.0", &C::wap10, Plain, {}, Camera, WapPages, Anyone },
        { "WAP 1.2.1", &C::wap121, Plain, {}, Camera, WapPages, Anyone },
        { "WAP 2.0", &C::wap20, Plain, {}, Camera, WapPages, Anyone },
        { "WAP 1.2.1-obraz", &C::wap121Obraz, Plain, Choice(2), Camera, WapPages, Anyone },
        { "WAP 2.0-obraz", &C::wap20Obraz, Plain, Choice(2), Camera, WapPages, Anyone },
        { "WAP-x", &C::wapX, Plain, Spin(10, 1024), Camera, NoPages, Anyone },
        { "WAP-y", &C::wapY, Plain, Spin(10, 768), Camera, NoPages, Anyone },
        // Whether the pages are out there: the save decides.
        { "WWW-public", &C::WwwPublished },
        { "WAP-public", &C::WapPublished },
        { "Powiad text", &C::powiadText, Plain, {}, Camera, NoPages, Anyone, Shown, 51 },
        { "Zezw email", &C::zezwEmail, Plain, {}, Camera, NoPages, Anyone, Shown, 89 },
        { "Zezw SMS", &C::zezwSms, Plain, {}, Camera, NoPages, Anyone, Shown },
        { "Zezw MMS", &C::zezwMms, Plain, {}, Camera, NoPages, Anyone, Shown },
        { "Zezw FTP", &C::zezwFtp, Plain, {}, Camera, NoPages, Anyone, Shown, 94 },
        { "Zezw beep", &C::zezwBeep, Plain, {}, Camera, NoPages, Anyone, Shown, 96 },
        { "Zezw glos", &C::zezwGlos, Plain, {}, Camera, NoPages, Anyone, Shown, 97 },
        { "Email adres", &C::emailAdres, Plain, {}, Camera, NoPages, Anyone, Shown, 90 },
        { "SMS tel", &C::smsTel, Plain, {}, Camera, NoPages, Anyone, Shown },
        { "SMS Bramka", &C::smsBramka, Plain, List(5), Camera, NoPages, Anyone, DumpAs::SmsGateway },
        { "SMS User", &C::smsUser, Plain, {}, Camera, NoPages, Anyone, NotShown, 109 },
        { "SMS Pass", &C::smsPass, Secret, {}, Camera, NoPages, Anyone, NotShown, 19 },
        { "SMS API_id", &C::smsApiId, Plain, {}, Camera, NoPages, Anyone },
        { "SMS typ", &C::smsTyp, Plain, { RangeRule::ZeroOutsideOnSave, 0, 2 }, Camera, NoPages, Anyone },
        { "MMS tel", &C::mmsTel, Plain, {}, Camera, NoPages, Anyone },
        { "SMTP host", &C::smtpHost, Plain, {}, Camera, NoPages, Anyone, Shown, 108 },
        { "SMTP user", &C::smtpUser, Plain, {}, Camera, NoPages, Anyone, Shown, 109 },
        { "SMTP password", &C::smtpPassword, Secret, {}, Camera, NoPages, Anyone, NotShown, 19 },
        { "SMTP Autent", &C::smtpAutent, Plain, {}, Camera, NoPages, Anyone, Shown, 113 },
        { "SMTP port", &C::smtpPort, Plain, kServerPort, Camera, NoPages, Anyone, Shown, 110 },
        { "FTP host - AVI", &C::ftpHostAvi, Plain, {}, Camera, NoPages, Anyone, Shown, 108 },
        { "FTP user - AVI", &C::ftpUserAvi, Plain, {}, Camera, NoPages, Anyone, Shown, 109 },
        { "FTP password - AVI", &C::ftpPasswordAvi, Secret, {}, Camera, NoPages, Anyone, NotShown, 19 },
        { "FTP port - AVI", &C::ftpPortAvi, Plain, kServerPort, Camera, NoPages, Anyone, Shown, 110 },
        { "FTP kat - AVI", &C::ftpKatAvi, Plain, {}, Camera, NoPages, Anyone, Shown, 111 },
        // The publishing server: a new account sends the pages out again.
        { "FTP host", &C::ftpHost, Plain, {}, Camera, BothPages, Anyone, NotShown, 108 },
        { "FTP user", &C::ftpUser, Plain, {}, Camera, BothPages, Anyone, NotShown, 109 },
        { "FTP password", &C::ftpPassword, Secret, {}, Camera, BothPages, Anyone, NotShown, 19 },
        { "FTP port", &C::ftpPort, Plain, kServerPort, Camera, BothPages, Anyone, NotShown, 110 },
        { "FTP kat", &C::ftpKat, Plain, {}, Camera, BothPages, Anyone, NotShown, 111 },
        { "Lightswitch", &C::lightswitch, Plain, Spin(0, 100), Camera, NoPages, Anyone },
        { "DR-maska", &C::drMaska, ValueKind::Mask, {}, Camera, NoPages, Anyone },
        // Read when the camera starts: a passthrough camera with a mask is re-encoded.
        { "Privacy mask", &C::privacyMask, ValueKind::Mask, {}, Camera, NoPages, Anyone, NotShown,
            AddedText::PrivacyMask },
        { "Email interval", &C::emailInterval, Plain, Spin(0, 86400), Camera, NoPages, Anyone },
        { "Motion min cells", &C::motionMinCells, Plain, Spin(1, 625), Camera, NoPages, Pages, NotShown,
            AddedText::MotionMinCells },
        { "Motion min ms", &C::motionMinMs, Plain, Spin(0, 10000), Camera, NoPages, Pages, NotShown,
            AddedText::MotionMinMs },
        { "Alarm on", &C::alarmOn, ValueKind::PersonAlarm, Spin(0, 1), Camera, NoPages, Anyone },
        { "Webhook URL", &C::webhookUrl, ValueKind::WebhookUrl, {}, Camera, NoPages, Anyone },
        { "Notify offline", &C::notifyOffline, Plain, {}, Camera, NoPages, Anyone, NotShown, AddedText::NotifyOffline },
        // Network cameras.
        { "Stream URL", &C::streamUrl, ValueKind::StreamUrl, {}, Camera, NoPages, Anyone, DumpAs::StreamOnly,
            AddedText::StreamUrl },
        { "Detect stream URL", &C::detectStreamUrl, ValueKind::StreamUrl, {}, Camera, NoPages, Anyone,
            DumpAs::StreamOnly, AddedText::DetectStreamUrl },
        { "Stream user", &C::streamUser, Plain, {}, Camera, NoPages, Anyone, DumpAs::StreamOnly, 18 },
        { "Stream password", &C::streamPassword, Secret, {}, Camera, NoPages, Anyone, NotShown, 19 },
        { "Stream transport", &C::streamTransport, Plain, Spin(0, 1), Camera, NoPages, Anyone,
            DumpAs::StreamTransport },
        { "Passthrough", &C::passthrough, Plain, {}, Camera, NoPages, Anyone, DumpAs::StreamOnly,
            AddedText::Passthrough },
        // The device list shifts when a device before a camera's is unplugged.
        { "Device name", &C::deviceName, Plain, {}, Camera, NoPages, Editor::Dialog },
        // Encrypted mail and uploads.
        { "SMTP TLS", &C::smtpTls, Plain, Spin(0, 2), Camera, NoPages, Anyone },
        { "FTP TLS", &C::ftpTls, Plain, Spin(0, 2), Camera, NoPages, Anyone },
        // Films with predicted frames between key frames.
        { "Key frame interval", &C::keyFrameInterval, Plain, Spin(1, 250), Camera, NoPages, Pages },
        // Retention, read by each clean-up pass from the store.
        { "Keep days", &C::keepDays, Plain, Spin(0, 3650), Nothing, NoPages, Anyone },
        { "Keep event days", &C::keepEventDays, Plain, Spin(0, 3650), Nothing, NoPages, Anyone },
        { "Max GB", &C::maxGigabytes, Plain, Spin(0, 100000), Nothing, NoPages, Anyone },
    };
    return table;
}

// Gives nullptr for a name without a row, such as "ID".
const GeneralSetting* FindGeneralSetting(std::string_view name) { return Find(GeneralSettingTable(), name); }
const CameraSetting* FindCameraSetting(std::string_view name) { return Find(CameraSettingTable(), name); }

std::string CaptionText(const CaptionId& caption)
{
    if (const int* entry = std::get_if<int>(&caption))
        return Text(*entry);
    if (const AddedText* added = std::get_if<AddedText>(&caption))
        return Text(*added);
    return {};
}

std::vector<std::string> SecretValueNames()
{
    std::vector<std::string> names { kOtherSecretNames.begin(), kOtherSecretNames.end() };
    for (const CameraSetting& setting : CameraSettingTable()) {
        if (setting.isSecret())
            names.emplace_back(setting.name);
    }
    for (const GeneralSetting& setting : GeneralSettingTable()) {
        if (setting.isSecret())
            names.emplace_back(setting.name);
    }
    return names;
}

bool IsSecretValue(std::string_view name)
{
    static const std::vector<std::string> names = SecretValueNames();
    return std::any_of(names.begin(), names.end(), [&](std::string_view s) { return SameName(s, name); });
}

bool IsScrambledValue(std::string_view name) { return SameName(name, "ID") || IsSecretValue(name); }

std::vector<std::string> ScrambledValueNames()
{
    // "ID" goes in front of the seven secrets, giving eight names; the list has to stay in step
    // with the test in IsScrambledValue.
    std::vector<std::string> names = SecretValueNames();
    names.insert(names.begin(), "ID");
    return names;
}

}
