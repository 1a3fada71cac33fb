#pragma once

#include "base/language.h"
#include "ui/main_layout.h"

#include <QColor>
#include <QImage>
#include <QRegion>
#include <QSize>

namespace vistrel {

// The station's artwork, painted at run time so that nothing binary has to
// be shipped. Design bitmaps are painted at their design size and brought to
// the window's size by the stretching rule below.

// Stretches (or shrinks) an image by repeating its middle column, and, when
// repeatRow is given, that row; every other pixel keeps its order.
QImage StretchSkin(const QImage& design, QSize target, int repeatRow = -1);

// Replaces the strip's pixels of colour $808080 by a left-to-right grey ramp:
// column c of a strip w wide gets $323232 + (c × 80 div w) × $010101.
void ApplyTitleRamp(QImage& strip);

// Design bitmaps of the main window.
QImage PaintMainBackground(LayoutMode mode); // 800 × 600 or 1024 × 768
QImage PaintTitleStrip(QSize size);          // with $808080 where the ramp goes
QImage PaintClockBackdrop(LayoutMode mode);

// The whole skin of a main window: background stretched to the window, the
// title strip with its ramp and the clock backdrop in place.
QImage PaintMainSkin(const MainLayout& layout);

// Button pictures.
enum class ButtonPicture { None, Configuration, Close, Minimise };
QImage PaintButtonPicture(ButtonPicture picture, QSize size, QColor ink);

// The three tray images: grey at rest, red (never shown), green while motion.
enum class TrayImage { Grey, Red, Green };
QImage PaintTrayImage(TrayImage image, int size = 64);

// The Internet indicator shown while on line.
QImage PaintInternetImage(int size);

// Splash bitmap of a language.
QImage PaintSplash(LanguageId language);

// Background of the login and password windows; fuchsia pixels are
// transparent and shape the window.
QImage PaintLoginBackground(QSize size);
inline constexpr QRgb kTransparentKey = 0xFFFF00FF;
// The window shape of a picture: every pixel that is not the key colour.
QRegion ShapeFromKey(const QImage& picture, QRgb key = kTransparentKey);

// Shared colours of the face.
namespace SkinColour {
inline constexpr QRgb LayoutButton = 0xFFC0F0C0;
inline constexpr QRgb GreyButton = 0xFFB8BDC4;
inline constexpr QRgb InfoBackground = 0xFFFFFFE1;
inline constexpr QRgb CameraSet = 0xFF808080;
inline constexpr QRgb MotionGreen = 0xFF2EC44A;
inline constexpr QRgb Accent = 0xFF38B2AC;
}

// The font family every window uses.
const char* SkinFontFamily();

}
