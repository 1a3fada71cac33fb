#include "config/settings_dump.h"

#include "base/datetime.h"
#include "base/log.h"
#include "config/settings.h"
#include "config/settings_table.h"
#include "platform/local_addresses.h"

#include <array>
#include <type_traits>
#include <utility>

namespace vistrel {

namespace {

// Reads stored values for the dump lines. A missing text is shown empty; a
// missing number or flag, or a value of another type, stops the dump.
class DumpReader {
public:
    DumpReader(SettingsStore& store, std::string key)
        : m_store(store)
        , m_key(std::move(key))
    {
    }

    // Clearing first is what makes a missing text come out empty, as the status alone would leave
    // old content in out.
    bool text(std::string_view name, std::string& out)
    {
        out.clear();
        const StoreStatus status = m_store.readString(m_key, name, out);
        return status == StoreStatus::Ok || status == StoreStatus::Missing;
    }

    // A missing number is a failure here, unlike a missing text, because no number could stand for
    // "absent" in the log.
    bool integer(std::string_view name, std::string& out)
    {
        int32_t value = 0;
        if (m_store.readInteger(m_key, name, value) != StoreStatus::Ok)
            return false;
        out = std::to_string(value);
        return true;
    }

    bool boolean(std::string_view name, std::string& out)
    {
        bool value = false;
        if (m_store.readBoolean(m_key, name, value) != StoreStatus::Ok)
            return false;
        out = value ? "True" : "False";
        return true;
    }

private:
    SettingsStore& m_store;
    std::string m_key;
};

// " name - value" from the store, shown as its row's member type says.
template <typename Record>
bool WriteStoredLine(DumpReader& reader, const Setting<Record>& setting)
{
    std::string value;
    const bool ok = std::visit(
        [&](auto member) {
            using T = std::remove_cv_t<std::remove_reference_t<decltype(std::declval<Record>().*member)>>;
            if constexpr (std::is_same_v<T, std::string>)
                return reader.text(setting.name, value);
            else if constexpr (std::is_same_v<T, bool>)
                return reader.boolean(setting.name, value);
            else
                return reader.integer(setting.name, value);
        },
        setting.member);
    if (!ok)
        return false;
    WriteLog(" " + std::string(setting.name) + " - " + value);
    return true;
}

// A network camera's line from the record itself.
void WriteStreamLine(const CameraSetting& setting, const CameraSettings& settings)
{
    std::string value;
    if (setting.dump == DumpAs::StreamTransport) {
        const auto* number = std::get_if<int CameraSettings::*>(&setting.member);
        value = number && settings.**number == 1 ? "UDP" : "TCP";
    } else if (const auto* text = std::get_if<std::string CameraSettings::*>(&setting.member)) {
        value = settings.**text;
    } else if (const auto* flag = std::get_if<bool CameraSettings::*>(&setting.member)) {
        value = settings.**flag ? "True" : "False";
    }
    WriteLog(" " + std::string(setting.name) + " - " + value);
}

// Puts a space after each address, so the line ends in one; with no addresses just the label
// remains.
std::string AddressLine()
{
    std::string line = " IP - ";
    for (const std::string& address : LocalAddresses())
        line += address + " ";
    return line;
}

}

std::string SmsGatewayName(int position)
{
    static const std::array<const char*, 6> kNames { "Vistrel - (Polish, English)", "Era Sponsorowana - (Polish)",
        "Era Omnix - (Polish)", "PSWinCom - (Norwegian, English)", "Clickatell - (English, German, Spanish,...)",
        "Plus GSM - (Polish)" };
    // Tested on the signed value before the cast, since -1 would turn into a huge index. Position
    // 4 gives the Clickatell entry; 6 gives an empty text.
    if (position < 0 || position >= static_cast<int>(kNames.size()))
        return {};
    return kNames[static_cast<size_t>(position)];
}

int DumpGeneralSettings(SettingsStore* store)
{
    if (!store || !store->keyExists(kRootKey))
        return 0;
    WriteLog(NowString() + " --- Konfiguracja ogólna");
    std::string user;
    const bool userRead = ReadUserName(user, store) == 0;
    WriteLog(" User - " + (userRead ? user : std::string("Blad odczytu uzytkownika z rejestru")));
    WriteLog(AddressLine());

    DumpReader reader(*store, std::string(kRootKey));
    for (const GeneralSetting& setting : GeneralSettingTable()) {
        if (setting.dump == DumpAs::Stored && !WriteStoredLine(reader, setting))
            return -1;
    }
    return 0;
}

int DumpCameraSettings(int cameraIndex, const CameraSettings& settings, const CameraListTexts& texts,
    SettingsStore* store)
{
    const std::string key = CameraKey(cameraIndex);
    if (!settings.active || !store || !store->keyExists(key))
        return 0;
    DumpReader reader(*store, key);
    WriteLog(NowString() + " --- Konfiguracja kamery " + std::to_string(cameraIndex + 1));

    // Never a password, in any form: no secret row is shown.
    for (const CameraSetting& setting : CameraSettingTable()) {
        switch (setting.dump) {
        case DumpAs::Not:
            break;
        case DumpAs::Stored:
            if (!WriteStoredLine(reader, setting))
                return -1;
            break;
        case DumpAs::DeviceText:
            WriteLog(" Device - " + texts.deviceName);
            break;
        case DumpAs::FormatText:
            WriteLog(" Format - " + texts.formatText);
            break;
        case DumpAs::Codec:
            WriteLog(" Codec - ");
            break;
        case DumpAs::SmsGateway: {
            int32_t gateway = -1;
            if (store->readInteger(key, setting.name, gateway) != StoreStatus::Ok)
                return -1;
            WriteLog(" " + std::string(setting.name) + " - " + SmsGatewayName(gateway));
            break;
        }
        case DumpAs::StreamOnly:
        case DumpAs::StreamTransport:
            if (settings.isNetworkCamera())
                WriteStreamLine(setting, settings);
            break;
        }
    }
    return 0;
}

}
