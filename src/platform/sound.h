#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vistrel {

// Result codes of the sound layer: 0 success, otherwise one of these.
namespace SoundCode {
inline constexpr int Ok = 0;
inline constexpr int InitFailed = -201;  // no audio output could be opened
inline constexpr int FileMissing = -202; // a wave file cannot be read
inline constexpr int BadWave = -203;     // a file that is no playable wave
inline constexpr int UnknownWave = -204; // no wave of that name in the list
inline constexpr int BadTone = -205;     // a frequency or duration out of range
}

// Everything is played as mono 16-bit samples at this rate (the rate the
// voice files are spoken at).
inline constexpr int kSoundRate = 22050;
using PcmSamples = std::vector<int16_t>;

// The station's audio output. Sounds mix: a beep over a spoken alarm is
// heard as both. No call waits for a sound to end or throws.
class SoundDevice {
public:
    virtual ~SoundDevice() = default;

    // Opens the output; 0 or InitFailed. Calling it again is harmless.
    virtual int initialise() = 0;
    virtual bool isReady() const = 0;

    // Starts playing the samples and returns at once; opens the output
    // first if needed.
    virtual int play(std::shared_ptr<const PcmSamples> samples) = 0;

    // Sounds started and not yet finished.
    virtual int playingCount() const = 0;
};

// The process's output: SDL audio unless a test set another. Never null.
SoundDevice& StationSound();
// nullptr restores the SDL output.
void SetStationSound(SoundDevice* device);

// A sine tone with short fades (no clicks), 37 … 32767 Hz, 1 … 10,000 ms.
// BadTone outside those ranges.
int MakeTone(int frequencyHz, int durationMs, PcmSamples& samples);

// Sounds a tone on StationSound(). BeepWait::Yes returns when the tone has
// had its time; No returns at once.
enum class BeepWait { No, Yes };
int Beep(int frequencyHz, int durationMs, BeepWait wait = BeepWait::No);

}
