#include "ui/video_view.h"

#include "base/added_texts.h"
#include "ui/mask_editor.h"
#include "ui/skin.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QPainter>
#include <QTime>

#include <algorithm>

namespace vistrel {

VideoView::VideoView(const QImage* picture, int cameraNumber, QWidget* parent)
    : QWidget(parent)
    , m_picture(picture)
    , m_cameraNumber(cameraNumber)
{
    // Qt no longer clears the background, so paintEvent must cover the whole widget, with either
    // the picture or the placeholder's gradient.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);

    m_czas = new QLabel(this);
    m_czas->move(10, 10);
    m_czas->setAutoFillBackground(true);
    QPalette clockPalette = m_czas->palette();
    clockPalette.setColor(QPalette::Window, Qt::black);
    clockPalette.setColor(QPalette::WindowText, Qt::red);
    m_czas->setPalette(clockPalette);
    QFont clockFont(SkinFontFamily());
    clockFont.setPointSize(10);
    m_czas->setFont(clockFont);
    m_czas->setText(QTime::currentTime().toString(" hh:mm:ss "));
    m_czas->adjustSize();
    m_czas->hide();

    m_znacznikDR = new QWidget(this);
    m_znacznikDR->setGeometry(10, 100, 12, 12);
    m_znacznikDR->setAutoFillBackground(true);
    QPalette markerPalette = m_znacznikDR->palette();
    markerPalette.setColor(QPalette::Window, QColor(SkinColour::MotionGreen));
    m_znacznikDR->setPalette(markerPalette);
    m_znacznikDR->hide();
}

void VideoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const std::string lost = lostSince ? lostSince() : std::string();
    if (!m_picture || m_picture->isNull()) {
        paintPlaceholder(painter);
        if (!lost.empty())
            paintLost(painter, lost);
        return;
    }
    if (!lost.empty()) {
        // The last picture stays for orientation, grey so nobody takes it
        // for live.
        painter.drawImage(rect(), m_picture->convertToFormat(QImage::Format_Grayscale8));
        paintLost(painter, lost);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_picture->width() < width());
    painter.drawImage(rect(), *m_picture);
    if (detectionMask)
        PaintMaskedCells(painter, rect(), detectionMask());
}

void VideoView::paintPlaceholder(QPainter& painter)
{
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, QColor(0x16, 0x19, 0x1d));
    fill.setColorAt(1, QColor(0x0c, 0x0e, 0x10));
    painter.fillRect(rect(), fill);
    // A 640 × 480 view gets the full 64 pixels. Below 36 pixels on the shorter side the result is
    // under 12, and only the gradient is drawn.
    const int side = std::min(std::min(width(), height()) / 3, 64);
    if (side < 12)
        return;
    painter.setOpacity(0.35);
    // Raised by a sixth of its side to make room for the number. At height 480 the image covers
    // 198 to 262 and the number's box starts at 266.
    painter.drawImage(QRect(width() / 2 - side / 2, height() / 2 - side / 2 - side / 6, side, side),
        PaintTrayImage(TrayImage::Grey, side));
    painter.setOpacity(0.55);
    QFont font(SkinFontFamily());
    font.setPixelSize(std::max(side / 4, 9));
    painter.setFont(font);
    painter.setPen(QColor(0x9a, 0xa4, 0xae));
    painter.drawText(QRect(0, height() / 2 + side / 2 - side / 6 + 4, width(), side / 3 + 6), Qt::AlignHCenter,
        QString::number(m_cameraNumber));
}

void VideoView::paintLost(QPainter& painter, const std::string& since)
{
    painter.fillRect(rect(), QColor(0, 0, 0, 150));
    QFont font(SkinFontFamily());
    font.setBold(true);
    font.setPixelSize(std::clamp(height() / 6, 10, 72));
    painter.setFont(font);
    painter.setPen(QColor(0xff, 0x5a, 0x4e));
    const QRect upper(0, 0, width(), height() / 2);
    painter.drawText(upper, Qt::AlignHCenter | Qt::AlignBottom, QString::fromStdString(Text(AddedText::CameraLost)));
    font.setBold(false);
    font.setPixelSize(std::clamp(height() / 12, 9, 36));
    painter.setFont(font);
    painter.setPen(QColor(0xf0, 0xf0, 0xf0));
    painter.drawText(QRect(0, height() / 2 + 4, width(), height() / 2 - 4), Qt::AlignHCenter | Qt::AlignTop,
        QString::fromStdString(since));
}

void VideoView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && clicked)
        clicked();
    QWidget::mousePressEvent(event);
}

void VideoView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base handler is left out because it calls mousePressEvent, which would run clicked
    // again.
    if (event->button() == Qt::LeftButton && doubleClicked)
        doubleClicked();
}

void VideoView::contextMenuEvent(QContextMenuEvent* event)
{
    if (menuRequested)
        menuRequested(event->globalPos());
}

void VideoView::keyPressEvent(QKeyEvent* event)
{
    // Esc leaves full screen as a double click does.
    if (event->key() == Qt::Key_Escape && isWindow() && doubleClicked) {
        doubleClicked();
        return;
    }
    // Escape in a view embedded in another widget also ends up here.
    QWidget::keyPressEvent(event);
}

}
