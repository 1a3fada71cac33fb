#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <string>

class QLabel;

namespace vistrel {

// The live video window of a camera: paints the newest frame stretched to
// its whole area (no aspect ratio, as the capture window did). It carries
// the clock overlay and the motion marker, both hidden, and shades the cells
// the camera's detection ignores.
class VideoView : public QWidget {
public:
    explicit VideoView(const QImage* picture, int cameraNumber, QWidget* parent = nullptr);

    std::function<void()> clicked;
    std::function<void()> doubleClicked;
    std::function<void(QPoint)> menuRequested; // global position
    // The camera's "DR-maska" while it detects, "" otherwise; asked at paint.
    std::function<std::string()> detectionMask;
    // "" while the source works, else since when it is lost; asked at paint.
    std::function<std::string()> lostSince;

    QLabel* clockOverlay() const { return m_czas; }
    QWidget* motionMarker() const { return m_znacznikDR; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void paintPlaceholder(QPainter& painter);
    void paintLost(QPainter& painter, const std::string& since);

    const QImage* m_picture;
    int m_cameraNumber;
    QLabel* m_czas { nullptr };
    QWidget* m_znacznikDR { nullptr };
};

}
