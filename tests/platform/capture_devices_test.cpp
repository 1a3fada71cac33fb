/*
 * Checks how capture devices are listed, found by name, opened by position, added and removed, and
 * how a CaptureFormat becomes text or a bitmap header. The fixture points the listing at a
 * temporary folder whose entries are no cameras, so the expected list is exactly the test
 * patterns, then whatever a test adds. The folder setting and the added devices outlive a single
 * test, so each test has to leave them as it found them.
 */
#include "platform/capture.h"
#include "platform/test_pattern.h"

#include "platform/frame_recorder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vistrel {
namespace {

// A stand-in device, as a camera-start test would add one.
class FakeDevice : public CaptureDevice {
public:
    explicit FakeDevice(std::string name)
        : m_name(std::move(name))
    {
    }
    std::string name() const override { return m_name; }
    int formats(std::vector<CaptureFormat>& out) override
    {
        out = { CaptureFormat { 0x32595559, 640, 480, 16 } };
        return CaptureCode::Ok;
    }
    int setFormat(int, int64_t) override { return CaptureCode::FormatRefused; }
    CaptureFormat sampleFormat() const override { return CaptureFormat { 0, 640, 480, 24 }; }
    int start(FrameSink*) override { return CaptureCode::Ok; }
    void setPaused(bool) override { }
    void stop() override { }

private:
    std::string m_name;
};

// Lists devices from a folder of fake nodes, so the result does not depend
// on the cameras of the machine running the tests.
class DeviceListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Three near misses that must not be listed: a plain file with a camera's name, an empty
        // file with no number in its name, and a directory.
        std::ofstream(m_folder.file("video0")) << "not a device";
        std::ofstream(m_folder.file("video-loopback")) << "";
        mkdir(m_folder.file("video1").c_str(), 0700);
        SetVideoDeviceFolder(m_folder.path());
    }
    // Runs before m_folder is destroyed, so the listing never points at a removed folder.
    void TearDown() override { SetVideoDeviceFolder("/dev/"); }

    test::TempFolder m_folder;
};

TEST_F(DeviceListTest, NodesThatAreNoCaptureDevicesAreLeftOutAndThePatternsFollow)
{
    std::vector<std::string> expected;
    for (int number = 1; number <= kTestPatternCount; ++number)
        expected.push_back("Vistrel test pattern " + std::to_string(number));
    EXPECT_EQ(EnumerateVideoDevices(), expected);
}

TEST_F(DeviceListTest, APositionOpensTheSameProcessWideDeviceATestReaches)
{
    int index = FindVideoDevice("Vistrel test pattern 3");
    // Patterns are numbered from 1 but positions start at 0, so pattern 3 sits at position 2.
    ASSERT_EQ(index, 2);
    std::shared_ptr<CaptureDevice> device;
    ASSERT_EQ(OpenVideoDevice(index, device), CaptureCode::Ok);
    // Compared by pointer, because a test steers a bound pattern through TestPattern and must
    // reach the same object.
    EXPECT_EQ(device.get(), TestPattern(3).get());
}

TEST_F(DeviceListTest, PositionsOutsideTheListAreNoDevice)
{
    // -1 is also what a failed FindVideoDevice returns, and kTestPatternCount is the first
    // position past the end while nothing is added.
    for (int index : { -1, kTestPatternCount, 1000 }) {
        std::shared_ptr<CaptureDevice> device;
        EXPECT_EQ(OpenVideoDevice(index, device), CaptureCode::NoDevice) << index;
        EXPECT_EQ(device, nullptr);
        CaptureGraph graph;
        EXPECT_EQ(graph.bindDevice(index), CaptureCode::NoDevice) << index;
        EXPECT_FALSE(graph.hasSource());
    }
    EXPECT_EQ(FindVideoDevice("No such camera"), -1);
}

TEST_F(DeviceListTest, AddedDevicesComeLastUntilRemoved)
{
    auto fake = std::make_shared<FakeDevice>("Fake TV card");
    AddVideoDevice(fake);
    auto names = EnumerateVideoDevices();
    ASSERT_EQ(names.size(), static_cast<size_t>(kTestPatternCount + 1));
    EXPECT_EQ(names.back(), "Fake TV card");

    CaptureGraph graph;
    // The patterns fill positions 0 to kTestPatternCount - 1, so the added device gets the next
    // one.
    ASSERT_EQ(graph.bindDevice(kTestPatternCount), CaptureCode::Ok);
    EXPECT_EQ(graph.source(), fake.get());
    // A fake's refusal reaches the caller unchanged.
    EXPECT_EQ(graph.setFormat(0, 400000), CaptureCode::FormatRefused);

    RemoveVideoDevice(fake);
    EXPECT_EQ(FindVideoDevice("Fake TV card"), -1);
}

TEST(DeviceList, TestPatternsExistOnlyForNumbersOneToFour)
{
    EXPECT_EQ(TestPattern(0), nullptr);
    EXPECT_EQ(TestPattern(kTestPatternCount + 1), nullptr);
    for (int number = 1; number <= kTestPatternCount; ++number) {
        ASSERT_NE(TestPattern(number), nullptr);
        EXPECT_EQ(TestPattern(number)->name(), TestPatternName(number));
        EXPECT_EQ(TestPattern(number), TestPattern(number));
    }
}

TEST(CaptureFormatText, StandardCodesByNameOthersByTheirCharacters)
{
    struct Case {
        uint32_t compression;
        const char* text;
    };
    // Other codes are read from the lowest byte up: 0x32595559 holds 0x59, 0x55, 0x59, 0x32, which
    // is "YUY2".
    const Case cases[] = { { 0, "RGB" }, { 1, "RLE8" }, { 2, "RLE4" }, { 3, "BITFIELDS" }, { 0x32595559, "YUY2" },
        { 0x47504A4D, "MJPG" } };
    for (const Case& c : cases)
        EXPECT_EQ(CompressionText(c.compression), c.text);
}

TEST(CaptureFormatHeader, CarriesSizeBitsAndCompression)
{
    BitmapInfoHeader rgb = CaptureFormat { 0, 322, 240, 24 }.header();
    EXPECT_EQ(rgb.width, 322);
    EXPECT_EQ(rgb.height, 240);
    EXPECT_EQ(rgb.bitCount, 24);
    EXPECT_EQ(rgb.compression, 0u);
    // 322 pixels take 966 bytes, rounded up to 968. A width of 320 gives 960, which needs no
    // padding and would not test it.
    EXPECT_EQ(rgb.sizeImage, 968u * 240u); // rows padded to 4 bytes

    BitmapInfoHeader yuy2 = CaptureFormat { 0x32595559, 640, 480, 16 }.header();
    EXPECT_EQ(yuy2.compression, 0x32595559u);
    EXPECT_EQ(yuy2.bitCount, 16);
}

}
}
