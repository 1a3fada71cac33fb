/*
 * Loads the spoken camera alarms into one list and plays the entry named "Kam" plus the camera
 * number, once a load has succeeded.
 */
#include "camera/voice_alarms.h"

#include "base/station_paths.h"
#include "platform/sound.h"
#include "platform/wave_list.h"

#include <atomic>
#include <memory>
#include <string>

namespace vistrel {

namespace {

std::atomic<bool> g_ready { false };
std::unique_ptr<WaveList> g_waves;

}

int LoadVoiceAlarms()
{
    // Lowered first, so a failed reload leaves the alarms silent even though the earlier list is
    // kept.
    g_ready.store(false);
    if (StationSound().initialise() != SoundCode::Ok)
        return -1;
    auto waves = std::make_unique<WaveList>(StationSound());
    if (waves->loadCameraVoices(Paths().audioFolder) != SoundCode::Ok)
        return -1;
    g_waves = std::move(waves);
    g_ready.store(true);
    return 0;
}

bool VoiceAlarmsReady() { return g_ready.load(); }

void PlayVoiceAlarm(int cameraNumber)
{
    if (g_ready.load() && g_waves)
        g_waves->play("Kam" + std::to_string(cameraNumber));
}

}
