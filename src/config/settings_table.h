#pragma once

#include "config/settings.h"

#include <string_view>
#include <variant>
#include <vector>

namespace vistrel {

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

// One stored value of a record: its registry name, where it lives in the
// record (the member's type is the value's kind), and its range. Defaults
// are the record's member initialisers.
template <typename Record>
struct Setting {
    using Member = std::variant<std::string Record::*, int Record::*, bool Record::*, double Record::*>;

    std::string_view name;
    Member member;
    bool scrambled { false };
    Range range {};
};

using GeneralSetting = Setting<GeneralSettings>;
using CameraSetting = Setting<CameraSettings>;

// In the order the loads read them.
const std::vector<GeneralSetting>& GeneralSettingTable();
const std::vector<CameraSetting>& CameraSettingTable();

const GeneralSetting* FindGeneralSetting(std::string_view name);
const CameraSetting* FindCameraSetting(std::string_view name);

// The names whose values are kept scrambled ("ID", "P" and the passwords).
bool IsScrambledValue(std::string_view name);
std::vector<std::string> ScrambledValueNames();
// The passwords only: what no listing or dump may show.
bool IsSecretValue(std::string_view name);
std::vector<std::string> SecretValueNames();

}
