/*
 * Paints on the detection mask with made-up mouse events and compares the text that results. The
 * mask holds one character per cell, row by row, with '1' for a masked cell, and an empty text
 * stands for no masked cell at all. A press fixes whether the stroke marks or unmarks, the moves
 * carry that state on, and the release ends it. The last test looks at the other side, a video
 * view that shades the masked cells over its picture.
 */
#include "ui/mask_editor.h"

#include "config/detection_mask.h"
#include "ui/video_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

namespace vistrel {
namespace {

// 250 × 250: every cell is 10 pixels square.
class MaskEditorTest : public ::testing::Test {
protected:
    MaskEditorTest() { m_editor.resize(250, 250); }

    // A point takes x first, so the column comes before the row: row 1, column 2 is (25, 15).
    static QPoint centre(int row, int column) { return { column * 10 + 5, row * 10 + 5 }; }

    void send(QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
    {
        // A move is caused by no button, so the button argument is empty for it; the buttons held
        // down during the move are passed separately.
        QMouseEvent event(type, QPointF(at), QPointF(m_editor.mapToGlobal(at)),
            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&m_editor, &event);
    }

    // A stroke through the given cells, pressed on the first.
    void drag(std::initializer_list<std::pair<int, int>> cells)
    {
        auto cell = cells.begin();
        send(QEvent::MouseButtonPress, centre(cell->first, cell->second), Qt::LeftButton);
        for (++cell; cell != cells.end(); ++cell)
            send(QEvent::MouseMove, centre(cell->first, cell->second), Qt::LeftButton);
        // Released over the last cell with no button held any more. The list must not be empty,
        // since its first and last cells are read without a check.
        send(QEvent::MouseButtonRelease, centre(cells.end()[-1].first, cells.end()[-1].second), Qt::NoButton);
    }

    // Collected row by row, so the expected lists must stand in that order too, whatever way the
    // stroke went.
    std::vector<std::pair<int, int>> masked() const
    {
        std::vector<std::pair<int, int>> cells;
        for (int row = 0; row < kMaskRows; ++row)
            for (int column = 0; column < kMaskColumns; ++column)
                if (IsCellMasked(m_editor.mask(), row, column))
                    cells.emplace_back(row, column);
        return cells;
    }

    MaskEditor m_editor;
};

using Cells = std::vector<std::pair<int, int>>;

TEST_F(MaskEditorTest, AStrokeGivesEveryCellItPassesTheStateTheFirstOneTook)
{
    int changes = 0;
    m_editor.maskChanged = [&] { ++changes; };
    drag({ { 0, 0 }, { 0, 1 }, { 0, 2 }, { 1, 2 } });
    EXPECT_EQ(masked(), (Cells { { 0, 0 }, { 0, 1 }, { 0, 2 }, { 1, 2 } }));
    // One report for each cell that changed, not one per stroke.
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(m_editor.mask().size(), static_cast<size_t>(kMaskCells));
    EXPECT_EQ(m_editor.mask()[27], '1'); // row 1, column 2: row by row from the top left

    // Starting on a marked cell unmarks, and leaves unmarked cells alone.
    drag({ { 0, 1 }, { 0, 2 }, { 2, 2 } });
    // The stroke began on the marked (0, 1), so it clears that cell and (0, 2); (2, 2) was
    // unmarked and stays so.
    EXPECT_EQ(masked(), (Cells { { 0, 0 }, { 1, 2 } }));

    // The last cells cleared: the mask reads as the default again.
    drag({ { 0, 0 } });
    drag({ { 1, 2 } });
    EXPECT_EQ(m_editor.mask(), "");
}

TEST_F(MaskEditorTest, MovingWithoutAPressAndOutsideTheGridChangesNothing)
{
    send(QEvent::MouseMove, centre(3, 3), Qt::NoButton);
    // x = 260 is past the 250-pixel grid, so this press starts no stroke, and the move after it
    // paints nothing although the button is held.
    send(QEvent::MouseButtonPress, QPoint(260, 5), Qt::LeftButton);
    send(QEvent::MouseMove, centre(4, 4), Qt::LeftButton);
    EXPECT_EQ(m_editor.mask(), "");
}

TEST_F(MaskEditorTest, AMaskThatIsNotValidShowsAsNoneMasked)
{
    // One character short of the 625 cells; the whole text is dropped rather than filled up.
    m_editor.setMask(std::string(624, '1'));
    EXPECT_EQ(m_editor.mask(), "");
    const std::string lastRow = std::string(600, '0') + std::string(25, '1');
    m_editor.setMask(lastRow);
    EXPECT_EQ(m_editor.mask(), lastRow);
}

// The desktop's video window over a grey picture: masked cells are shaded,
// the others show the picture as it is.
TEST(VideoViewMaskTest, MaskedCellsAreShadedOverThePicture)
{
    QImage picture(100, 100, QImage::Format_RGB32);
    picture.fill(QColor(90, 90, 90));
    VideoView view(&picture, 1);
    view.resize(250, 250);
    // The last cell covers pixels 240 to 249 in both directions, so (245, 245) falls inside it,
    // and (5, 5) lies in the unmasked first cell.
    std::string mask = WithCellMasked("", 24, 24, true);
    view.detectionMask = [&] { return mask; };
    const QImage shaded = view.grab().toImage();
    // The picture is pure grey with equal channels, so more red than green can come only from the
    // shading.
    EXPECT_GT(shaded.pixelColor(245, 245).red(), shaded.pixelColor(245, 245).green());
    EXPECT_EQ(shaded.pixelColor(5, 5), QColor(90, 90, 90));
    // The view asks its callback on each painting, so clearing the text is enough for the next
    // grab to show the plain picture.
    mask.clear();
    const QImage plain = view.grab().toImage();
    EXPECT_EQ(plain.pixelColor(245, 245), QColor(90, 90, 90));
}

}
}
