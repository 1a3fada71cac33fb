/*
 * Decodes wave files through SDL into the sound output's sample format and keeps them by name for
 * playing. A file passes from load through DecodeWaveFile into a shared sample buffer, and play
 * hands that same buffer to the sound device. Sharing keeps the samples alive for as long as
 * anyone holds them, even after the list has dropped or replaced the name.
 */
#include "platform/wave_list.h"

#include <SDL.h>
#include <cstring>
#include <sys/stat.h>

namespace vistrel {

namespace {

struct WavFreer {
    void operator()(uint8_t* buffer) const { SDL_FreeWAV(buffer); }
};

}

int DecodeWaveFile(const std::string& path, PcmSamples& samples)
{
    samples.clear();
    struct stat info {};
    // Checked ahead of SDL so that a missing file can be told from a damaged one; a folder counts
    // as missing too.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return SoundCode::FileMissing;

    SDL_AudioSpec spec {};
    uint8_t* raw = nullptr;
    uint32_t rawLength = 0;
    if (!SDL_LoadWAV(path.c_str(), &spec, &raw, &rawLength))
        return SoundCode::BadWave;
    std::unique_ptr<uint8_t, WavFreer> wave(raw);
    if (rawLength == 0)
        return SoundCode::BadWave;

    SDL_AudioCVT converter {};
    int built = SDL_BuildAudioCVT(&converter, spec.format, spec.channels, spec.freq, AUDIO_S16SYS, 1, kSoundRate);
    if (built < 0)
        return SoundCode::BadWave;
    // SDL converts in place, so the buffer needs room for the largest intermediate result: 1000
    // bytes of 8-bit mono already become 2000 at 16 bits.
    std::vector<uint8_t> work(static_cast<size_t>(rawLength) * static_cast<size_t>(std::max(1, converter.len_mult)));
    std::memcpy(work.data(), raw, rawLength);
    size_t bytes = rawLength;
    // 0 means the file already has the output's format and the copied bytes are used as they are.
    if (built == 1) {
        converter.buf = work.data();
        converter.len = static_cast<int>(rawLength);
        if (SDL_ConvertAudio(&converter) != 0)
            return SoundCode::BadWave;
        bytes = static_cast<size_t>(converter.len_cvt);
    }
    // The division rounds down, so an odd last byte is dropped.
    samples.resize(bytes / sizeof(int16_t));
    std::memcpy(samples.data(), work.data(), samples.size() * sizeof(int16_t));
    return samples.empty() ? SoundCode::BadWave : SoundCode::Ok;
}

int WaveList::load(const std::string& name, const std::string& path)
{
    // Decoding goes into a fresh buffer, so a failure leaves the wave already stored under this
    // name untouched.
    auto samples = std::make_shared<PcmSamples>();
    int result = DecodeWaveFile(path, *samples);
    if (result != SoundCode::Ok)
        return result;
    m_waves[name] = std::move(samples);
    return SoundCode::Ok;
}

int WaveList::loadCameraVoices(const std::string& folder)
{
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/')
        prefix.push_back('/');
    for (int camera = 1; camera <= 16; ++camera) {
        std::string name = "Kam" + std::to_string(camera);
        int result = load(name, prefix + name + ".wav");
        if (result != SoundCode::Ok) {
            // This also removes waves loaded earlier under other names.
            clear();
            return result;
        }
    }
    return SoundCode::Ok;
}

int WaveList::play(const std::string& name)
{
    auto found = m_waves.find(name);
    if (found == m_waves.end())
        return SoundCode::UnknownWave;
    return m_device.play(found->second);
}

std::shared_ptr<const PcmSamples> WaveList::samples(const std::string& name) const
{
    auto found = m_waves.find(name);
    return found == m_waves.end() ? nullptr : found->second;
}

}
