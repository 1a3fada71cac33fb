#pragma once

#include "platform/sound.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace vistrel {

// SDL2 audio: one output device opened at kSoundRate, mono, whose callback
// mixes every sound that is playing. Works with SDL_AUDIODRIVER=dummy.
class SdlSoundDevice final : public SoundDevice {
public:
    // Sounds beyond this many at once push out the oldest.
    static constexpr size_t kMaxVoices = 32;

    SdlSoundDevice() = default;
    ~SdlSoundDevice() override;

    SdlSoundDevice(const SdlSoundDevice&) = delete;
    SdlSoundDevice& operator=(const SdlSoundDevice&) = delete;

    // Tries again even after a failure.
    int initialise() override;
    bool isReady() const override;
    // Opens the output on first use only: after a failed attempt it answers
    // InitFailed at once, so a machine without sound is not probed (and its
    // audio library not heard complaining) on every beep.
    int play(std::shared_ptr<const PcmSamples> samples) override;
    int playingCount() const override;

private:
    struct Voice {
        std::shared_ptr<const PcmSamples> samples;
        size_t position { 0 };
    };

    static void fillCallback(void* self, uint8_t* stream, int length);
    void mix(int16_t* out, size_t count);

    mutable std::mutex m_openLock;
    uint32_t m_device { 0 }; // SDL_AudioDeviceID; 0 while closed
    bool m_subsystemUp { false };
    bool m_attempted { false };

    // Shared with SDL's audio thread.
    mutable std::mutex m_voiceLock;
    std::vector<Voice> m_voices;
    std::vector<int32_t> m_accumulator;
};

}
