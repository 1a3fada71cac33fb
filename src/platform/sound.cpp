/*
 * Chooses the sound output for the process and makes the tones played on it. Beep() builds a tone
 * with MakeTone() and hands it to StationSound(), which is the override if one is set and
 * otherwise an SDL device built on first use.
 */
#include "platform/sound.h"

#include "platform/sdl_sound.h"

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

namespace vistrel {

namespace {

// Not owned: whoever sets a device must keep it alive until it is replaced.
std::atomic<SoundDevice*> g_override { nullptr };

SoundDevice& SdlOutput()
{
    static SdlSoundDevice device;
    return device;
}

}

SoundDevice& StationSound()
{
    SoundDevice* device = g_override.load();
    return device ? *device : SdlOutput();
}

void SetStationSound(SoundDevice* device) { g_override = device; }

int MakeTone(int frequencyHz, int durationMs, PcmSamples& samples)
{
    samples.clear();
    if (frequencyHz < 37 || frequencyHz > 32767 || durationMs < 1 || durationMs > 10000)
        return SoundCode::BadTone;
    // 100 ms gives 2205 samples with ramps of 110; 1 ms gives 22 with ramps of 7. The envelope is
    // 0 at the first and the last sample.
    size_t count = static_cast<size_t>(kSoundRate) * static_cast<size_t>(durationMs) / 1000;
    samples.resize(std::max<size_t>(count, 1));
    // 5 ms ramps at both ends, or a third of a very short tone.
    size_t ramp = std::max<size_t>(1, std::min(count / 3, static_cast<size_t>(kSoundRate / 200)));
    constexpr double kAmplitude = 0.5 * 32767.0;
    double step = 2.0 * std::numbers::pi * frequencyHz / kSoundRate;
    for (size_t i = 0; i < samples.size(); ++i) {
        double envelope = 1.0;
        if (i < ramp)
            envelope = static_cast<double>(i) / static_cast<double>(ramp);
        else if (samples.size() - i <= ramp)
            envelope = static_cast<double>(samples.size() - i - 1) / static_cast<double>(ramp);
        samples[i] = static_cast<int16_t>(std::lround(kAmplitude * envelope * std::sin(step * static_cast<double>(i))));
    }
    return SoundCode::Ok;
}

int Beep(int frequencyHz, int durationMs, BeepWait wait)
{
    auto tone = std::make_shared<PcmSamples>();
    int result = MakeTone(frequencyHz, durationMs, *tone);
    if (result != SoundCode::Ok)
        return result;
    result = StationSound().play(std::move(tone));
    if (result != SoundCode::Ok)
        return result;
    // Sleeps for the tone's nominal length and does not ask the device whether it has finished.
    if (wait == BeepWait::Yes)
        std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
    return SoundCode::Ok;
}

}
