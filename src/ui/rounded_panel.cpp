/*
 * Draws a filled, outlined panel behind a label's text and cuts the widget to a rounded shape.
 * Each resize rebuilds the region, while each paint draws the panel first and lets QLabel add the
 * text on top.
 */
#include "ui/rounded_panel.h"

#include <QPainter>
#include <QPainterPath>

namespace vistrel {

QRegion RoundedRegion(QSize size, int radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, size.width(), size.height()), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

RoundedPanel::RoundedPanel(int radius, QColor background, QWidget* parent)
    : QLabel(parent)
    , m_radius(radius)
    , m_background(background)
{
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
}

void RoundedPanel::resizeEvent(QResizeEvent* event)
{
    setMask(RoundedRegion(size(), m_radius));
    QLabel::resizeEvent(event);
}

void RoundedPanel::paintEvent(QPaintEvent* event)
{
    {
        // The inner scope ends this painter before QLabel opens its own; Qt allows one active
        // painter on a widget at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_background.darker(170), 1.5));
        painter.setBrush(m_background);
        const qreal r = std::min<qreal>(m_radius, std::min(width(), height()) / 2.0);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), r, r);
    }
    QLabel::paintEvent(event);
}

}
