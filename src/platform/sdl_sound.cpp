/*
 * Plays sounds through one SDL output device whose callback adds up all the voices in progress.
 * play() opens the device if nobody has tried yet and appends a voice; SDL's audio thread then
 * calls mix(), which advances each voice and removes the finished ones. Two locks keep this apart:
 * m_openLock guards opening and closing, m_voiceLock the voices shared with the audio thread.
 */
#include "platform/sdl_sound.h"

#include <SDL.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace vistrel {

namespace {

extern "C" void IgnoreAlsaMessage(const char*, int, const char*, int, const char*, ...) { }

// ALSA prints a screenful to stderr when a machine has no sound card. The
// library SDL loads later is the same one, so its handler is set here.
void QuietenAlsa()
{
    static std::once_flag once;
    std::call_once(once, [] {
        void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
        if (!alsa)
            return;
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetHandler = int (*)(Handler);
        if (auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler")))
            set(&IgnoreAlsaMessage);
        // Kept loaded for the rest of the process: SDL uses it.
    });
}

// One line for the whole run, however often the output is tried.
void ReportNoSound()
{
    static std::atomic<bool> reported { false };
    if (!reported.exchange(true))
        std::fprintf(stderr, "vistrel: no sound output (%s); alarms stay silent\n", SDL_GetError());
}

}

SdlSoundDevice::~SdlSoundDevice()
{
    // Only m_openLock is held here. The callback takes m_voiceLock, so holding that one while the
    // close waits for the callback would deadlock.
    std::lock_guard guard(m_openLock);
    if (m_device != 0)
        SDL_CloseAudioDevice(m_device); // waits for the callback to finish
    if (m_subsystemUp)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int SdlSoundDevice::initialise()
{
    std::lock_guard guard(m_openLock);
    if (m_device != 0)
        return SoundCode::Ok;
    // Set before anything can fail, so that play() refuses at once after a failed attempt.
    m_attempted = true;
    QuietenAlsa();
    if (!m_subsystemUp) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            ReportNoSound();
            return SoundCode::InitFailed;
        }
        // Remembered apart from the device: a retry after a failed open must not start the
        // subsystem again, as SDL counts the starts and the destructor quits once.
        m_subsystemUp = true;
    }
    SDL_AudioSpec wanted {};
    wanted.freq = kSoundRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = 512; // about 23 ms: a beep starts promptly
    wanted.callback = &SdlSoundDevice::fillCallback;
    wanted.userdata = this;
    SDL_AudioSpec obtained {};
    // No changes allowed: SDL converts to whatever the hardware takes.
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        ReportNoSound();
        return SoundCode::InitFailed;
    }
    m_device = device;
    // SDL opens a device paused; without this the callback would not run and voices would never
    // finish.
    SDL_PauseAudioDevice(m_device, 0);
    return SoundCode::Ok;
}

bool SdlSoundDevice::isReady() const
{
    std::lock_guard guard(m_openLock);
    return m_device != 0;
}

int SdlSoundDevice::play(std::shared_ptr<const PcmSamples> samples)
{
    if (!samples || samples->empty())
        return SoundCode::BadWave;
    bool untried;
    {
        std::lock_guard guard(m_openLock);
        if (m_device == 0 && m_attempted)
            return SoundCode::InitFailed;
        // The lock ends with this block because initialise() takes the same non-recursive mutex.
        untried = m_device == 0;
    }
    if (untried) {
        int result = initialise();
        if (result != SoundCode::Ok)
            return result;
    }
    std::lock_guard guard(m_voiceLock);
    if (m_voices.size() >= kMaxVoices)
        m_voices.erase(m_voices.begin());
    m_voices.push_back(Voice { std::move(samples), 0 });
    return SoundCode::Ok;
}

int SdlSoundDevice::playingCount() const
{
    std::lock_guard guard(m_voiceLock);
    return static_cast<int>(m_voices.size());
}

void SdlSoundDevice::fillCallback(void* self, uint8_t* stream, int length)
{
    static_cast<SdlSoundDevice*>(self)->mix(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(length) / sizeof(int16_t));
}

void SdlSoundDevice::mix(int16_t* out, size_t count)
{
    std::lock_guard guard(m_voiceLock);
    if (m_voices.empty()) {
        // SDL2 does not clear the buffer, so silence has to be written.
        std::memset(out, 0, count * sizeof(int16_t));
        return;
    }
    // Sums are kept in 32 bits and clamped at the end: 30000 + 10000 gives 40000, written as 32767
    // instead of wrapping negative.
    m_accumulator.assign(count, 0);
    for (Voice& voice : m_voices) {
        const PcmSamples& samples = *voice.samples;
        // Cannot underflow: empty sounds are refused in play() and finished voices are erased
        // below.
        size_t take = std::min(count, samples.size() - voice.position);
        for (size_t i = 0; i < take; ++i)
            m_accumulator[i] += samples[voice.position + i];
        voice.position += take;
    }
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<int16_t>(std::clamp<int32_t>(m_accumulator[i], INT16_MIN, INT16_MAX));
    std::erase_if(m_voices, [](const Voice& voice) { return voice.position >= voice.samples->size(); });
}

}
