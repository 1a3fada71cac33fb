#pragma once

#include "base/added_texts.h"
#include "config/settings.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vistrel {

// The places a camera can take: "Kamera 1" … "Kamera 16".
inline constexpr int kCameraPlaces = 16;

// The smallest grid ("LastPodz": 1, 4, 9 or 16) that shows camera number.
constexpr int LayoutFor(int cameraNumber)
{
    for (const int layout : { 1, 4, 9, 16 }) {
        if (cameraNumber <= layout)
            return layout;
    }
    return kCameraPlaces;
}

// How a stored value passes through the dialog control that shows it.
enum class RangeRule {
    AsStored,
    Spin,              // clamped to low..high
    Choice,            // radio group: below −1 → −1, above high → high
    ListPosition,      // drop-down list 0..high: outside → −1
    DeviceList,        // the run-time device list
    FormatList,        // the run-time format list of the chosen device
    Rate,              // a real held as frames per second or seconds per frame
    ZeroOutsideOnSave, // as stored on load; a save writes 0 outside low..high
};

struct Range {
    RangeRule rule { RangeRule::AsStored };
    int low { 0 };
    int high { 0 };
};

// What a value holds beyond its member's type.
enum class ValueKind {
    Plain,     // the member's type says it all
    Secret,    // a password: scrambled in the store, never shown
    Mask,      // "DR-maska": kMaskCells characters 0/1, or ""
    StreamUrl, // a source address that never carries credentials
    HexKey,    // 8 hex digits
    PersonAlarm, // "Alarm on": 1 only in a build that can see people
    WebhookUrl,  // "" or an http:// or https:// address without credentials
};

// What a changed value asks of the running station before it takes effect.
enum class ChangeNeeds {
    Nothing,             // read where it is used
    RestartCamera,       // that camera alone
    RestartWebServer,    // the HTTP server (and HTTPS beside it)
    RestartStreamServer, // the TCP stream server
    Reconnect,           // the Internet link (connection mode, dial-up entry)
    RestartMqtt,         // the MQTT link
    RestartStation,      // read once at start-up
};

// Which published pages a change makes stale. A flag makes them stale only
// when it is switched on; any other value whenever it changes.
enum class Republish { None, Www, Wap, Both };

// Who may change a value.
enum class Editor {
    Nobody,   // written by the station itself, or read only
    Dialog,   // the configuration dialog only (it knows the devices' names)
    Anyone,   // the dialog, the settings pages and their API
    Pages,    // the settings pages and their API (the dialog has no control)
};

// How the settings dump shows a value.
enum class DumpAs {
    Not,
    Stored,          // as stored: text, number, True/False
    DeviceText,      // the device's name from the caller's lists
    FormatText,      // the format's text from the caller's lists
    Codec,           // an empty "Codec" line
    SmsGateway,      // the gateway's name
    StreamOnly,      // the record's value, network cameras only
    StreamTransport, // "TCP" or "UDP", network cameras only
};

// The caption of the control that shows the value: a language table entry,
// one of the texts added since, or none.
using CaptionId = std::variant<std::monostate, int, AddedText>;

// One stored value of a record: its registry name, where it lives in the
// record (the member's type is the value's kind; the member's initialiser
// its default), its range and what changing it means. The scope is the
// record: GeneralSettings under the root key, CameraSettings under
// "Kamera N".
template <typename Record>
struct Setting {
    using Member = std::variant<std::string Record::*, int Record::*, bool Record::*, double Record::*>;

    std::string_view name;
    Member member;
    ValueKind kind { ValueKind::Plain };
    Range range {};
    ChangeNeeds needs { ChangeNeeds::Nothing };
    Republish republish { Republish::None };
    Editor editor { Editor::Nobody };
    DumpAs dump { DumpAs::Not };
    CaptionId caption {};

    bool isFlag() const { return std::holds_alternative<bool Record::*>(member); }
    bool isScrambled() const { return kind == ValueKind::Secret; }
    bool isSecret() const { return kind == ValueKind::Secret; }
    bool savedByDialog() const { return editor == Editor::Dialog || editor == Editor::Anyone; }
    bool editableFromPages() const { return editor == Editor::Anyone || editor == Editor::Pages; }
};

using GeneralSetting = Setting<GeneralSettings>;
using CameraSetting = Setting<CameraSettings>;

// In the order the loads read them and the dump shows them.
const std::vector<GeneralSetting>& GeneralSettingTable();
const std::vector<CameraSetting>& CameraSettingTable();

const GeneralSetting* FindGeneralSetting(std::string_view name);
const CameraSetting* FindCameraSetting(std::string_view name);

// The caption in the current language; "" when the value has none.
std::string CaptionText(const CaptionId& caption);

// The names whose values are kept scrambled ("ID", "P" and the passwords).
bool IsScrambledValue(std::string_view name);
std::vector<std::string> ScrambledValueNames();
// The passwords only: what no listing or dump may show.
bool IsSecretValue(std::string_view name);
std::vector<std::string> SecretValueNames();

}
