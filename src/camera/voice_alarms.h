#pragma once

namespace vistrel {

// Loads "Kam1.wav" … "Kam16.wav" from the language's audio folder. 0, or -1
// when the sound device or any file fails (then no voice alarm plays).
int LoadVoiceAlarms();
bool VoiceAlarmsReady();
// Starts camera n's spoken alarm without waiting; errors are ignored.
void PlayVoiceAlarm(int cameraNumber);

}
