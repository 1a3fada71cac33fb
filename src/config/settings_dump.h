#pragma once

#include "config/settings_store.h"

#include <string>

namespace vistrel {

struct CameraSettings;

// The texts of the dialog's lists for the chosen positions, as the dialog
// shows them; the camera start routine knows them, config does not.
struct CameraListTexts {
    std::string deviceName;
    std::string formatText;
};

// The SMS gateway's name as the dialog lists it; "" outside 0..5.
std::string SmsGatewayName(int position);

// Writes the general settings, as stored, to the log one line per value
// (never a password). Nothing when the root key does not exist. 0, or −1 when
// a value has the wrong type or an integer or boolean is missing (the lines
// written so far stay).
int DumpGeneralSettings(SettingsStore* store = Store());

// The same for an active camera (settings.active); an inactive camera or a
// missing key writes nothing and returns 0.
int DumpCameraSettings(int cameraIndex, const CameraSettings& settings, const CameraListTexts& texts,
    SettingsStore* store = Store());

}
