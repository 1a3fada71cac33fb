/*
 * Checks that WaveList loads wave files under a name, converts them to mono 16-bit samples at
 * kSoundRate and hands them to a sound device on request. The tests write small wave files into a
 * temporary folder, load them, then look at the stored samples or at what FakeSound received. The
 * last test reads the voice files of the build instead, and is skipped where they are absent.
 */
#include "platform/wave_list.h"

#include "platform/frame_recorder.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

namespace vistrel {
namespace {

// Records what would be played.
class FakeSound : public SoundDevice {
public:
    int initialise() override { return SoundCode::Ok; }
    bool isReady() const override { return true; }
    int play(std::shared_ptr<const PcmSamples> samples) override
    {
        // Keeping the shared pointer lets a test compare it with the one the list holds.
        played.push_back(std::move(samples));
        return SoundCode::Ok;
    }
    int playingCount() const override { return 0; }

    std::vector<std::shared_ptr<const PcmSamples>> played;
};

// Writes the lowest bytes of the value, least significant first, as RIFF wants them whatever the
// host's byte order: 36 in four bytes becomes 24 00 00 00 in hex.
void Put(std::ofstream& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A PCM wave file written by hand, so the conversion can be checked.
void WriteWave(const std::string& path, int rate, int channels, int bits, const std::vector<uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36, plus the data.
    Put(out, static_cast<uint32_t>(36 + data.size()), 4);
    out.write("WAVEfmt ", 8);
    // 16 is the length of the six fields that follow, and the 1 after it marks plain PCM.
    Put(out, 16, 4);
    Put(out, 1, 2);
    Put(out, static_cast<uint32_t>(channels), 2);
    Put(out, static_cast<uint32_t>(rate), 4);
    // Bytes a second, then bytes per sample frame: 44100 Hz stereo at 8 bits gives 88200 and 2.
    Put(out, static_cast<uint32_t>(rate * channels * bits / 8), 4);
    Put(out, static_cast<uint32_t>(channels * bits / 8), 2);
    Put(out, static_cast<uint32_t>(bits), 2);
    out.write("data", 4);
    Put(out, static_cast<uint32_t>(data.size()), 4);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The file already has the rate and layout of the list, so 100 samples written are 100 samples
// loaded.
void WriteMonoWave(const std::string& path, size_t sampleCount)
{
    WriteWave(path, kSoundRate, 1, 16, std::vector<uint8_t>(sampleCount * 2, 0x10));
}

class WaveListTest : public ::testing::Test {
protected:
    // Declared before m_list, which is constructed from it and destroyed first.
    FakeSound m_sound;
    WaveList m_list { m_sound };
    test::TempFolder m_folder;
};

TEST_F(WaveListTest, WavesOfAnotherFormatAreConvertedOnLoad)
{
    // 44.1 kHz stereo 8-bit, one second: 22,050 mono 16-bit samples after.
    WriteWave(m_folder.file("stereo.wav"), 44100, 2, 8, std::vector<uint8_t>(44100 * 2, 200));
    ASSERT_EQ(m_list.load("stereo", m_folder.file("stereo.wav")), SoundCode::Ok);
    auto samples = m_list.samples("stereo");
    ASSERT_NE(samples, nullptr);
    // One percent of slack leaves room for what a resampler adds or drops at the ends.
    EXPECT_NEAR(static_cast<double>(samples->size()), kSoundRate, kSoundRate * 0.01);
    // 8-bit wave data is centred on 128, so 200 scales to about (200 - 128) * 256 = 18432. The
    // middle sample is away from any effect at the ends.
    EXPECT_GT(samples->at(samples->size() / 2), 10000); // unsigned 200 is well above silence
}

TEST_F(WaveListTest, BadFilesAreRefusedAndTheListKeepsWhatItHad)
{
    WriteMonoWave(m_folder.file("good.wav"), 100);
    ASSERT_EQ(m_list.load("good", m_folder.file("good.wav")), SoundCode::Ok);
    // The RIFF and WAVE tags are there but no format or data chunk, so the file is found and then
    // refused.
    std::ofstream(m_folder.file("noise.wav")) << "RIFF....WAVEjunk";
    struct Case {
        std::string path;
        int code;
    };
    const Case cases[] = {
        { m_folder.file("missing.wav"), SoundCode::FileMissing },
        { m_folder.path(), SoundCode::FileMissing },
        { m_folder.file("noise.wav"), SoundCode::BadWave },
    };
    // Every bad load reuses the name "good", so a load that dropped the old entry before reading
    // the new file would show in the check below.
    for (const Case& c : cases)
        EXPECT_EQ(m_list.load("good", c.path), c.code) << c.path;
    EXPECT_EQ(m_list.samples("good")->size(), 100u);
}

TEST_F(WaveListTest, PlayingStartsTheNamedWaveOnly)
{
    WriteMonoWave(m_folder.file("a.wav"), 50);
    m_list.load("Kam1", m_folder.file("a.wav"));
    EXPECT_EQ(m_list.play("Kam2"), SoundCode::UnknownWave);
    ASSERT_EQ(m_list.play("Kam1"), SoundCode::Ok);
    ASSERT_EQ(m_sound.played.size(), 1u);
    // Compares pointers: the device gets the very samples the list holds, not a copy.
    EXPECT_EQ(m_sound.played[0], m_list.samples("Kam1"));
}

TEST_F(WaveListTest, CameraVoicesLoadAllSixteenOrNone)
{
    // Each voice has its own length, so the 160 samples of Kam16 show that the name and the file
    // belong together.
    for (int camera = 1; camera <= 16; ++camera)
        WriteMonoWave(m_folder.file("Kam" + std::to_string(camera) + ".wav"), 10 * static_cast<size_t>(camera));
    // The folder ends in a slash here and has none in the GeneratedVoices test; both forms must
    // load.
    ASSERT_EQ(m_list.loadCameraVoices(m_folder.path() + "/"), SoundCode::Ok);
    EXPECT_EQ(m_list.count(), 16u);
    EXPECT_EQ(m_list.samples("Kam16")->size(), 160u);

    std::remove(m_folder.file("Kam9.wav").c_str());
    // A fresh list, because m_list already holds all sixteen. Kam1 to Kam8 are still on disk, so a
    // count of 0 means that the gap at Kam9 leaves none of them behind.
    WaveList partial(m_sound);
    EXPECT_EQ(partial.loadCameraVoices(m_folder.path()), SoundCode::FileMissing);
    EXPECT_EQ(partial.count(), 0u);
    EXPECT_EQ(partial.play("Kam1"), SoundCode::UnknownWave);
}

// The voice files the build speaks for each language.
TEST(GeneratedVoices, EveryLanguageHasSixteenSpokenAlarms)
{
    std::string share = std::string(VISTREL_BINARY_DIR) + "/share/";
    FakeSound sound;
    for (const char* folder : { "Audio", "Audio_ang", "Audio_nor" }) {
        // Kam1.wav stands for the folder: without it the whole test is skipped, but with it any
        // other missing voice is a failure.
        if (!std::ifstream(share + folder + "/Kam1.wav"))
            GTEST_SKIP() << "voice files not built (target vistrel_data)";
        WaveList list(sound);
        ASSERT_EQ(list.loadCameraVoices(share + folder), SoundCode::Ok) << folder;
        for (int camera = 1; camera <= 16; ++camera) {
            auto samples = list.samples("Kam" + std::to_string(camera));
            // Spoken words, not an empty file: at least a third of a second.
            EXPECT_GT(samples->size(), static_cast<size_t>(kSoundRate / 3)) << folder << " " << camera;
        }
    }
}

}
}
