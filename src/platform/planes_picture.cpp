#include "platform/planes_picture.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace vistrel {

void PlanesPicture::ScalerFreer::operator()(SwsContext* scaler) const { sws_freeContext(scaler); }

PlanesPicture::PlanesPicture() = default;
PlanesPicture::~PlanesPicture() = default;

void PlanesPicture::setPlanes(const YuvPlanes& planes)
{
    m_planes = planes;
    m_drawn = false;
}

bool PlanesPicture::drawInto(Bitmap& target)
{
    if (m_drawn)
        return true;
    SwsContext* scaler = m_scaler.release();
    const bool drawn = PlanesToBottomUpBgr(scaler, m_planes, target);
    m_scaler.reset(scaler);
    if (!drawn)
        return false;
    m_drawn = true;
    ++m_draws;
    return true;
}

bool PlanesToBottomUpBgr(SwsContext*& scaler, const YuvPlanes& planes, Bitmap& target)
{
    if (planes.isEmpty())
        return false;
    scaler = sws_getCachedContext(scaler, planes.width, planes.height, AV_PIX_FMT_YUV420P, planes.width, planes.height,
        AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler)
        return false;
    // Setting the range rebuilds the scaler's tables: only when it changes.
    int* inverse = nullptr;
    int* table = nullptr;
    int sourceRange = 0;
    int targetRange = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    sws_getColorspaceDetails(scaler, &inverse, &sourceRange, &table, &targetRange, &brightness, &contrast, &saturation);
    if (sourceRange != (planes.fullRange ? 1 : 0)) {
        const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
        sws_setColorspaceDetails(scaler, coefficients, planes.fullRange ? 1 : 0, coefficients, 0, 0, 1 << 16, 1 << 16);
    }
    if (target.width() != planes.width || target.height() != planes.height || target.format() != Bitmap::Format::Bgr24)
        target.setSize(planes.width, planes.height);
    const auto stride = static_cast<int>(target.stride());
    // A negative stride from the last row writes the picture bottom-up.
    uint8_t* rows[4]
        = { target.data() + static_cast<size_t>(planes.height - 1) * target.stride(), nullptr, nullptr, nullptr };
    int strides[4] = { -stride, 0, 0, 0 };
    sws_scale(scaler, planes.data, planes.stride, 0, planes.height, rows, strides);
    return true;
}

}
