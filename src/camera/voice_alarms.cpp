#include "camera/voice_alarms.h"

#include "base/station_paths.h"
#if __has_include("platform/sound.h")
#include "platform/sound.h"
#define VISTREL_HAS_SOUND 1
#endif

#include <atomic>
#include <memory>
#include <string>

namespace vistrel {

#ifdef VISTREL_HAS_SOUND
namespace {

std::atomic<bool> g_ready { false };
std::unique_ptr<WaveList> g_waves;

}

int LoadVoiceAlarms()
{
    g_ready.store(false);
    auto waves = std::make_unique<WaveList>();
    if (waves->load(Paths().audioFolder, 16) != 0)
        return -1;
    g_waves = std::move(waves);
    g_ready.store(true);
    return 0;
}

bool VoiceAlarmsReady() { return g_ready.load(); }

void PlayVoiceAlarm(int cameraNumber)
{
    if (g_ready.load() && g_waves)
        g_waves->play(cameraNumber);
}

void Beep(int frequency, int ms) { PlayBeep(frequency, ms); }
#else
int LoadVoiceAlarms() { return -1; }
bool VoiceAlarmsReady() { return false; }
void PlayVoiceAlarm(int) { }
void Beep(int, int) { }
#endif

}
