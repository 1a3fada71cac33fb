/*
 * Paints the program's artwork in code, from window backgrounds and button symbols to the tray
 * lens, the splash and the login picture. The main skin is assembled in a fixed order: a
 * background at design size, stretched to the window by repeating one row and one column, then a
 * title strip that is stretched before its grey becomes a ramp, then the clock backdrop. The
 * splash and login pictures fill their surroundings with a key colour, and ShapeFromKey turns such
 * a picture into a region. The functions keep no state between calls.
 */
#include "ui/skin.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

namespace vistrel {

namespace {

// Palette of the skin: graphite panels with a teal accent.
const QColor kPanelTop(0x2a, 0x30, 0x38);
const QColor kPanelBottom(0x17, 0x1a, 0x1f);
const QColor kRail(0x30, 0x37, 0x40);
const QColor kRailEdge(0x46, 0x4f, 0x5b);
const QColor kShadow(0x0b, 0x0d, 0x10);
const QColor kHighlight(0x5a, 0x64, 0x71);

// Maps a target column or row to its source: the part before middle is copied from the start, the
// part after it from the end, and the gap repeats middle. Stretching 1024 columns to 1280 gives
// middle 512 and extra 256: target 511 reads 511, targets 512 to 768 read 512, and 1279 reads
// 1023. When shrinking, extra is negative and columns after the middle are skipped: for 900
// columns, target 512 reads 636.
int SourceIndex(int target, int middle, int extra, int sourceLength)
{
    if (target < middle)
        return std::min(target, sourceLength - 1);
    const int shifted = target - extra;
    if (shifted >= middle)
        return std::clamp(shifted, 0, sourceLength - 1);
    return middle;
}

void SunkenFrame(QPainter& painter, const QRect& rect)
{
    painter.setPen(kShadow);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(kHighlight);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
}

void Rail(QPainter& painter, const QRectF& rect, qreal radius)
{
    QLinearGradient fill(rect.topLeft(), rect.topRight());
    fill.setColorAt(0, kRail.lighter(108));
    fill.setColorAt(1, kRail.darker(112));
    painter.setPen(QPen(kRailEdge, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, radius, radius);
}

void Well(QPainter& painter, const QRectF& rect, qreal radius)
{
    painter.setPen(QPen(kShadow, 1));
    painter.setBrush(QColor(0x1c, 0x20, 0x26));
    painter.drawRoundedRect(rect, radius, radius);
    painter.setPen(QPen(QColor(255, 255, 255, 22), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(rect.bottomLeft() + QPointF(radius, 0), rect.bottomRight() - QPointF(radius, 0));
}

// Geometry of the painted decorations in design coordinates.
struct BackgroundDesign {
    QSize size;
    QRect cameraFrame;
    QRectF rail;
    QRectF indicatorWell;
    QRectF buttonWell;
};

// Rounded shapes sit on half pixels because a 1-pixel antialiased pen centred at 747.5 fills
// column 747 exactly, while at 747 it would blur over two columns. Any mode but Small gets the
// large design.
BackgroundDesign DesignFor(LayoutMode mode)
{
    if (mode == LayoutMode::Small) {
        return { QSize(800, 600), QRect(5, 28, 741, 567), QRectF(747.5, 28.5, 49, 566), QRectF(750.5, 162.5, 44, 58),
            QRectF(749.5, 313.5, 46, 276) };
    }
    return { QSize(1024, 768), QRect(4, 35, 953, 728), QRectF(958.5, 35.5, 62, 727), QRectF(962.5, 206.5, 54, 78),
        QRectF(960.5, 401.5, 58, 350) };
}

QFont SkinFont(int pixelSize, bool bold)
{
    QFont font(SkinFontFamily());
    font.setPixelSize(std::max(pixelSize, 1));
    font.setBold(bold);
    return font;
}

}

const char* SkinFontFamily() { return "DejaVu Sans"; }

// Collects each row's runs of non-key pixels as rectangles one pixel high. In a row of key, key,
// ink, ink, key the first inner loop stops at 2, the second at 4, and the run becomes x 2, width
// 2. A null picture, or one made up of the key alone, gives an empty region.
QRegion ShapeFromKey(const QImage& picture, QRgb key)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    QRegion shape;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int x = 0;
        while (x < image.width()) {
            // Alpha is forced to opaque on both sides, so only the colour decides.
            while (x < image.width() && (line[x] | 0xFF000000u) == (key | 0xFF000000u))
                ++x;
            const int start = x;
            while (x < image.width() && (line[x] | 0xFF000000u) != (key | 0xFF000000u))
                ++x;
            if (x > start)
                shape += QRect(start, y, x - start, 1);
        }
    }
    return shape;
}

// A non-negative repeatRow stretches or shrinks the height around that row; a negative one copies
// rows from the top and repeats the last row if the target is taller. A null source or an empty
// target gives a null image.
QImage StretchSkin(const QImage& design, QSize target, int repeatRow)
{
    if (design.isNull() || target.isEmpty())
        return {};
    const QImage source = design.convertToFormat(QImage::Format_ARGB32);
    QImage result(target, QImage::Format_ARGB32);
    const int middleColumn = source.width() / 2;
    const int extraColumns = target.width() - source.width();
    const int middleRow = repeatRow >= 0 ? std::min(repeatRow, source.height() - 1) : source.height() / 2;
    const int extraRows = repeatRow >= 0 ? target.height() - source.height() : 0;

    for (int y = 0; y < target.height(); ++y) {
        const int sourceY = repeatRow >= 0 ? SourceIndex(y, middleRow, extraRows, source.height())
                                           : std::min(y, source.height() - 1);
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(sourceY));
        auto* out = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < target.width(); ++x)
            out[x] = in[SourceIndex(x, middleColumn, extraColumns, source.width())];
    }
    return result;
}

void ApplyTitleRamp(QImage& strip)
{
    if (strip.isNull())
        return;
    if (strip.format() != QImage::Format_ARGB32 && strip.format() != QImage::Format_RGB32)
        strip = strip.convertToFormat(QImage::Format_ARGB32);
    const int width = strip.width();
    for (int y = 0; y < strip.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
        for (int c = 0; c < width; ++c) {
            if ((line[c] & 0x00FFFFFF) != 0x808080)
                continue;
            // Multiplying by 0x010101 puts the same step in all three channels. On a strip 1014
            // wide, column 0 stays at 50, column 507 gets 50 + 40 = 90 and the last column 50 + 79
            // = 129, so no channel carries into the next.
            const uint32_t grey = 0x323232 + static_cast<uint32_t>(c * 80 / width) * 0x010101;
            line[c] = (line[c] & 0xFF000000) | grey;
        }
    }
}

QImage PaintMainBackground(LayoutMode mode)
{
    const BackgroundDesign design = DesignFor(mode);
    QImage image(design.size, QImage::Format_ARGB32);
    QPainter painter(&image);

    QLinearGradient base(0, 0, 0, design.size.height());
    base.setColorAt(0, kPanelTop);
    base.setColorAt(1, kPanelBottom);
    painter.fillRect(image.rect(), base);

    // Outer bevel of the window.
    painter.setPen(kHighlight);
    painter.drawLine(0, 0, design.size.width() - 1, 0);
    painter.drawLine(0, 0, 0, design.size.height() - 1);
    painter.setPen(kShadow);
    painter.drawLine(0, design.size.height() - 1, design.size.width() - 1, design.size.height() - 1);
    painter.drawLine(design.size.width() - 1, 0, design.size.width() - 1, design.size.height() - 1);

    SunkenFrame(painter, design.cameraFrame);
    // Turned on only after the bevel and the camera frame, whose straight lines at whole
    // coordinates would otherwise blur.
    painter.setRenderHint(QPainter::Antialiasing);
    Rail(painter, design.rail, 6);
    Well(painter, design.indicatorWell, 5);
    Well(painter, design.buttonWell, 7);
    return image;
}

QImage PaintTitleStrip(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    // The fill is the exact grey that ApplyTitleRamp looks for, and antialiasing stays off so that
    // no line blends with it into shades in between.
    image.fill(QColor(0x80, 0x80, 0x80));
    QPainter painter(&image);
    // Bevel lines stay as painted; everything of colour $808080 becomes the ramp.
    painter.setPen(QColor(0xa8, 0xae, 0xb6));
    painter.drawLine(0, 0, size.width() - 1, 0);
    painter.setPen(QColor(0x5e, 0x66, 0x70));
    painter.drawLine(0, 1, size.width() - 1, 1);
    painter.setPen(kShadow);
    painter.drawLine(0, size.height() - 1, size.width() - 1, size.height() - 1);
    painter.setPen(QColor(0x24, 0x28, 0x2e));
    painter.drawLine(0, 0, 0, size.height() - 1);
    painter.drawLine(size.width() - 1, 0, size.width() - 1, size.height() - 1);
    // The accent line under the title.
    painter.fillRect(QRect(1, size.height() - 3, std::min(size.width() / 3, 260), 2), QColor(SkinColour::Accent));
    return image;
}

QImage PaintClockBackdrop(LayoutMode mode)
{
    const QSize size = mode == LayoutMode::Small ? QSize(50, 46) : QSize(64, 58);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect(0.5, 0.5, size.width() - 1, size.height() - 1);
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0, QColor(0x0a, 0x12, 0x16));
    fill.setColorAt(1, QColor(0x12, 0x1d, 0x22));
    painter.setPen(QPen(QColor(0x55, 0x62, 0x70), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, 6, 6);
    painter.setPen(QPen(QColor(SkinColour::Accent).darker(200), 1));
    painter.drawLine(QPointF(rect.left() + 6, rect.center().y() + 1), QPointF(rect.right() - 6, rect.center().y() + 1));
    return image;
}

QImage PaintMainSkin(const MainLayout& layout)
{
    const QSize windowSize = layout.window.size();
    // Row 301 lies between the two wells in both designs (284.5 and 401.5 in the large one, 220.5
    // and 313.5 in the small one), so repeating it lengthens the rail and the camera frame without
    // deforming the wells. The middle column crosses the camera frame, so extra width goes there
    // and the rail keeps its own.
    QImage skin = layout.mode == LayoutMode::Small
        ? PaintMainBackground(LayoutMode::Small)
        : StretchSkin(PaintMainBackground(LayoutMode::Large), windowSize, 301);
    if (skin.size() != windowSize)
        skin = StretchSkin(skin, windowSize, 301);

    // In the 1014-wide strip the accent line ends at column 260, well before the repeated column
    // 507, so widening the strip does not lengthen it.
    QImage strip = PaintTitleStrip(layout.mode == LayoutMode::Small ? layout.titleStrip.size() : QSize(1014, 28));
    if (strip.size() != layout.titleStrip.size())
        strip = StretchSkin(strip, layout.titleStrip.size());
    // Must follow the stretch: a ramp applied earlier would show one flat shade over all the
    // repeated columns.
    ApplyTitleRamp(strip);

    QPainter painter(&skin);
    painter.drawImage(layout.titleStrip.topLeft(), strip);
    painter.drawImage(layout.clockBackdrop, PaintClockBackdrop(layout.mode));
    return skin;
}

QImage PaintButtonPicture(ButtonPicture picture, QSize size, QColor ink)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();
    switch (picture) {
    case ButtonPicture::None:
        break;
    case ButtonPicture::Close: {
        const qreal d = std::min(w, h) * 0.26;
        // The pen is one ninth of the height but at least 1.6 wide: a height of 27 gives 3, a
        // height of 12 gives 1.6.
        painter.setPen(QPen(ink, std::max(1.6, h / 9), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(w / 2 - d, h / 2 - d), QPointF(w / 2 + d, h / 2 + d));
        painter.drawLine(QPointF(w / 2 + d, h / 2 - d), QPointF(w / 2 - d, h / 2 + d));
        break;
    }
    case ButtonPicture::Minimise: {
        const qreal d = std::min(w, h) * 0.28;
        painter.setPen(QPen(ink, std::max(1.6, h / 9), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(w / 2 - d, h * 0.68), QPointF(w / 2 + d, h * 0.68));
        break;
    }
    case ButtonPicture::Configuration: {
        // A gear above three slider lines: settings and information.
        const QPointF centre(w / 2, h * 0.36);
        const qreal outer = std::min(w, h) * 0.30;
        const qreal inner = outer * 0.72;
        QPainterPath gear;
        const int teeth = 8;
        // Sixteen points, 22.5 degrees apart, alternate between the outer and inner radius and
        // form eight pointed teeth. On a 40 by 40 picture outer is 12 and inner 8.64.
        for (int i = 0; i < teeth * 2; ++i) {
            const qreal angle = i * 3.14159265358979 / teeth;
            const qreal r = (i % 2 == 0) ? outer : inner;
            const QPointF p(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
            if (i == 0)
                gear.moveTo(p);
            else
                gear.lineTo(p);
        }
        gear.closeSubpath();
        QPainterPath hole;
        hole.addEllipse(centre, outer * 0.34, outer * 0.34);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawPath(gear.subtracted(hole));
        painter.setPen(QPen(ink, std::max(1.5, h / 28), Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 3; ++i) {
            // The lines fall at 0.70, 0.785 and 0.87 of the height, clear of the gear, which
            // reaches down to 0.36 + 0.30 = 0.66 at most.
            const qreal y = h * (0.70 + i * 0.085);
            painter.drawLine(QPointF(w * 0.28, y), QPointF(w * 0.72, y));
        }
        break;
    }
    }
    return image;
}

// The measures are fractions of size, so one drawing serves small icons and the 132-pixel splash
// emblem alike. Later shapes cover earlier ones: the ring in the state's colour, then the dark
// glass, then the highlight.
QImage PaintTrayImage(TrayImage image, int size)
{
    QColor body;
    switch (image) {
    case TrayImage::Grey:
        body = QColor(0x8a, 0x91, 0x9a);
        break;
    case TrayImage::Red:
        body = QColor(0xd9, 0x3b, 0x3b);
        break;
    case TrayImage::Green:
        body = QColor(SkinColour::MotionGreen);
        break;
    }
    QImage result(size, size, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // A camera lens: outer ring, glass and a highlight.
    QRadialGradient ring(QPointF(s * 0.42, s * 0.38), s * 0.55);
    ring.setColorAt(0, body.lighter(135));
    ring.setColorAt(1, body.darker(140));
    painter.setPen(QPen(QColor(0x14, 0x16, 0x1a), s / 20));
    painter.setBrush(ring);
    painter.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
    QRadialGradient glass(QPointF(s * 0.45, s * 0.42), s * 0.30);
    glass.setColorAt(0, QColor(0x3a, 0x4a, 0x5a));
    glass.setColorAt(1, QColor(0x05, 0x08, 0x0c));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glass);
    painter.drawEllipse(QRectF(s * 0.25, s * 0.25, s * 0.5, s * 0.5));
    painter.setBrush(QColor(255, 255, 255, 170));
    painter.drawEllipse(QRectF(s * 0.36, s * 0.33, s * 0.12, s * 0.10));
    return result;
}

QImage PaintInternetImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const QRectF globe(s * 0.12, s * 0.12, s * 0.76, s * 0.76);
    // The gradient's centre is moved up and left of the globe's own, so the ball looks lit from
    // there.
    QRadialGradient fill(globe.center() - QPointF(s * 0.1, s * 0.1), s * 0.5);
    fill.setColorAt(0, QColor(0x6f, 0xe0, 0xd6));
    fill.setColorAt(1, QColor(0x1c, 0x7f, 0x78));
    painter.setPen(QPen(QColor(0x0d, 0x3b, 0x38), s / 22));
    painter.setBrush(fill);
    painter.drawEllipse(globe);
    painter.setPen(QPen(QColor(255, 255, 255, 200), s / 26));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(globe.center().x() - s * 0.16, globe.top(), s * 0.32, globe.height()));
    painter.drawLine(QPointF(globe.left(), globe.center().y()), QPointF(globe.right(), globe.center().y()));
    painter.drawLine(QPointF(globe.center().x(), globe.top()), QPointF(globe.center().x(), globe.bottom()));
    return image;
}

QImage PaintSplash(LanguageId language)
{
    const QSize size(520, 300);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // The corners outside the card keep the key colour, for a shape region to cut away.
    image.fill(QColor::fromRgba(kTransparentKey));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QRectF card(0.5, 0.5, size.width() - 1, size.height() - 1);
    QLinearGradient fill(card.topLeft(), card.bottomRight());
    fill.setColorAt(0, QColor(0x23, 0x2a, 0x33));
    fill.setColorAt(1, QColor(0x10, 0x13, 0x17));
    painter.setPen(QPen(kRailEdge, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(card, 18, 18);

    // The lens emblem on the left.
    const QImage lens = PaintTrayImage(TrayImage::Green, 132);
    // Lens and circle share the centre (110, 150): 44 + 66 and 84 + 66 for the lens, 34 + 76 and
    // 74 + 76 for the circle.
    painter.drawImage(QPointF(44, 84), lens);
    painter.setPen(QPen(QColor(SkinColour::Accent), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(34, 74, 152, 152));

    painter.setPen(Qt::white);
    painter.setFont(SkinFont(54, true));
    painter.drawText(QRectF(206, 78, 300, 70), Qt::AlignLeft | Qt::AlignVCenter, "Vistrel");

    const char* tagline = "Video surveillance station";
    const char* versionWord = "version";
    switch (language) {
    case LanguageId::Polish:
        tagline = "Stacja monitoringu wizyjnego";
        versionWord = "wersja";
        break;
    case LanguageId::English:
        break;
    case LanguageId::Norwegian:
        tagline = "Videoovervåkingsstasjon";
        versionWord = "versjon";
        break;
    }
    painter.setPen(QColor(0xb8, 0xc4, 0xcf));
    painter.setFont(SkinFont(17, false));
    painter.drawText(QRectF(208, 146, 300, 28), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(tagline));
    painter.fillRect(QRectF(208, 182, 120, 3), QColor(SkinColour::Accent));
    painter.setPen(QColor(0x7d, 0x89, 0x95));
    painter.setFont(SkinFont(13, false));
    painter.drawText(QRectF(208, 196, 300, 22), Qt::AlignLeft | Qt::AlignVCenter,
        QString::fromUtf8(versionWord) + " " + QStringLiteral(VISTREL_VERSION));
    return image;
}

QImage PaintLoginBackground(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgba(kTransparentKey));
    QPainter painter(&image);
    // No antialiasing on the outline: blended edge pixels would not match the
    // transparent key and would show as a pink fringe.
    const QRect card(0, 0, size.width() - 1, size.height() - 1);
    QLinearGradient fill(card.topLeft(), card.bottomLeft());
    fill.setColorAt(0, QColor(0x2d, 0x34, 0x3d));
    fill.setColorAt(1, QColor(0x17, 0x1b, 0x20));
    painter.setPen(QPen(kRailEdge, 1));
    painter.setBrush(fill);
    // Without antialiasing a 1-pixel pen draws one pixel beyond the rectangle's right and bottom,
    // so the card is one less than the picture each way: for 226 by 168 the outline ends at column
    // 225 and row 167.
    painter.drawRoundedRect(card, 14, 14);
    // Starts and ends 14 pixels in, clear of the rounded corners, and lies just under the top
    // outline: at width 226 it covers columns 14 to 211 and rows 1 to 3.
    painter.fillRect(QRect(14, 1, size.width() - 28, 3), QColor(SkinColour::Accent));
    return image;
}

}
