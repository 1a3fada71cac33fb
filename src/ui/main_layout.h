#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <array>

namespace vistrel {

// Chosen once at start-up from the primary monitor: the small layout keeps
// an 800 × 600 window on screens below 1024 × 768.
enum class LayoutMode { Small, Large };

// One control of the right-hand column: where it sits and how big its font is.
struct ControlPlace {
    QRect rect;
    int fontPx { 0 };
    bool bold { false };
};

// Every position of the main window, computed without any widget so that
// the geometry can be checked on its own.
struct MainLayout {
    LayoutMode mode { LayoutMode::Small };
    QRect window;
    int scale { 1000 }; // per mille
    QRect cameraSet;
    int cameraRightMargin { 0 };
    int cameraBottomMargin { 0 };

    ControlPlace title; // LabelTytul; its width follows the text
    std::array<ControlPlace, 4> layoutButtons; // "1", "4", "9", "16"
    ControlPlace configButton;
    ControlPlace closeButton;
    ControlPlace minimiseButton;
    ControlPlace labelTime;
    ControlPlace labelTimeS;
    ControlPlace internetLabel;
    ControlPlace brakLabel;
    ControlPlace imageInternet;

    // Skin placement: the title strip's rectangle and the clock backdrop's
    // top-left corner.
    QRect titleStrip;
    QPoint clockBackdrop;
};

LayoutMode LayoutModeFor(QSize screen);
MainLayout ComputeMainLayout(QSize screen);

// The information panel for a text of textLength characters in a window of
// the given size (height 50, ten pixels per character).
QRect InfoPanelGeometry(QSize window, int textLength);

// Grid rule of the camera set: n = 1, 2, 3 or 4 columns and rows for 1,
// 2–4, 5–9 and 10–16 cameras.
int GridColumns(int cameraCount);
// Cell of camera index (0-based) in a set whose client area is setSize.
QRect CameraCell(QSize setSize, int cameraCount, int index);

// Widths of the six status-bar panels of a camera panel of the given width.
// At the design width (402) or more the design widths are kept and the last
// panel takes the rest; narrower bars give up the always-empty panel first,
// then the publication panels, then the state text, so the camera number
// and the motion panel stay readable longest.
std::array<int, 6> FitStatusPanels(int width);
inline constexpr std::array<int, 6> kStatusPanelDesign { 60, 122, 30, 75, 75, 40 };

}
