#pragma once

#include "config/settings_table.h"

#include <cstdint>
#include <string>
#include <variant>

namespace vistrel {

// A value as it arrives from outside (the settings API, vistrel-reg),
// before it is known to fit its row.
using OfferedValue = std::variant<std::string, int64_t, bool, double>;

// The whole numbers a row takes (device and format positions from −1 up).
struct IntegerBounds {
    int64_t low;
    int64_t high;
};
IntegerBounds BoundsOf(const Range& range);

// Why value cannot be stored as the row's value, as a short phrase ("out of
// range 0..60", "a number is expected"); empty when it can. Integers must lie
// in the row's range (the dialog would clamp; a program is told instead),
// texts fit their kind (a mask of the right length, a URL without
// credentials). Device and format positions are only checked against −1
// here: their lists belong to the camera set.
template <typename Record>
std::string ValueProblem(const Setting<Record>& setting, const OfferedValue& value);

// Triggered recording waits for motion: with detection off an active
// camera records nothing. The warning says so in the station's language.
bool RecordsNothing(const CameraSettings& settings);
std::string NothingRecordedWarning();

// The record's value of the row, as a value of the same kind.
template <typename Record>
OfferedValue ValueOf(const Setting<Record>& setting, const Record& record);

// Puts a value that passed ValueProblem into the record.
template <typename Record>
void PutValue(const Setting<Record>& setting, const OfferedValue& value, Record& record);

}
