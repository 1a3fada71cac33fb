/*
 * Logs the stored configuration as " name - value" lines. Both dump functions first check that
 * there is something to show, then write a heading and pass tables of names to WriteLines, which
 * fetches each value through a DumpReader and stops at the first failure. The tables are split
 * where a line needs a text that is not simply the stored value, so their order is the order of
 * the log. Reads here give no default, so dumping does not add values to the store.
 */
#include "config/settings_dump.h"

#include "base/datetime.h"
#include "base/log.h"
#include "config/settings.h"
#include "platform/local_addresses.h"

#include <array>
#include <span>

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

// Selects the DumpReader method and so has to agree with the stored type: a Text entry for a
// number would end the dump with WrongType.
enum class Shown { Text, Integer, Boolean };

struct DumpLine {
    const char* name;
    Shown shown;
};

// Writes " name - value" for each entry; false at the first that cannot be read.
bool WriteLines(DumpReader& reader, std::span<const DumpLine> lines)
{
    for (const DumpLine& line : lines) {
        std::string value;
        bool ok = false;
        switch (line.shown) {
        case Shown::Text:
            ok = reader.text(line.name, value);
            break;
        case Shown::Integer:
            ok = reader.integer(line.name, value);
            break;
        case Shown::Boolean:
            ok = reader.boolean(line.name, value);
            break;
        }
        // Checked before logging, so a failed entry leaves no half line; the lines before it
        // remain.
        if (!ok)
            return false;
        WriteLog(std::string(" ") + line.name + " - " + value);
    }
    return true;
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
    // Having no store or no root key counts as nothing to dump, not as an error.
    if (!store || !store->keyExists(kRootKey))
        return 0;
    WriteLog(NowString() + " --- Konfiguracja ogólna");
    std::string user;
    // A failed user name does not stop the dump; an error text takes its place and the result is
    // unaffected.
    const bool userRead = ReadUserName(user, store) == 0;
    WriteLog(" User - " + (userRead ? user : std::string("Blad odczytu uzytkownika z rejestru")));
    WriteLog(AddressLine());

    static constexpr DumpLine kLines[] {
        { "Connect Mode", Shown::Integer },
        { "DialUp", Shown::Text },
        { "DisConnect delay", Shown::Integer },
        { "Mode Comm", Shown::Integer },
        { "P2P_Lokal_Port", Shown::Integer },
        { "P2P_Forward", Shown::Boolean },
        { "P2P_Zewn_IP", Shown::Text },
        { "P2P_Zewn_Port", Shown::Integer },
        { "P2P_Lokal_Port_2", Shown::Integer },
        { "P2P_Forward_2", Shown::Boolean },
        { "P2P_Zewn_IP_2", Shown::Text },
        { "P2P_Zewn_Port_2", Shown::Integer },
    };
    DumpReader reader(*store, std::string(kRootKey));
    return WriteLines(reader, kLines) ? 0 : -1;
}

int DumpCameraSettings(int cameraIndex, const CameraSettings& settings, const CameraListTexts& texts,
    SettingsStore* store)
{
    // The index counts from 0 and the key from 1, so index 0 reads "Kamera 1", the same number the
    // heading shows.
    const std::string key = CameraKey(cameraIndex);
    if (!settings.active || !store || !store->keyExists(key))
        return 0;
    DumpReader reader(*store, key);
    WriteLog(NowString() + " --- Konfiguracja kamery " + std::to_string(cameraIndex + 1));

    static constexpr DumpLine kHead[] { { "Active", Shown::Boolean }, { "NazwaKam", Shown::Text } };
    if (!WriteLines(reader, kHead))
        return -1;
    // These two come from the caller because the store holds positions, which would mean little in
    // a log.
    WriteLog(" Device - " + texts.deviceName);
    WriteLog(" Format - " + texts.formatText);

    static constexpr DumpLine kFps[] { { "System Fps", Shown::Integer } };
    if (!WriteLines(reader, kFps))
        return -1;
    WriteLog(" Codec - ");

    static constexpr DumpLine kAlarms[] {
        { "Zapis", Shown::Integer },
        { "Fps", Shown::Integer },
        { "DR-czułość", Shown::Integer },
        { "WWW-zezw", Shown::Boolean },
        { "WAP-zezw", Shown::Boolean },
        { "Powiad text", Shown::Text },
        { "Zezw email", Shown::Boolean },
        { "Zezw SMS", Shown::Boolean },
        { "Zezw MMS", Shown::Boolean },
        { "Zezw FTP", Shown::Boolean },
        { "Zezw beep", Shown::Boolean },
        { "Zezw glos", Shown::Boolean },
        { "Email adres", Shown::Text },
        { "SMS tel", Shown::Text },
    };
    if (!WriteLines(reader, kAlarms))
        return -1;

    // An integer is required here, but its value is not: a position outside the list logs an empty
    // name and the dump goes on.
    int32_t gateway = -1;
    if (store->readInteger(key, "SMS Bramka", gateway) != StoreStatus::Ok)
        return -1;
    WriteLog(" SMS Bramka - " + SmsGatewayName(gateway));

    // Never a password, in any form.
    static constexpr DumpLine kServers[] {
        { "SMTP host", Shown::Text },
        { "SMTP user", Shown::Text },
        { "SMTP Autent", Shown::Boolean },
        { "SMTP port", Shown::Integer },
        { "FTP host - AVI", Shown::Text },
        { "FTP user - AVI", Shown::Text },
        { "FTP port - AVI", Shown::Integer },
        { "FTP kat - AVI", Shown::Text },
    };
    if (!WriteLines(reader, kServers))
        return -1;
    // The stream lines below are for network cameras and come from the record passed in, not from
    // the store, so they can differ from what was last saved.
    if (!settings.isNetworkCamera())
        return 0;
    WriteLog(" Stream URL - " + settings.streamUrl);
    WriteLog(" Stream user - " + settings.streamUser);
    // Transport 1 is shown as UDP and every other number as TCP.
    WriteLog(std::string(" Stream transport - ") + (settings.streamTransport == 1 ? "UDP" : "TCP"));
    WriteLog(std::string(" Passthrough - ") + (settings.passthrough ? "True" : "False"));
    return 0;
}

}
