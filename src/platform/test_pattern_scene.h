#pragma once

#include "base/bitmap.h"

#include <chrono>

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

// The picture of a test-pattern device: a dark gradient tinted per device,
// a faint bar drifting across, a faint seconds counter, and during a burst
// a white block sweeping through the upper half. Everything faint changes a
// cell's luma by at most 28, below the most sensitive motion threshold
// (36); the block changes it by more than the least sensitive one (186),
// so detection happens exactly during the bursts. The block runs through
// the top-left 320 × 240, the part the detector looks at.
class TestPatternScene {
public:
    explicit TestPatternScene(int deviceNumber);

    void setScript(const MotionScript& script) { m_script = script; }
    const MotionScript& script() const { return m_script; }

    // Draws the scene at sceneSeconds into target, which must be a 24-bit
    // bitmap of the wanted size.
    void render(double sceneSeconds, Bitmap& target);

private:
    void prepareBackground(int width, int height);
    void brightenRect(Bitmap& target, int left, int top, int right, int bottom, int amount) const;
    void drawCounter(Bitmap& target, int seconds) const;

    int m_deviceNumber;
    MotionScript m_script;
    Bitmap m_background;
};

}
