/*
 * Tests the tone generator as plain sample data, then the SDL sound device, and last the messages
 * on a machine without a sound card. Device tests hand samples to SdlSoundDevice, directly or
 * through Beep() once SetStationSound() has named the device, and then poll playingCount(), as
 * sounds end on their own. Beep() reads a process-wide pointer and SDL reads its driver from the
 * environment, so tests that change either put it back. The last test runs itself again in a new
 * process, because its result depends on SDL's state and on what is written to stderr.
 */
#include "platform/sdl_sound.h"
#include "platform/sound.h"

#include <SDL.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vistrel {
namespace {

TEST(Tone, HasTheLengthAndPitchAskedForAndFadesAtBothEnds)
{
    PcmSamples tone;
    ASSERT_EQ(MakeTone(1000, 100, tone), SoundCode::Ok);
    // 100 ms is a tenth of a second, hence a tenth of the samples in one second.
    ASSERT_EQ(tone.size(), static_cast<size_t>(kSoundRate / 10));
    EXPECT_EQ(tone.front(), 0);
    EXPECT_LE(std::abs(tone.back()), 200);

    int crossings = 0;
    int16_t peak = 0;
    for (size_t i = 1; i < tone.size(); ++i) {
        // Zero counts as positive here, so a wave that touches zero and goes on is not counted
        // twice.
        if ((tone[i - 1] < 0) != (tone[i] < 0))
            ++crossings;
        peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(tone[i])));
    }
    // 1000 Hz for 0.1 s: 100 periods, two sign changes each.
    EXPECT_NEAR(crossings, 200, 3);
    EXPECT_GT(peak, 12000);
}

TEST(Tone, OutOfRangeRequestsAreRefused)
{
    struct Case {
        int frequency;
        int duration;
    };
    const Case cases[] = { { 0, 100 }, { 36, 100 }, { 40000, 100 }, { 1000, 0 }, { 1000, -5 }, { 1000, 10001 } };
    for (const Case& c : cases) {
        PcmSamples tone;
        EXPECT_EQ(MakeTone(c.frequency, c.duration, tone), SoundCode::BadTone) << c.frequency << "/" << c.duration;
        EXPECT_TRUE(tone.empty());
        // The test sets no station sound, so BadTone has to come from the range check and not from
        // a lack of output.
        EXPECT_EQ(Beep(c.frequency, c.duration), SoundCode::BadTone);
    }
}

// Tests never sound on the machine's speakers, whatever the runner set.
class SdlSoundTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("SDL_AUDIODRIVER", "dummy", 0); }
};

// Polls until nothing plays any more. The limit is only a ceiling for slow machines: the wait ends
// within about 5 ms of the last sound, and false means that something still played at the
// deadline.
bool AwaitSilence(const SoundDevice& device, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (device.playingCount() > 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(SdlSoundTest, BeepPlaysAndEndsWithoutHoldingTheCaller)
{
    SdlSoundDevice device;
    ASSERT_EQ(device.initialise(), SoundCode::Ok) << SDL_GetError();
    EXPECT_TRUE(device.isReady());
    // A second call on a ready device is accepted.
    EXPECT_EQ(device.initialise(), SoundCode::Ok);

    SetStationSound(&device);
    auto began = std::chrono::steady_clock::now();
    int result = Beep(1000, 300);
    auto took = std::chrono::steady_clock::now() - began;
    // The device is a local, so the station must let go of it before this function ends. It
    // happens ahead of the ASSERT below, which would return early and leave the pointer dangling.
    SetStationSound(nullptr);

    ASSERT_EQ(result, SoundCode::Ok);
    EXPECT_LT(took, std::chrono::milliseconds(300)) << "the beep returns before it ends";
    EXPECT_EQ(device.playingCount(), 1);
    EXPECT_TRUE(AwaitSilence(device, std::chrono::seconds(10)));
}

TEST_F(SdlSoundTest, SoundsPlayTogether)
{
    SdlSoundDevice device;
    PcmSamples tone;
    MakeTone(440, 200, tone);
    auto shared = std::make_shared<const PcmSamples>(tone);
    // There is no initialise() call before this, so play() has to get the output ready by itself.
    ASSERT_EQ(device.play(shared), SoundCode::Ok);
    // The same buffer is played twice at once: playingCount() counts sounds, not distinct buffers.
    ASSERT_EQ(device.play(shared), SoundCode::Ok);
    EXPECT_EQ(device.playingCount(), 2);
    EXPECT_EQ(device.play(std::make_shared<const PcmSamples>()), SoundCode::BadWave);
    EXPECT_TRUE(AwaitSilence(device, std::chrono::seconds(10)));
}

TEST_F(SdlSoundTest, AnOutputThatCannotOpenIsACode)
{
    // SDL picks its driver when audio is initialised, so changing the variable after that would
    // prove nothing.
    if (SDL_WasInit(SDL_INIT_AUDIO) != 0)
        GTEST_SKIP() << "audio already initialised in this process";
    const char* previous = std::getenv("SDL_AUDIODRIVER");
    // Copied because a later setenv() may invalidate the text getenv() returned. After that,
    // previous only tells whether the variable was set at all.
    std::string saved = previous ? previous : "";
    setenv("SDL_AUDIODRIVER", "vistrel-no-such-driver", 1);
    int result;
    {
        SdlSoundDevice device;
        result = device.initialise();
        EXPECT_FALSE(device.isReady());
        PcmSamples tone;
        MakeTone(1000, 50, tone);
        EXPECT_EQ(device.play(std::make_shared<const PcmSamples>(tone)), SoundCode::InitFailed);
        // The output is not probed again on every sound, only when asked.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        EXPECT_EQ(device.play(std::make_shared<const PcmSamples>(tone)), SoundCode::InitFailed);
        EXPECT_EQ(device.initialise(), SoundCode::Ok);
        EXPECT_EQ(device.play(std::make_shared<const PcmSamples>(tone)), SoundCode::Ok);
    }
    if (previous)
        setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(result, SoundCode::InitFailed);
}

// A machine without a sound card: ALSA's own complaints are silenced and
// the station says it once, however often the output is tried.
TEST(SoundWithoutCard, IsReportedInOneLine)
{
    if (access("/proc/asound/cards", R_OK) == 0) {
        std::ifstream cards("/proc/asound/cards");
        std::string first;
        std::getline(cards, first);
        if (first.find("no soundcards") == std::string::npos)
            GTEST_SKIP() << "this machine has a sound card";
    }
    if (std::getenv("VISTREL_SOUND_CHILD")) {
        // The fresh process the test started: nothing of SDL is set up yet.
        setenv("SDL_AUDIODRIVER", "alsa", 1);
        SdlSoundDevice device;
        device.initialise();
        device.initialise();
        PcmSamples tone;
        MakeTone(1000, 10, tone);
        device.play(std::make_shared<PcmSamples>(tone));
        // _exit() ends the child without gtest's report or SDL's clean-up, so neither can add to
        // the captured output. Code 3 tells the parent that an output did open, which it turns
        // into a skip.
        _exit(device.isReady() ? 3 : 0);
    }
    char pattern[] = "/tmp/vistrel-sound-XXXXXX";
    const int errFd = mkstemp(pattern);
    ASSERT_GE(errFd, 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(errFd, 2);
        setenv("VISTREL_SOUND_CHILD", "1", 1);
        // Runs this same program again with only this test. The variable set above sends the new
        // process into the child branch instead of forking again.
        execl("/proc/self/exe", "test_platform", "--gtest_filter=SoundWithoutCard.*", nullptr);
        // Reached only if execl() fails; 127 then fails the parent's status check.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(errFd);
    std::ifstream in(pattern);
    std::stringstream text;
    text << in.rdbuf();
    // Removed before the checks below, since those can leave the function early.
    unlink(pattern);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "ALSA opened an output here";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string err = text.str();
    EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
    // One line in all, though the child tried the output with two initialise() calls and one
    // play().
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("no sound output"), std::string::npos) << err;
}

}
}
