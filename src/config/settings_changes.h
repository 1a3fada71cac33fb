#pragma once

#include "config/settings_check.h"

#include <string>
#include <vector>

namespace vistrel {

// A value to be stored under its row; checked with ValueProblem first.
template <typename Record>
struct SettingChange {
    const Setting<Record>* setting { nullptr };
    OfferedValue value;
};
using GeneralChange = SettingChange<GeneralSettings>;
using CameraChange = SettingChange<CameraSettings>;

// Every general value as stored (defaults for missing ones, ranges applied),
// without touching the process's record or writing anything. 0 or −1.
int ReadGeneralSettings(GeneralSettings& settings, SettingsStore* store = Store());
// The same for a camera; its passwords unscrambled (left empty when they
// cannot be: −1), its derived values computed. A place never used reads as
// the defaults.
int ReadCameraSettings(int cameraIndex, CameraSettings& settings, SettingsStore* store = Store());

// Writes the values in one transaction: all of them, or none when any write
// fails. Passwords are scrambled. 0, or −1 with nothing written.
int StoreGeneralChanges(const std::vector<GeneralChange>& changes, SettingsStore* store = Store());
int StoreCameraChanges(int cameraIndex, const std::vector<CameraChange>& changes, SettingsStore* store = Store());

// The rows whose values differ between the two records, in table order.
std::vector<const GeneralSetting*> ChangedSettings(const GeneralSettings& before, const GeneralSettings& after);
std::vector<const CameraSetting*> ChangedSettings(const CameraSettings& before, const CameraSettings& after);

// "Zapis, Fps" for a log line.
template <typename Record>
std::string SettingNames(const std::vector<const Setting<Record>*>& settings);

}
