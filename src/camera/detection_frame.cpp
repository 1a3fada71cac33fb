#include "camera/detection_frame.h"

namespace vistrel {

void DetectionFrame::putPicture(const Bitmap& picture)
{
    m_picture.copyFrom(picture);
    m_drawing.clear();
}

void DetectionFrame::putPlanes(const YuvPlanes& planes)
{
    m_planes.copyFrom(planes);
    m_drawing.setPlanes(m_planes.planes());
}

void DetectionFrame::clear()
{
    m_picture.setSize(0, 0);
    m_drawing.clear();
}

bool DetectionFrame::isEmpty() const { return !m_drawing.hasPlanes() && m_picture.isEmpty(); }

const Bitmap& DetectionFrame::picture()
{
    if (m_drawing.hasPlanes() && !m_drawing.drawInto(m_picture))
        m_picture.setSize(0, 0); // every reader skips an empty picture
    return m_picture;
}

}
