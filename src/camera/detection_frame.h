#pragma once

#include "base/bitmap.h"
#include "base/yuv_planes.h"
#include "platform/planes_picture.h"

#include <cstdint>

namespace vistrel {

// The frame the detector looks at next. The capture thread puts it in: a
// BGR picture, or a frame's 4:2:0 planes as they are, which the detector
// reads without a picture and which are drawn in BGR only when a look needs
// one (the person check, an alarm's picture). The main thread's detection
// reads it. Both under lock().
class DetectionFrame {
public:
    CanvasLock& lock() const { return m_picture.canvasLock(); }

    void putPicture(const Bitmap& picture);
    void putPlanes(const YuvPlanes& planes);
    // No frame of the current source yet.
    void clear();
    bool isEmpty() const;

    // The frame's planes when it came in planes, otherwise nullptr.
    const YuvPlanes* planes() const { return m_drawing.hasPlanes() ? &m_drawing.planes() : nullptr; }
    // The frame in BGR, drawn from its planes once, at the first call; empty
    // when it could not be drawn.
    const Bitmap& picture();
    // Frames drawn in BGR since this was made.
    uint64_t drawCount() const { return m_drawing.drawCount(); }

private:
    Bitmap m_picture;
    YuvImage m_planes;
    PlanesPicture m_drawing; // of m_planes, while the frame is in planes
};

}
