#pragma once

#include "base/bitmap.h"
#include "base/yuv_planes.h"

#include <cstdint>
#include <memory>

struct SwsContext;

namespace vistrel {

// A frame that came as 4:2:0 planes, drawn as a bottom-up BGR24 bitmap
// only when something asks for it, and then once: most frames of a camera
// that records its planes are never looked at in BGR.
//
// Owned by one camera's capture thread.
class PlanesPicture {
public:
    PlanesPicture();
    ~PlanesPicture();
    PlanesPicture(const PlanesPicture&) = delete;
    PlanesPicture& operator=(const PlanesPicture&) = delete;

    // The frame in hand from now on; the planes must stay valid until the
    // next call or clear().
    void setPlanes(const YuvPlanes& planes);
    // No frame in planes: the bitmap is the frame as it is.
    void clear()
    {
        m_planes = {};
        m_drawn = true;
    }
    bool hasPlanes() const { return !m_planes.isEmpty(); }
    const YuvPlanes& planes() const { return m_planes; }

    // Draws the frame in hand into target, sized to the planes, unless it
    // was drawn there already. False when no scaler could be made.
    bool drawInto(Bitmap& target);
    // Frames drawn since this was made.
    uint64_t drawCount() const { return m_draws; }

private:
    struct ScalerFreer {
        void operator()(SwsContext* scaler) const;
    };

    YuvPlanes m_planes;
    bool m_drawn { true };
    uint64_t m_draws { 0 };
    std::unique_ptr<SwsContext, ScalerFreer> m_scaler;
};

// Draws planes into a bottom-up BGR24 bitmap of the planes' size; the
// scaler is made or kept in scaler. False when none could be made.
bool PlanesToBottomUpBgr(SwsContext*& scaler, const YuvPlanes& planes, Bitmap& target);

}
