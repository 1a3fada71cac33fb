/*
 * Paints a camera's six status panels from left to right, asking the callback for each visible
 * panel's text on every paint. Nothing is cached, so a change of text needs only an update of the
 * widget. Panel 2 shows its state by colour alone; the others draw their text, shortened to fit.
 */
#include "ui/camera_status_bar.h"

#include "ui/main_layout.h"
#include "ui/skin.h"

#include <QPainter>

namespace vistrel {

namespace {

const QColor kBarBackground(0x1e, 0x22, 0x27);
const QColor kPanelFace(0x2a, 0x2f, 0x36);
const QColor kButtonFace(0x3a, 0x41, 0x4a);
const QColor kText(0xd4, 0xdb, 0xe2);

}

CameraStatusBar::CameraStatusBar(std::function<std::string(int)> statusText, QWidget* parent)
    : QWidget(parent)
    , m_statusText(std::move(statusText))
{
    // Qt does not erase the background of an opaque widget, so paintEvent has to fill the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Condensed, so that " Kamera 1" and "Opublikowano" fit their design widths.
    QFont font(SkinFontFamily());
    font.setPixelSize(10);
    font.setStretch(QFont::SemiCondensed);
    setFont(font);
}

std::array<int, 6> CameraStatusBar::panelWidths() const { return FitStatusPanels(width()); }

void CameraStatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBarBackground);
    const std::array<int, 6> widths = panelWidths();
    int left = 0;
    for (int panel = 0; panel < 6; ++panel) {
        const int panelWidth = widths[static_cast<size_t>(panel)];
        if (panelWidth <= 0)
            continue;
        // A panel 40 wide at left 0 fills x 1 to 38, which leaves two pixels between neighbouring
        // cells.
        const QRect cell(left + 1, 2, panelWidth - 2, height() - 3);
        left += panelWidth;
        const std::string text = m_statusText ? m_statusText(panel) : std::string();
        if (panel == 2) {
            painter.fillRect(cell, isMotionText(text) ? QColor(SkinColour::MotionGreen) : kButtonFace);
            continue;
        }
        painter.fillRect(cell, kPanelFace);
        painter.setPen(QColor(0x12, 0x14, 0x17));
        painter.drawLine(cell.topLeft(), cell.topRight());
        if (text.empty())
            continue;
        const Qt::Alignment alignment = (panel == 3 || panel == 4) ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter);
        const QRect textRect = cell.adjusted(1, 0, -1, 0);
        // Measured with the painter's current font and the width of the drawing rectangle, so the
        // shortened text fits its panel.
        const QString elided = painter.fontMetrics().elidedText(QString::fromStdString(text), Qt::ElideRight,
            textRect.width());
        painter.setPen(kText);
        painter.drawText(textRect, alignment, elided);
    }
}

}
