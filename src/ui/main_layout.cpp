/*
 * Computes the main window's geometry in whole pixels, without widgets and without keeping
 * anything between calls. ComputeMainLayout chooses the mode from the screen, which fixes window
 * size and scale, then places the column of controls by distance from the right edge and its
 * buttons from the bottom edge. The remaining functions stand apart from it: they place the
 * information panel, split the camera area into a square grid and share a status bar's width among
 * its panels.
 */
#include "ui/main_layout.h"

#include <algorithm>

namespace vistrel {

namespace {

constexpr int kSmallScale = 1000;
constexpr int kLargeScale = 1280;

// Height of the painted title strip in each mode; the camera set starts
// just below it.
constexpr int kSmallStripHeight = 22;
constexpr int kLargeStripHeight = 28;

// Turns design units into pixels, dropping fractions. At scale 1280 in a window 1920 wide,
// fromRight(48) is 1920 − 61440 / 1000 = 1920 − 61 = 1859.
struct Scaler {
    int window;
    int scale;

    int operator()(int design) const { return scale * design / 1000; }
    // "a" of the control table: left = W − s × a / 1000.
    int fromRight(int a) const { return window - scale * a / 1000; }
};

// left and top are already window pixels; only the size and the font are scaled here. A font of 0
// stays 0.
ControlPlace Place(int left, int top, QSize designSize, const Scaler& s, int designFont = 0, bool bold = false)
{
    ControlPlace place;
    place.rect = QRect(left, top, s(designSize.width()), s(designSize.height()));
    place.fontPx = designFont > 0 ? s(designFont) : 0;
    place.bold = bold;
    return place;
}

}

LayoutMode LayoutModeFor(QSize screen)
{
    // One short side is enough: 1280 × 720 is Small because of its height, while 1024 × 768 is
    // just Large.
    const bool small = screen.width() < 1024 || screen.height() < 768;
    return small ? LayoutMode::Small : LayoutMode::Large;
}

MainLayout ComputeMainLayout(QSize screen)
{
    MainLayout layout;
    layout.mode = LayoutModeFor(screen);
    const bool small = layout.mode == LayoutMode::Small;

    layout.window = small ? QRect(0, 0, 800, 600) : QRect(QPoint(0, 0), screen);
    layout.scale = small ? kSmallScale : kLargeScale;
    const int width = layout.window.width();
    const int height = layout.window.height();

    const QPoint setOrigin = small ? QPoint(7, 30) : QPoint(6, 37);
    layout.cameraRightMargin = small ? 56 : 70;
    layout.cameraBottomMargin = 8;
    // The area is what the origin and the margins leave: in the small layout 800 − 7 − 56 = 737 by
    // 600 − 30 − 8 = 562.
    layout.cameraSet = QRect(setOrigin.x(), setOrigin.y(), width - setOrigin.x() - layout.cameraRightMargin,
        height - setOrigin.y() - layout.cameraBottomMargin);

    const Scaler s { width, layout.scale };
    layout.title = Place(s(10), s(9), QSize(300, 15), s, 13, true);

    const QSize buttonSize(40, 40);
    // In the small layout the buttons get the tops 320, 370, 420 and 470, and the configuration
    // button follows at 530.
    int top = height - s(280);
    for (size_t i = 0; i < layout.layoutButtons.size(); ++i) {
        layout.layoutButtons[i] = Place(s.fromRight(48), top, buttonSize, s, 19, true);
        top += s(50);
    }
    const int button16Top = layout.layoutButtons[3].rect.top();
    layout.configButton = Place(s.fromRight(48), button16Top + s(60), QSize(40, 51), s);
    layout.closeButton = Place(s.fromRight(34), s(8), QSize(25, 16), s);
    layout.minimiseButton = Place(s.fromRight(66), s(8), QSize(25, 16), s);
    layout.labelTime = Place(s.fromRight(52), s(114), QSize(49, 25), s, 16, true);
    layout.labelTimeS = Place(s.fromRight(52), s(129), QSize(49, 25), s, 13);
    layout.internetLabel = Place(s.fromRight(46), s(168), QSize(36, 13), s, 9);
    layout.brakLabel = Place(s.fromRight(45), s(190), QSize(33, 13), s, 9);
    layout.imageInternet = Place(s.fromRight(43), s(184), QSize(32, 32), s);

    if (small) {
        // The small skin's clock and indicator pictures sit a pixel off the
        // scaled grid; these corrections line the texts up with them.
        layout.labelTime.rect.translate(1, 0);
        layout.labelTime.bold = false;
        layout.labelTimeS.rect.translate(2, 0);
        layout.internetLabel.rect.translate(1, 0);
        layout.imageInternet.rect.translate(0, -1);
        layout.titleStrip = QRect(4, 4, 792, kSmallStripHeight);
        layout.clockBackdrop = QPoint(748, 111);
    } else {
        layout.titleStrip = QRect(6, 5, width - 10, kLargeStripHeight);
        layout.clockBackdrop = QPoint(width - 67, 143);
    }
    return layout;
}

QRect InfoPanelGeometry(QSize window, int textLength)
{
    // 20 characters in 800 × 600 give a panel 200 wide at left (800 − 200 − 60) / 2 = 270 and top
    // (600 − 50 + 10) / 2 = 280. A negative length counts as 0.
    const int panelHeight = 50;
    const int panelWidth = 10 * std::max(textLength, 0);
    const int top = (window.height() - panelHeight + 10) / 2;
    const int left = (window.width() - panelWidth - 60) / 2;
    return QRect(left, top, panelWidth, panelHeight);
}

int GridColumns(int cameraCount)
{
    if (cameraCount <= 1)
        return 1;
    if (cameraCount <= 4)
        return 2;
    if (cameraCount <= 9)
        return 3;
    return 4;
}

QRect CameraCell(QSize setSize, int cameraCount, int index)
{
    // Never 0, so the divisions hold for an empty set too. Index 5 of nine cameras in 737 × 562
    // has cells of 245 × 187, column 2 and row 1, so it starts at (490, 187). The 2 pixels left
    // over on the right and 1 at the bottom belong to no cell.
    const int n = GridColumns(cameraCount);
    const int cellWidth = setSize.width() / n;
    const int cellHeight = setSize.height() / n;
    const int column = index % n;
    const int row = index / n;
    return QRect(column * cellWidth, row * cellHeight, cellWidth, cellHeight);
}

std::array<int, 6> FitStatusPanels(int width)
{
    std::array<int, 6> widths = kStatusPanelDesign;
    int total = 0;
    for (int w : widths)
        total += w;
    if (width >= total) {
        widths[5] += width - total;
        return widths;
    }

    // For width 300 the deficit is 102: the last panel gives 40, the publication panels 31 each,
    // and 60 + 122 + 30 + 44 + 44 + 0 is 300 again.
    int deficit = total - std::max(width, 0);
    auto shrink = [&](size_t panel, int minimum) {
        const int take = std::min(deficit, std::max(widths[panel] - minimum, 0));
        widths[panel] -= take;
        deficit -= take;
    };
    shrink(5, 0);
    // The two publication panels give up their width together.
    const int shared = std::min(deficit, (widths[3] - 30) + (widths[4] - 30));
    // Rounding up here and down on the next line keeps the sum exact: 61 splits into 31 and 30.
    widths[3] -= (shared + 1) / 2;
    widths[4] -= shared / 2;
    deficit -= shared;
    // The minimums drop step by step to 0, so the widths add up to the given width even when it is
    // 0. Once the deficit is used up, the remaining calls change nothing.
    shrink(1, 40);
    shrink(0, 40);
    shrink(3, 0);
    shrink(4, 0);
    shrink(1, 0);
    shrink(2, 10);
    shrink(0, 0);
    shrink(2, 0);
    return widths;
}

}
