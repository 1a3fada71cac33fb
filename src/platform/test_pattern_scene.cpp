#include "platform/test_pattern_scene.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>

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

std::atomic<int> g_scene { 0 };

// The room: values stay at most kNoiseSpan below 255 so that adding the
// noise never carries out of a byte, and the luma stays under kRoomKnee so
// the white block stands out by more than 150 (every level but the least
// sensitive sees it).
constexpr int kNoiseSpan = 16;
constexpr double kRoomKnee = 100.0;
// Extra noise beyond one frame, in pixels: each frame reads the table from
// a different offset, so consecutive frames get unrelated noise.
constexpr size_t kNoiseSlackPixels = 1 << 16;
constexpr double kLightPeriodSeconds = 40.0;

uint64_t SplitMix(uint64_t value)
{
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

double LatticeValue(int x, int y, uint64_t seed)
{
    const uint64_t h = SplitMix(seed ^ (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) ^ static_cast<uint32_t>(y));
    return static_cast<double>(h >> 11) / static_cast<double>(uint64_t { 1 } << 53);
}

// Smooth value noise in 0 … 1 with its lattice one unit apart.
double ValueNoise(double x, double y, uint64_t seed)
{
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    const int ix = static_cast<int>(fx);
    const int iy = static_cast<int>(fy);
    const double tx = (x - fx) * (x - fx) * (3.0 - 2.0 * (x - fx));
    const double ty = (y - fy) * (y - fy) * (3.0 - 2.0 * (y - fy));
    const double top = LatticeValue(ix, iy, seed) * (1 - tx) + LatticeValue(ix + 1, iy, seed) * tx;
    const double bottom = LatticeValue(ix, iy + 1, seed) * (1 - tx) + LatticeValue(ix + 1, iy + 1, seed) * tx;
    return top * (1 - ty) + bottom * ty;
}

double Fractal(double x, double y, uint64_t seed)
{
    return 0.5 * ValueNoise(x, y, seed) + 0.3 * ValueNoise(2.1 * x, 2.1 * y, seed + 1)
        + 0.2 * ValueNoise(4.3 * x, 4.3 * y, seed + 2);
}

// Reflectance of the room at (u, v), both 0 … 1 from the top-left corner,
// px the picture's width in pixels (for the finest grain).
struct Room {
    struct Box {
        double left, top, right, bottom;
        std::array<double, 3> colour;
        double grain;
    };
    uint64_t seed;
    std::array<double, 3> wall;
    std::array<double, 3> floor;
    std::vector<Box> boxes;

    explicit Room(int deviceNumber)
        : seed(SplitMix(static_cast<uint64_t>(deviceNumber) * 7919u))
    {
        uint64_t state = seed;
        auto next = [&state] {
            state = SplitMix(state);
            return static_cast<double>(state >> 11) / static_cast<double>(uint64_t { 1 } << 53);
        };
        const auto& tint = kTints[static_cast<size_t>((deviceNumber - 1 + 4) % 4)];
        for (size_t c = 0; c < 3; ++c) {
            wall[c] = 0.45 + 0.35 * tint[c] / 150.0;
            floor[c] = 0.35 + 0.3 * (c == 2 ? 1.0 : c == 1 ? 0.6 : 0.3);
        }
        for (int n = 0; n < 14; ++n) {
            Box box;
            const double width = 0.04 + 0.2 * next();
            const double height = 0.06 + 0.3 * next();
            box.left = next() * (1.0 - width);
            box.top = 0.05 + next() * (0.9 - height);
            box.right = box.left + width;
            box.bottom = box.top + height;
            for (double& c : box.colour)
                c = 0.15 + 0.8 * next();
            box.grain = 0.1 + 0.3 * next();
            boxes.push_back(box);
        }
    }

    std::array<double, 3> reflectance(double u, double v, double px) const
    {
        const double horizon = 0.62;
        std::array<double, 3> colour;
        double texture;
        if (v < horizon) {
            colour = wall;
            texture = 0.75 + 0.25 * Fractal(u * 24, v * 18, seed) + 0.3 * (ValueNoise(u * px / 2, v * px / 2, seed + 9) - 0.5);
        } else {
            // Planks narrow towards the wall; each has its own shade and a
            // grain stretched along it.
            const double depth = (v - horizon) / (1.0 - horizon);
            const int plank = static_cast<int>(std::floor(std::sqrt(depth) * 10));
            colour = floor;
            texture = (0.7 + 0.3 * LatticeValue(plank, 0, seed + 5)) * (0.7 + 0.45 * Fractal(u * 90, depth * 6, seed + 3)) * (0.85 + 0.3 * ValueNoise(u * px / 2, v * px / 1.5, seed + 13));
            if (std::fmod(std::sqrt(depth) * 10, 1.0) < 0.04)
                texture *= 0.5;
        }
        for (const Box& box : boxes) {
            if (u < box.left || u >= box.right || v < box.top || v >= box.bottom)
                continue;
            const double edge = std::min({ u - box.left, box.right - u, v - box.top, box.bottom - v }) * px;
            colour = box.colour;
            texture = edge < 2.0 ? 0.3 : (1.0 - box.grain + box.grain * Fractal(u * 60, v * 60, seed + 7)) * (0.8 + 0.4 * ValueNoise(u * px / 1.5, v * px / 1.5, seed + 11));
        }
        // Pixel-sized grain, as a sharp lens resolves on any surface.
        texture *= 0.75 + 0.5 * LatticeValue(static_cast<int>(u * px), static_cast<int>(v * px), seed + 17);
        for (double& c : colour)
            c *= texture;
        return colour;
    }
};

// Light falling on (u, v): a lamp near the top right, or with it off only
// the dim daylight from the left.
double LampLight(double u, double v)
{
    const double du = u - 0.75;
    const double dv = v - 0.05;
    return 1.3 + 0.8 * std::exp(-(du * du + dv * dv) / 0.3);
}

double Daylight(double u, double v)
{
    const double du = u - 0.05;
    const double dv = v - 0.35;
    return 0.08 + 0.15 * std::exp(-(du * du + dv * dv) / 0.05);
}

// Camera-like noise per byte, 0 … kNoiseSpan, mean half of it (σ ≈ 2.8):
// a part shared by a pixel's three channels, as in a sensor's luma, and a
// part of each channel's own.
std::shared_ptr<const std::vector<uint8_t>> SharedNoise(size_t frameBytes)
{
    static std::mutex lock;
    static std::map<size_t, std::weak_ptr<const std::vector<uint8_t>>> tables;
    std::lock_guard guard(lock);
    if (auto table = tables[frameBytes].lock())
        return table;
    auto table = std::make_shared<std::vector<uint8_t>>(frameBytes + 3 * kNoiseSlackPixels);
    uint64_t state = 0x5EED;
    for (size_t i = 0; i + 3 <= table->size(); i += 3) {
        state = SplitMix(state);
        const int shared = static_cast<int>(state % 5) + static_cast<int>((state >> 8) % 5);
        for (size_t c = 0; c < 3; ++c) {
            const uint64_t bits = state >> (16 + 8 * c);
            (*table)[i + c] = static_cast<uint8_t>(shared + static_cast<int>(bits % 5) + static_cast<int>((bits >> 4) % 5));
        }
    }
    tables[frameBytes] = table;
    return table;
}

// base + noise byte by byte, eight at a time: no byte sum passes 255, so
// no carry crosses into the next byte.
void AddNoise(const uint8_t* base, const uint8_t* noise, uint8_t* out, size_t count)
{
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, base + i, 8);
        std::memcpy(&b, noise + i, 8);
        a += b;
        std::memcpy(out + i, &a, 8);
    }
    for (; i < count; ++i)
        out[i] = static_cast<uint8_t>(base[i] + noise[i]);
}

// Devices show one of four looks (tint and room) by their number, so the
// pictures of many devices of one size are made once and shared: they are
// constant, and sixteen private copies cost sixteen frames of memory.
int LookOf(int deviceNumber) { return (deviceNumber - 1 + 4) % 4 + 1; }

struct PictureKey {
    int look;
    int width;
    int height;
    int kind; // 0 the flat background, 1 the room lit, 2 the room dark
    bool operator<(const PictureKey& other) const
    {
        return std::tie(look, width, height, kind) < std::tie(other.look, other.width, other.height, other.kind);
    }
};

// The shared picture of a key, drawn by draw the first time it is asked for
// while no device holds it.
std::shared_ptr<const Bitmap> SharedPicture(const PictureKey& key, const std::function<void(Bitmap&)>& draw)
{
    static std::mutex lock;
    static std::map<PictureKey, std::weak_ptr<const Bitmap>> pictures;
    std::lock_guard guard(lock);
    if (auto picture = pictures[key].lock())
        return picture;
    auto picture = std::make_shared<Bitmap>(key.width, key.height, Bitmap::Format::Bgr24);
    draw(*picture);
    pictures[key] = picture;
    return picture;
}

// Seven-segment digits, bit 0 = top, then clockwise, bit 6 = middle.
constexpr std::array<uint8_t, 10> kSegments { 0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F };

}

void SetTestPatternScene(int scene) { g_scene.store(scene >= 0 && scene <= 3 ? scene : 0); }

SceneKind TestPatternSceneKind() { return static_cast<SceneKind>(g_scene.load()); }

bool IsSceneLightOn(double sceneSeconds) { return std::fmod(std::max(0.0, sceneSeconds), kLightPeriodSeconds) < kLightPeriodSeconds / 2; }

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
    if (m_background && m_background->width() == width && m_background->height() == height)
        return;
    const int look = LookOf(m_deviceNumber);
    m_background = SharedPicture({ look, width, height, 0 }, [&](Bitmap& background) {
        const auto& tint = kTints[static_cast<size_t>(look - 1)];
        const double span = static_cast<double>(std::max(1, width + height - 2));
        for (int y = 0; y < height; ++y) {
            uint8_t* row = background.scanLine(y);
            for (int x = 0; x < width; ++x) {
                const double level = 0.3 + 0.7 * (static_cast<double>(x + y) / span);
                for (int channel = 0; channel < 3; ++channel)
                    row[3 * x + channel] = static_cast<uint8_t>(std::lround(tint[static_cast<size_t>(channel)] * level));
            }
        }
    });
}

void TestPatternScene::brightenRect(Bitmap& target, const Bitmap* base, int left, int top, int right, int bottom,
    int amount) const
{
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, target.width());
    bottom = std::min(bottom, target.height());
    for (int y = top; y < bottom; ++y) {
        uint8_t* row = target.scanLine(y);
        if (!base) {
            for (int i = 3 * left; i < 3 * right; ++i)
                row[i] = static_cast<uint8_t>(std::min(255, row[i] + amount));
            continue;
        }
        // Brightening is taken from the background, not added to what is
        // already drawn, so overlapping faint items never add up.
        const uint8_t* under = base->scanLine(y);
        for (int i = 3 * left; i < 3 * right; ++i)
            row[i] = static_cast<uint8_t>(std::max<int>(row[i], std::min(255, under[i] + amount)));
    }
}

void TestPatternScene::drawCounter(Bitmap& target, const Bitmap* base, int seconds) const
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
                brightenRect(target, base, rects[s].l, rects[s].t, rects[s].r, rects[s].b, kCounterBrightening);
        }
    }
}

const Bitmap& TestPatternScene::room(int width, int height, bool lit)
{
    std::shared_ptr<const Bitmap>& room = lit ? m_roomLit : m_roomDark;
    if (room && room->width() == width && room->height() == height)
        return *room;
    const int look = LookOf(m_deviceNumber);
    room = SharedPicture({ look, width, height, lit ? 1 : 2 }, [&](Bitmap& picture) {
        const Room reflectance(look);
        const double px = static_cast<double>(width);
        const double top = static_cast<double>(255 - kNoiseSpan);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = picture.scanLine(y);
            const double v = (y + 0.5) / height;
            for (int x = 0; x < width; ++x) {
                const double u = (x + 0.5) / width;
                const auto colour = reflectance.reflectance(u, v, px);
                const double light = lit ? LampLight(u, v) : Daylight(u, v);
                std::array<double, 3> value;
                for (size_t c = 0; c < 3; ++c)
                    value[c] = colour[c] * light * 255.0;
                // Blue, green, red in the bitmap; a soft knee keeps the luma
                // under the cap without flattening the darker parts.
                const double luma = 0.114 * value[0] + 0.587 * value[1] + 0.299 * value[2];
                const double scale = luma > 0.0 ? kRoomKnee * (1.0 - std::exp(-luma / kRoomKnee)) / luma : 1.0;
                for (size_t c = 0; c < 3; ++c) {
                    const double level = std::clamp(value[c] * scale - kNoiseSpan / 2.0, 0.0, top);
                    row[3 * x + static_cast<int>(c)] = static_cast<uint8_t>(std::lround(level));
                }
            }
        }
    });
    m_noise = SharedNoise(room->imageSize());
    return *room;
}

void TestPatternScene::drawBlock(Bitmap& target, double sweep, int top, int bottom, int left, int right) const
{
    const int width = right - left;
    int blockWidth = std::max(8, width / 5);
    if (right - left < target.width())
        blockWidth = std::max(8, width / 4);
    // Fast enough to cover two detector cells (25.6 pixels) between ticks
    // 200 ms apart, so a small picture sees the block pass more than once.
    double path = width + blockWidth;
    double burstSeconds = static_cast<double>(m_script.length.count()) / 1000.0;
    double speed = std::max(path / burstSeconds, kLeastBlockSpeed);
    double travelled = std::fmod(sweep * burstSeconds * speed, path);
    int blockLeft = left + static_cast<int>(std::lround(travelled)) - blockWidth;
    int from = std::max(left, blockLeft);
    int to = std::min(right, blockLeft + blockWidth);
    for (int y = top; y < bottom && from < to; ++y)
        std::memset(target.scanLine(y) + 3 * from, 255, static_cast<size_t>(3 * (to - from)));
}

void TestPatternScene::render(double sceneSeconds, Bitmap& target) { render(sceneSeconds, target, TestPatternSceneKind()); }

void TestPatternScene::render(double sceneSeconds, Bitmap& target, SceneKind kind)
{
    if (target.isEmpty() || target.format() != Bitmap::Format::Bgr24)
        return;
    switch (kind) {
    case SceneKind::Flat:
        renderFlat(sceneSeconds, target);
        return;
    case SceneKind::Camera:
    case SceneKind::CameraLight:
    case SceneKind::CameraCorner:
        renderCamera(sceneSeconds, target, kind);
        return;
    }
}

void TestPatternScene::renderCamera(double sceneSeconds, Bitmap& target, SceneKind kind)
{
    const int width = target.width();
    const int height = target.height();
    const double time = std::max(0.0, sceneSeconds);
    const Bitmap& room = this->room(width, height, kind != SceneKind::CameraLight || IsSceneLightOn(time));
    const uint64_t frameKey = SplitMix(static_cast<uint64_t>(std::llround(time * 1000.0)) ^ (static_cast<uint64_t>(m_deviceNumber) << 48));
    const size_t offset = 3 * (frameKey % kNoiseSlackPixels);
    AddNoise(room.data(), m_noise->data() + offset, target.data(), target.imageSize());

    drawCounter(target, nullptr, static_cast<int>(time) % 10000);

    if (kind == SceneKind::CameraLight)
        return;
    const double sweep = m_script.sweepAt(sceneSeconds);
    if (sweep < 0.0)
        return;
    if (kind == SceneKind::CameraCorner)
        drawBlock(target, sweep, height * 60 / 100, height * 90 / 100, width / 2, width);
    else
        drawBlock(target, sweep, height * 15 / 100, height * 45 / 100, 0, width);
}

void TestPatternScene::renderFlat(double sceneSeconds, Bitmap& target)
{
    int width = target.width();
    int height = target.height();
    prepareBackground(width, height);
    const Bitmap& background = *m_background;
    std::memcpy(target.data(), background.data(), target.imageSize());

    double time = std::max(0.0, sceneSeconds);
    int barWidth = std::max(4, width / 20);
    int barLeft = static_cast<int>(std::fmod(time * width / kBarCrossingSeconds, static_cast<double>(width)));
    brightenRect(target, &background, barLeft, 0, barLeft + barWidth, height, kBarBrightening);

    drawCounter(target, &background, static_cast<int>(time) % 10000);

    double sweep = m_script.sweepAt(sceneSeconds);
    if (sweep < 0.0)
        return;
    drawBlock(target, sweep, height * 15 / 100, height * 45 / 100, 0, width);
}

}
