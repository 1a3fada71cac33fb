/*
 * Lets a user mark grid cells by mouse over a camera picture and keeps the result as the mask
 * text. A left press takes the stroke's state from the cell it hits; the press and each later move
 * then go through paintCell, which rewrites the text, repaints that cell and calls maskChanged.
 * Painting stacks picture, shading and grid lines in that order. GridCell supplies the rectangles
 * for both the shading and the repaint, so the two cover the same pixels.
 */
#include "ui/mask_editor.h"

#include "config/detection_mask.h"

#include <QMouseEvent>
#include <QPainter>

namespace vistrel {

namespace {

const QColor kMaskShade(200, 30, 30, 110);
const QColor kGridLine(255, 255, 255, 70);

QRect GridCell(const QRect& area, int row, int column)
{
    // The same integer division as the detector's cells, so the shading
    // lines up with what is ignored.
    const int left = area.left() + area.width() * column / kMaskColumns;
    const int right = area.left() + area.width() * (column + 1) / kMaskColumns;
    const int top = area.top() + area.height() * row / kMaskRows;
    const int bottom = area.top() + area.height() * (row + 1) / kMaskRows;
    // QRect takes its second corner as inclusive, hence the minus one, and a cell ends right
    // before the next begins. With a width of 320 and 25 columns, column 0 covers pixels 0 to 11
    // and column 1 covers 12 to 24: cell sizes may differ by a pixel, but no gap appears.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

}

void PaintMaskedCells(QPainter& painter, const QRect& area, const std::string& mask)
{
    if (mask.empty() || !IsDetectionMask(mask))
        return;
    for (int row = 0; row < kMaskRows; ++row)
        for (int column = 0; column < kMaskColumns; ++column)
            if (IsCellMasked(mask, row, column))
                painter.fillRect(GridCell(area, row, column), kMaskShade);
}

MaskEditor::MaskEditor(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(kMaskColumns * 8, kMaskRows * 6);
    setCursor(Qt::CrossCursor);
}

void MaskEditor::setMask(const std::string& mask)
{
    m_mask = IsDetectionMask(mask) ? NormalisedMask(mask) : std::string();
    update();
}

void MaskEditor::setPicture(const QImage& picture)
{
    m_picture = picture;
    update();
}

QRect MaskEditor::cellRect(int row, int column) const { return GridCell(rect(), row, column); }

bool MaskEditor::cellAt(QPoint point, int& row, int& column) const
{
    if (!rect().contains(point))
        return false;
    column = std::min(kMaskColumns - 1, point.x() * kMaskColumns / std::max(1, width()));
    row = std::min(kMaskRows - 1, point.y() * kMaskRows / std::max(1, height()));
    return true;
}

void MaskEditor::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_picture.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawImage(rect(), m_picture);
    PaintMaskedCells(painter, rect(), m_mask);
    painter.setPen(kGridLine);
    for (int column = 1; column < kMaskColumns; ++column) {
        const int x = width() * column / kMaskColumns;
        painter.drawLine(x, 0, x, height() - 1);
    }
    for (int row = 1; row < kMaskRows; ++row) {
        const int y = height() * row / kMaskRows;
        painter.drawLine(0, y, width() - 1, y);
    }
}

void MaskEditor::mousePressEvent(QMouseEvent* event)
{
    int row = 0;
    int column = 0;
    if (event->button() != Qt::LeftButton || !cellAt(event->position().toPoint(), row, column))
        return;
    m_dragging = true;
    // Fixed once per stroke and before the first paintCell; reading it again on each move would
    // flip cells back and forth.
    m_dragMarks = !IsCellMasked(m_mask, row, column);
    paintCell(event->position().toPoint());
}

void MaskEditor::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging)
        paintCell(event->position().toPoint());
}

void MaskEditor::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
}

void MaskEditor::paintCell(QPoint point)
{
    int row = 0;
    int column = 0;
    // Cells already in the stroke's state are passed over, so maskChanged reports real changes and
    // not every mouse move.
    if (!cellAt(point, row, column) || IsCellMasked(m_mask, row, column) == m_dragMarks)
        return;
    m_mask = NormalisedMask(WithCellMasked(m_mask, row, column, m_dragMarks));
    // The extra pixel on each side takes in the grid lines bordering the cell.
    update(cellRect(row, column).adjusted(-1, -1, 1, 1));
    if (maskChanged)
        maskChanged();
}

}
