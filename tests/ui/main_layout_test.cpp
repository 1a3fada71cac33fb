/*
 * Pins the pixel arithmetic of the main window and its skin without opening a window. The layout
 * functions work from sizes alone: a screen size gives the layout mode and the place of each
 * control, the size of the camera set gives the cells, and a bar's width gives its status panels.
 * The skin tests paint small images in memory and read single pixels back. The expected values are
 * written out as numbers, so a change in rounding shows up as a failure.
 */
#include "ui/main_layout.h"
#include "ui/skin.h"

#include <gtest/gtest.h>
#include <numeric>

namespace vistrel {
namespace {

TEST(MainLayout, ScreenSizeChoosesTheLayoutAndPlacesTheCameraSet)
{
    // The small layout keeps its 800 × 600 window on a larger screen, as at 1024 × 600. In the
    // large one the window follows the screen with fixed margins: the camera set is 76 narrower
    // and 45 lower than the window, so 1280 gives 1204 and 1024 gives 948.
    struct Case {
        QSize screen;
        LayoutMode mode;
        QRect window;
        QRect cameraSet;
        int buttonLeft;
    };
    const Case cases[] = {
        { { 1280, 1024 }, LayoutMode::Large, { 0, 0, 1280, 1024 }, { 6, 37, 1204, 979 }, 1219 },
        { { 800, 600 }, LayoutMode::Small, { 0, 0, 800, 600 }, { 7, 30, 737, 562 }, 752 },
        // Both dimensions must reach 1024 × 768 for the large layout.
        { { 1024, 600 }, LayoutMode::Small, { 0, 0, 800, 600 }, { 7, 30, 737, 562 }, 752 },
        { { 1023, 768 }, LayoutMode::Small, { 0, 0, 800, 600 }, { 7, 30, 737, 562 }, 752 },
        { { 1024, 768 }, LayoutMode::Large, { 0, 0, 1024, 768 }, { 6, 37, 948, 723 }, 963 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.screen.width() << "x" << c.screen.height());
        const MainLayout layout = ComputeMainLayout(c.screen);
        EXPECT_EQ(layout.mode, c.mode);
        EXPECT_EQ(layout.window, c.window);
        EXPECT_EQ(layout.cameraSet, c.cameraSet);
        for (const ControlPlace& button : layout.layoutButtons)
            EXPECT_EQ(button.rect.left(), c.buttonLeft);
        EXPECT_EQ(layout.configButton.rect.left(), c.buttonLeft);
    }
}

TEST(MainLayout, RightColumnFollowsTheScaleFromTheBottomAndTheTop)
{
    const MainLayout large = ComputeMainLayout({ 1280, 1024 });
    // s = 1280: buttons 51 × 51 from H − 358, 64 apart; configuration 76 below "16".
    EXPECT_EQ(large.layoutButtons[0].rect, QRect(1219, 666, 51, 51));
    // 666 + 64 = 730 for the second button and 666 + 3 × 64 = 858 for the fourth; 858 + 76 = 934
    // then places the configuration button.
    EXPECT_EQ(large.layoutButtons[1].rect.top(), 730);
    EXPECT_EQ(large.layoutButtons[3].rect.top(), 858);
    EXPECT_EQ(large.configButton.rect, QRect(1219, 934, 51, 65));
    EXPECT_EQ(large.layoutButtons[0].fontPx, 24);
    EXPECT_EQ(large.closeButton.rect, QRect(1237, 10, 32, 20));
    EXPECT_EQ(large.minimiseButton.rect.left(), 1196);
    EXPECT_EQ(large.labelTime.rect, QRect(1214, 145, 62, 32));
    EXPECT_TRUE(large.labelTime.bold);
    EXPECT_EQ(large.imageInternet.rect, QRect(1225, 235, 40, 40));
    EXPECT_EQ(large.titleStrip, QRect(6, 5, 1270, 28));
    EXPECT_EQ(large.clockBackdrop, QPoint(1213, 143));

    const MainLayout small = ComputeMainLayout({ 800, 600 });
    EXPECT_EQ(small.layoutButtons[0].rect, QRect(752, 320, 40, 40));
    EXPECT_EQ(small.configButton.rect, QRect(752, 530, 40, 51));
    // The small skin's pixel corrections.
    EXPECT_EQ(small.labelTime.rect.topLeft(), QPoint(749, 114));
    EXPECT_FALSE(small.labelTime.bold);
    EXPECT_EQ(small.labelTimeS.rect.topLeft(), QPoint(750, 129));
    EXPECT_EQ(small.internetLabel.rect.topLeft(), QPoint(755, 168));
    EXPECT_EQ(small.imageInternet.rect.topLeft(), QPoint(757, 183));
    EXPECT_EQ(small.brakLabel.rect.topLeft(), QPoint(755, 190));
    EXPECT_EQ(small.titleStrip.topLeft(), QPoint(4, 4));
    EXPECT_EQ(small.clockBackdrop, QPoint(748, 111));
}

TEST(MainLayout, InformationPanelIsTenPixelsPerCharacterAndCentred)
{
    // The panel is centred on a point 30 pixels left of the window's middle and 5 below it. For 40
    // characters the left edge is 640 − 30 − 200 = 410 and the top 512 + 5 − 25 = 492; for 36 on
    // the small window, 400 − 30 − 180 = 190 and 300 + 5 − 25 = 280.
    EXPECT_EQ(InfoPanelGeometry({ 1280, 1024 }, 40), QRect(410, 492, 400, 50));
    EXPECT_EQ(InfoPanelGeometry({ 800, 600 }, 36), QRect(190, 280, 360, 50));
}

TEST(MainLayout, CamerasFillTheGridRowByRow)
{
    const QSize set(1204, 979);
    // Cell sizes round down and positions are multiples of them, so spare pixels stay at the right
    // and bottom edges. Index 15 of 16 is row 3, column 3: 1204 / 4 = 301 and 979 / 4 = 244, hence
    // 3 × 301 = 903 and 3 × 244 = 732.
    EXPECT_EQ(CameraCell(set, 1, 0), QRect(0, 0, 1204, 979));
    EXPECT_EQ(CameraCell(set, 4, 3), QRect(602, 489, 602, 489));
    EXPECT_EQ(CameraCell(set, 9, 5), QRect(802, 326, 401, 326));
    EXPECT_EQ(CameraCell(set, 16, 15), QRect(903, 732, 301, 244));
    // The columns are the smallest number whose square holds all cameras: 5 needs 3, as 2 × 2 is
    // too few.
    EXPECT_EQ(GridColumns(2), 2);
    EXPECT_EQ(GridColumns(5), 3);
    EXPECT_EQ(GridColumns(10), 4);
}

TEST(MainLayout, StatusPanelsAlwaysFillTheBarAndKeepTheCameraAndMotionPanels)
{
    EXPECT_EQ(FitStatusPanels(402), kStatusPanelDesign);
    EXPECT_EQ(FitStatusPanels(602)[5], 240);
    // 401 and 301 are the cells of 9 and 16 cameras on 1280 × 1024, 245 and 184 those on 800 ×
    // 600. At 0 every panel must be exactly 0, since none may be negative.
    for (int width : { 401, 301, 245, 184, 120, 60, 0 }) {
        SCOPED_TRACE(width);
        const auto widths = FitStatusPanels(width);
        EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), width);
        for (int w : widths)
            EXPECT_GE(w, 0);
        // 184 is the narrowest cell the layouts give for 16 cameras; below it these two panels
        // have no promised width.
        if (width >= 184) {
            EXPECT_GE(widths[0], 50);
            EXPECT_EQ(widths[2], 30);
        }
    }
    // 16 cameras on 1280 × 1024: the empty panel goes first, then the two
    // publication panels share the rest of the cut.
    EXPECT_EQ(FitStatusPanels(301), (std::array<int, 6> { 60, 122, 30, 44, 45, 0 }));
}

TEST(Skin, StretchingRepeatsTheMiddleColumnAndTheGivenRow)
{
    // Red holds the source column times 10 and green the source row times 10, so each stretched
    // pixel tells where it was copied from.
    QImage design(5, 4, QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            design.setPixel(x, y, qRgb(x * 10, y * 10, 0));
    const QImage wide = StretchSkin(design, { 8, 4 });
    // Three columns are missing, so the middle one, column 2, appears four times and both edges
    // keep their shape.
    const int expectedColumns[] = { 0, 1, 2, 2, 2, 2, 3, 4 };
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(qRed(wide.pixel(x, 3)), expectedColumns[x] * 10) << x;
    EXPECT_EQ(qGreen(wide.pixel(0, 3)), 30); // rows untouched without a repeat row

    const QImage tall = StretchSkin(design, { 5, 7 }, 1);
    const int expectedRows[] = { 0, 1, 1, 1, 1, 2, 3 };
    for (int y = 0; y < 7; ++y)
        EXPECT_EQ(qGreen(tall.pixel(0, y)), expectedRows[y] * 10) << y;
}

TEST(Skin, TitleRampReplacesOnlyTheKeyGrey)
{
    QImage strip(200, 2, QImage::Format_ARGB32);
    // Only this exact grey is the key. The single pixel set next differs by one in red and must
    // come through unchanged.
    strip.fill(QColor(0x80, 0x80, 0x80));
    strip.setPixel(50, 1, qRgb(0x81, 0x80, 0x80));
    ApplyTitleRamp(strip);
    EXPECT_EQ(strip.pixel(0, 0) & 0xFFFFFF, 0x323232u);
    // The ramp adds 80 grey levels over the strip's width: 100 × 80 / 200 = 40, and 199 × 80 / 200
    // = 79 rounded down. Multiplying by 0x010101 adds the same amount to all three channels, and
    // the mask leaves out alpha.
    EXPECT_EQ(strip.pixel(100, 0) & 0xFFFFFF, 0x323232u + 40u * 0x010101u);
    EXPECT_EQ(strip.pixel(199, 0) & 0xFFFFFF, 0x323232u + 79u * 0x010101u);
    EXPECT_EQ(strip.pixel(50, 1) & 0xFFFFFF, 0x818080u);
}

}
}
