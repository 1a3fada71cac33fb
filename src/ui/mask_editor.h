#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <string>

class QPainter;

namespace vistrel {

// The detector's 25 × 25 grid over the camera's current picture. Masked
// cells are shaded; a click toggles a cell, and dragging on from it gives
// every cell passed the state the first one took, so a whole area is
// marked or unmarked in one stroke.
class MaskEditor : public QWidget {
public:
    explicit MaskEditor(QWidget* parent = nullptr);

    // "DR-maska" text: "" (nothing masked) or 625 characters "0"/"1".
    std::string mask() const { return m_mask; }
    // A text that is not a valid mask shows as no cell masked.
    void setMask(const std::string& mask);
    void setPicture(const QImage& picture);
    const QImage& picture() const { return m_picture; }

    // The grid cell under a point of the widget, or false outside it.
    bool cellAt(QPoint point, int& row, int& column) const;
    QRect cellRect(int row, int column) const;

    std::function<void()> maskChanged;

    QSize sizeHint() const override { return { 320, 240 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void paintCell(QPoint point);

    std::string m_mask;
    QImage m_picture;
    bool m_dragging { false };
    bool m_dragMarks { true }; // what the stroke does to the cells it passes
};

// Shades the masked cells of a mask over a picture painted in area; the
// editor and the desktop's video window draw them alike.
void PaintMaskedCells(QPainter& painter, const QRect& area, const std::string& mask);

}
