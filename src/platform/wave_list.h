#pragma once

#include "platform/sound.h"

#include <map>
#include <memory>
#include <string>

namespace vistrel {

// Named sounds loaded from wave files, converted once to the output's
// format so playing one costs nothing but starting it.
class WaveList {
public:
    explicit WaveList(SoundDevice& device)
        : m_device(device)
    {
    }

    // FileMissing or BadWave; the list keeps what it had.
    int load(const std::string& name, const std::string& path);

    // The spoken camera alarms: "Kam1" … "Kam16" from folder + "Kam<n>.wav".
    // All or nothing: on the first failure the list is emptied and that
    // code returned.
    int loadCameraVoices(const std::string& folder);

    // Starts the wave and returns at once; UnknownWave for a name not loaded.
    int play(const std::string& name);

    bool contains(const std::string& name) const { return m_waves.count(name) != 0; }
    size_t count() const { return m_waves.size(); }
    std::shared_ptr<const PcmSamples> samples(const std::string& name) const;
    void clear() { m_waves.clear(); }

private:
    SoundDevice& m_device;
    std::map<std::string, std::shared_ptr<const PcmSamples>> m_waves;
};

// Decodes a wave file into the output's format (mono, 16-bit, kSoundRate).
int DecodeWaveFile(const std::string& path, PcmSamples& samples);

}
