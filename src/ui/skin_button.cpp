/*
 * Draws a push button wholly in code. The enter and leave handlers flip a hover flag and ask for a
 * repaint, and paintEvent works out shade, outline and ink from that flag, the enabled and down
 * states and the base colour.
 */
#include "ui/skin_button.h"

#include <QLinearGradient>
#include <QPainter>

namespace vistrel {

SkinButton::SkinButton(QColor face, QWidget* parent)
    : QAbstractButton(parent)
    , m_face(face)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void SkinButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SkinButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SkinButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // The states have a rank: disabled beats pressed, and pressed beats hovered, so a button held
    // down under the mouse darkens instead of lightening.
    QColor face = m_face;
    if (!isEnabled()) {
        // A disabled button keeps its shape but loses its colour, so the
        // locked station reads as locked at a glance.
        const int grey = qGray(face.rgb());
        face = QColor(grey, grey, grey).darker(150);
    } else if (isDown()) {
        face = face.darker(125);
    } else if (m_hovered) {
        face = face.lighter(108);
    }

    // The half-pixel inset centres the one-pixel pen on whole pixels. A 40 × 40 button gives a 39
    // × 39 outline with a corner radius of 7.02.
    const QRectF rect = QRectF(this->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = std::min(rect.width(), rect.height()) * 0.18;
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0, face.lighter(118));
    fill.setColorAt(0.5, face);
    fill.setColorAt(1, face.darker(122));
    painter.setPen(QPen(QColor(0x0b, 0x0d, 0x10), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
    painter.setPen(QPen(QColor(255, 255, 255, isEnabled() ? 90 : 30), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius - 1, radius - 1);

    const QColor ink = isEnabled() ? QColor(0x12, 0x16, 0x1a) : QColor(0x55, 0x58, 0x5c);
    // Only the picture or caption moves down a pixel on a press; the face stays put.
    const QPoint offset = isDown() ? QPoint(0, 1) : QPoint(0, 0);
    if (m_picture != ButtonPicture::None) {
        painter.drawImage(offset, PaintButtonPicture(m_picture, size(), ink));
        return;
    }
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(this->rect().adjusted(2, 0, -2, 0).translated(offset), Qt::AlignCenter | Qt::TextWordWrap, text());
}

}
