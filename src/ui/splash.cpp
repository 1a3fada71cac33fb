/*
 * Paints the splash picture once and takes the pixmap, fixed size, mask and position from it, so
 * all four agree.
 */
#include "ui/splash.h"

#include "ui/skin.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace vistrel {

SplashWindow::SplashWindow(LanguageId language, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    const QImage picture = PaintSplash(language);
    m_picture = QPixmap::fromImage(picture);
    setFixedSize(picture.size());
    setMask(ShapeFromKey(picture));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(placement(screen->geometry(), picture.size()));
}

QPoint SplashWindow::placement(const QRect& monitor, QSize picture)
{
    // A 400 × 300 picture on a 1920 × 1080 monitor at the origin lands at (760, 340), 50 pixels
    // above the vertical centre.
    return QPoint(monitor.left() + (monitor.width() - picture.width()) / 2,
        monitor.top() + (monitor.height() - (picture.height() + 100)) / 2);
}

void SplashWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_picture);
}

}
