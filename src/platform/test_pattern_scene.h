#pragma once

#include "base/bitmap.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace vistrel {

// When an object sweeps across the test picture: every period, starting at
// offset into it, for length. A zero period means a calm picture for ever.
struct MotionScript {
    std::chrono::milliseconds period { 20000 };
    std::chrono::milliseconds offset { 4000 };
    std::chrono::milliseconds length { 3000 };

    // Progress of the sweep at a scene time, 0 … 1; negative while calm.
    double sweepAt(double sceneSeconds) const;
    bool isBurst(double sceneSeconds) const { return sweepAt(sceneSeconds) >= 0.0; }
};

// What the test-pattern devices show, process-wide ("Test Pattern Scene").
enum class SceneKind {
    Flat = 0,         // the tinted gradient below, cheap to encode
    Camera = 1,       // textured room with sensor noise, costs what a camera costs
    CameraLight = 2,  // the room with its light switched every 20 s, nothing moving
    CameraCorner = 3, // the room with its bursts in the bottom-right quarter only
};

// Values outside 0 … 3 select the flat scene.
void SetTestPatternScene(int scene);
SceneKind TestPatternSceneKind();

// Whether the room's light is on at a scene time (on for the first 20 s).
bool IsSceneLightOn(double sceneSeconds);

// The picture of a test-pattern device in the flat scene: a dark gradient tinted per device,
// a faint bar drifting across, a faint seconds counter, and during a burst
// a white block sweeping through the upper half. Everything faint changes a
// cell's luma by at most 28, below the most sensitive motion threshold
// (36); the block changes it by more than the least sensitive one (186),
// so detection happens exactly during the bursts. The block runs through
// the top-left 320 × 240, so a detector that looked only there still saw it.
//
// The camera-like scenes keep the counter and the bursts (in the corner
// scene a smaller block crosses the bottom-right quarter instead) over a
// still, textured room whose luma stays under 100, so the block is seen from
// level 3 up. Every frame adds fresh noise of ±8 levels (σ ≈ 2.8) from a
// table: cell averages smooth it to a fraction of a level, an encoder pays
// for it as for a sensor's. With the light off the room is nearly black.
class TestPatternScene {
public:
    explicit TestPatternScene(int deviceNumber);

    void setScript(const MotionScript& script) { m_script = script; }
    const MotionScript& script() const { return m_script; }

    // Draws the scene at sceneSeconds into target, which must be a 24-bit
    // bitmap of the wanted size. kind: the process-wide scene unless given.
    void render(double sceneSeconds, Bitmap& target);
    void render(double sceneSeconds, Bitmap& target, SceneKind kind);

private:
    void renderFlat(double sceneSeconds, Bitmap& target);
    void renderCamera(double sceneSeconds, Bitmap& target, SceneKind kind);
    void prepareBackground(int width, int height);
    // The room lit or dark at a size, made when first asked for.
    const Bitmap& room(int width, int height, bool lit);
    // Brightens from base when given (so faint items never add up), else
    // from what the target holds.
    void brightenRect(Bitmap& target, const Bitmap* base, int left, int top, int right, int bottom, int amount) const;
    void drawCounter(Bitmap& target, const Bitmap* base, int seconds) const;
    void drawBlock(Bitmap& target, double sweep, int top, int bottom, int left, int right) const;

    int m_deviceNumber;
    MotionScript m_script;
    // Shared with the other devices of the same look and size.
    std::shared_ptr<const Bitmap> m_background;
    // The room lit and dark, less the noise's mean, so adding the noise
    // never overflows a byte; and the noise table shared by all devices.
    std::shared_ptr<const Bitmap> m_roomLit;
    std::shared_ptr<const Bitmap> m_roomDark;
    std::shared_ptr<const std::vector<uint8_t>> m_noise;
};

}
