#include "platform/test_pattern_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace vistrel {

namespace {

// Brightest colour of each device's gradient (blue, green, red); each has a
// luma of at most 45, so a white block stands out by more than 186 even
// over the drifting bar.
constexpr std::array<std::array<int, 3>, 4> kTints { {
    { 150, 40, 10 },
    { 30, 64, 10 },
    { 20, 16, 105 },
    { 110, 10, 70 },
} };

constexpr int kBarBrightening = 20;
constexpr int kCounterBrightening = 28;
constexpr double kBarCrossingSeconds = 10.0;
constexpr double kLeastBlockSpeed = 128.0; // pixels per second

// Seven-segment digits, bit 0 = top, then clockwise, bit 6 = middle.
constexpr std::array<uint8_t, 10> kSegments { 0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F };

}

double MotionScript::sweepAt(double sceneSeconds) const
{
    if (period.count() <= 0 || length.count() <= 0 || sceneSeconds < 0.0)
        return -1.0;
    double periodSeconds = static_cast<double>(period.count()) / 1000.0;
    double inPeriod = std::fmod(sceneSeconds, periodSeconds) - static_cast<double>(offset.count()) / 1000.0;
    double lengthSeconds = static_cast<double>(length.count()) / 1000.0;
    if (inPeriod < 0.0 || inPeriod >= lengthSeconds)
        return -1.0;
    return inPeriod / lengthSeconds;
}

TestPatternScene::TestPatternScene(int deviceNumber)
    : m_deviceNumber(deviceNumber)
{
}

void TestPatternScene::prepareBackground(int width, int height)
{
    if (m_background.width() == width && m_background.height() == height)
        return;
    m_background.setSize(width, height, Bitmap::Format::Bgr24);
    const auto& tint = kTints[static_cast<size_t>((m_deviceNumber - 1 + 4) % 4)];
    double span = static_cast<double>(std::max(1, width + height - 2));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = m_background.scanLine(y);
        for (int x = 0; x < width; ++x) {
            double level = 0.3 + 0.7 * (static_cast<double>(x + y) / span);
            for (int channel = 0; channel < 3; ++channel)
                row[3 * x + channel] = static_cast<uint8_t>(std::lround(tint[static_cast<size_t>(channel)] * level));
        }
    }
}

void TestPatternScene::brightenRect(Bitmap& target, int left, int top, int right, int bottom, int amount) const
{
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, target.width());
    bottom = std::min(bottom, target.height());
    for (int y = top; y < bottom; ++y) {
        const uint8_t* base = m_background.scanLine(y);
        uint8_t* row = target.scanLine(y);
        // Brightening is taken from the background, not added to what is
        // already drawn, so overlapping faint items never add up.
        for (int i = 3 * left; i < 3 * right; ++i)
            row[i] = static_cast<uint8_t>(std::max<int>(row[i], std::min(255, base[i] + amount)));
    }
}

void TestPatternScene::drawCounter(Bitmap& target, int seconds) const
{
    int digitHeight = std::max(10, target.height() / 8);
    int digitWidth = digitHeight / 2;
    int stroke = std::max(2, digitHeight / 8);
    int gap = digitWidth / 2;
    int left = target.width() / 20;
    int top = target.height() - target.height() / 20 - digitHeight;
    int half = digitHeight / 2;

    for (int position = 3; position >= 0; --position) {
        int digit = seconds % 10;
        seconds /= 10;
        int x = left + position * (digitWidth + gap);
        uint8_t segments = kSegments[static_cast<size_t>(digit)];
        struct Rect {
            int l, t, r, b;
        };
        const std::array<Rect, 7> rects { {
            { x, top, x + digitWidth, top + stroke },
            { x + digitWidth - stroke, top, x + digitWidth, top + half },
            { x + digitWidth - stroke, top + half, x + digitWidth, top + digitHeight },
            { x, top + digitHeight - stroke, x + digitWidth, top + digitHeight },
            { x, top + half, x + stroke, top + digitHeight },
            { x, top, x + stroke, top + half },
            { x, top + half - stroke / 2, x + digitWidth, top + half + (stroke + 1) / 2 },
        } };
        for (size_t s = 0; s < rects.size(); ++s) {
            if (segments & (1u << s))
                brightenRect(target, rects[s].l, rects[s].t, rects[s].r, rects[s].b, kCounterBrightening);
        }
    }
}

void TestPatternScene::render(double sceneSeconds, Bitmap& target)
{
    int width = target.width();
    int height = target.height();
    if (target.isEmpty() || target.format() != Bitmap::Format::Bgr24)
        return;
    prepareBackground(width, height);
    std::memcpy(target.data(), m_background.data(), target.imageSize());

    double time = std::max(0.0, sceneSeconds);
    int barWidth = std::max(4, width / 20);
    int barLeft = static_cast<int>(std::fmod(time * width / kBarCrossingSeconds, static_cast<double>(width)));
    brightenRect(target, barLeft, 0, barLeft + barWidth, height, kBarBrightening);

    drawCounter(target, static_cast<int>(time) % 10000);

    double sweep = m_script.sweepAt(sceneSeconds);
    if (sweep < 0.0)
        return;
    int blockWidth = std::max(8, width / 5);
    // Fast enough to cover two detector cells (25.6 pixels) between ticks
    // 200 ms apart, so a small picture sees the block pass more than once.
    double path = width + blockWidth;
    double burstSeconds = static_cast<double>(m_script.length.count()) / 1000.0;
    double speed = std::max(path / burstSeconds, kLeastBlockSpeed);
    double travelled = std::fmod(sweep * burstSeconds * speed, path);
    int blockLeft = static_cast<int>(std::lround(travelled)) - blockWidth;
    int blockTop = height * 15 / 100;
    int blockBottom = height * 45 / 100;
    int left = std::max(0, blockLeft);
    int right = std::min(width, blockLeft + blockWidth);
    for (int y = blockTop; y < blockBottom && left < right; ++y)
        std::memset(target.scanLine(y) + 3 * left, 255, static_cast<size_t>(3 * (right - left)));
}

}
