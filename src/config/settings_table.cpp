#include "config/settings_table.h"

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
constexpr Range kRate { RangeRule::Rate, 0, 0 };

constexpr std::array kSecretNames { "P", "SMS Pass", "SMTP password", "FTP password - AVI", "FTP password",
    "Stream password", "MQTT password" };

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Value names compare as the store compares them.
bool SameName(std::string_view a, std::string_view b)
{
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

const std::vector<GeneralSetting>& GeneralSettingTable()
{
    static const std::vector<GeneralSetting> table {
        { "BezRejUser", &G::bezRejUser },
        { "Connect Mode", &G::connectMode, false, Choice(3) },
        { "DialUp", &G::dialUp },
        { "DisConnect delay", &G::disconnectDelay, false, Spin(0, 60) },
        { "Mode Comm", &G::modeComm, false, Choice(1) },
        { "P2P_Lokal_Port", &G::p2pLokalPort, false, kPort },
        { "P2P_Forward", &G::p2pForward },
        { "P2P_Zewn_IP", &G::p2pZewnIp },
        { "P2P_Zewn_Port", &G::p2pZewnPort, false, kPort },
        { "P2P_Lokal_Port_2", &G::p2pLokalPort2, false, kPort },
        { "P2P_Forward_2", &G::p2pForward2 },
        { "P2P_Zewn_IP_2", &G::p2pZewnIp2 },
        { "P2P_Zewn_Port_2", &G::p2pZewnPort2, false, kPort },
        { "AutoUpgrade", &G::autoUpgrade },
        { "AutoStart", &G::autoStart },
        { "FourCC", &G::fourCC },
        { "LastPodz", &G::lastPodz },
        { "Maker Host", &G::makerHost },
        { "Maker Site", &G::makerSite },
        { "Upgrade Key", &G::upgradeKey },
        { "Dial Command", &G::dialCommand },
        { "Test Pattern Scene", &G::testPatternScene, false, Spin(0, 3) },
        { "Scramble Key", &G::scrambleKey },
        { "TLS CA file", &G::tlsCaFile },
        { "Stream TLS port", &G::streamTlsPort, false, kPort },
        { "HTTPS certificate", &G::httpsCertificate },
        { "HTTPS key", &G::httpsKey },
    };
    return table;
}

const std::vector<CameraSetting>& CameraSettingTable()
{
    static const std::vector<CameraSetting> table {
        { "Active", &C::active },
        { "NazwaKam", &C::nazwaKam },
        { "Device", &C::device, false, { RangeRule::DeviceList, -1, 0 } },
        { "Format", &C::format, false, { RangeRule::FormatList, -1, 0 } },
        { "System Fps", &C::systemFps, false, Spin(1, 25) },
        { "TVCardInput", &C::tvCardInput, false, List(1) },
        { "TVCardFormat", &C::tvCardFormat, false, List(18) },
        { "TVCardMode", &C::tvCardMode, false, List(1) },
        { "TVCardCanel", &C::tvCardCanel, false, Spin(1, 999) },
        { "CodecMPEG4", &C::codecMpeg4, false, Choice(1) },
        { "Zapis", &C::zapis, false, Choice(2) },
        { "Fps", &C::fps, false, Spin(1, 25) },
        { "DR-czułość", &C::drCzulosc, false, Choice(7) },
        { "WWW-zezw", &C::wwwZezw },
        { "Fps-WWW", &C::fpsWww, false, kRate },
        { "WAP-zezw", &C::wapZezw },
        { "Fps-WAP", &C::fpsWap, false, kRate },
        { "WAP 1.0", &C::wap10 },
        { "WAP 1.2.1", &C::wap121 },
        { "WAP 2.0", &C::wap20 },
        { "WAP 1.2.1-obraz", &C::wap121Obraz, false, Choice(2) },
        { "WAP 2.0-obraz", &C::wap20Obraz, false, Choice(2) },
        { "WAP-x", &C::wapX, false, Spin(10, 1024) },
        { "WAP-y", &C::wapY, false, Spin(10, 768) },
        { "WWW-public", &C::WwwPublished },
        { "WAP-public", &C::WapPublished },
        { "Powiad text", &C::powiadText },
        { "Zezw email", &C::zezwEmail },
        { "Zezw SMS", &C::zezwSms },
        { "Zezw MMS", &C::zezwMms },
        { "Zezw FTP", &C::zezwFtp },
        { "Zezw beep", &C::zezwBeep },
        { "Zezw glos", &C::zezwGlos },
        { "Email adres", &C::emailAdres },
        { "SMS tel", &C::smsTel },
        { "SMS Bramka", &C::smsBramka, false, List(5) },
        { "SMS User", &C::smsUser },
        { "SMS Pass", &C::smsPass, true },
        { "SMS API_id", &C::smsApiId },
        { "SMS typ", &C::smsTyp, false, { RangeRule::ZeroOutsideOnSave, 0, 2 } },
        { "MMS tel", &C::mmsTel },
        { "SMTP host", &C::smtpHost },
        { "SMTP user", &C::smtpUser },
        { "SMTP password", &C::smtpPassword, true },
        { "SMTP Autent", &C::smtpAutent },
        { "SMTP port", &C::smtpPort, false, kServerPort },
        { "SMTP TLS", &C::smtpTls, false, List(2) },
        { "FTP host - AVI", &C::ftpHostAvi },
        { "FTP user - AVI", &C::ftpUserAvi },
        { "FTP password - AVI", &C::ftpPasswordAvi, true },
        { "FTP port - AVI", &C::ftpPortAvi, false, kServerPort },
        { "FTP kat - AVI", &C::ftpKatAvi },
        { "FTP host", &C::ftpHost },
        { "FTP user", &C::ftpUser },
        { "FTP password", &C::ftpPassword, true },
        { "FTP port", &C::ftpPort, false, kServerPort },
        { "FTP kat", &C::ftpKat },
        { "FTP TLS", &C::ftpTls, false, List(2) },
        { "Lightswitch", &C::lightswitch, false, Spin(0, 100) },
        { "DR-maska", &C::drMaska },
        { "Email interval", &C::emailInterval, false, Spin(0, 86400) },
        // Network cameras.
        { "Stream URL", &C::streamUrl },
        { "Stream user", &C::streamUser },
        { "Stream password", &C::streamPassword, true },
        { "Stream transport", &C::streamTransport, false, Spin(0, 1) },
        { "Passthrough", &C::passthrough },
        // The device list shifts when a device before a camera's is unplugged.
        { "Device name", &C::deviceName },
    };
    return table;
}

const GeneralSetting* FindGeneralSetting(std::string_view name) { return Find(GeneralSettingTable(), name); }
const CameraSetting* FindCameraSetting(std::string_view name) { return Find(CameraSettingTable(), name); }

bool IsSecretValue(std::string_view name)
{
    return std::any_of(kSecretNames.begin(), kSecretNames.end(), [&](std::string_view s) { return SameName(s, name); });
}

std::vector<std::string> SecretValueNames() { return { kSecretNames.begin(), kSecretNames.end() }; }

bool IsScrambledValue(std::string_view name) { return SameName(name, "ID") || IsSecretValue(name); }

std::vector<std::string> ScrambledValueNames()
{
    std::vector<std::string> names = SecretValueNames();
    names.insert(names.begin(), "ID");
    return names;
}

}
