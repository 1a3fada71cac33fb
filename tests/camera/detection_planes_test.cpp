// Detection straight from a frame's 4:2:0 planes: the cells' means are
// those of the picture the planes draw, so it sees the motion the drawn
// picture shows.
#include "motion/footage.h"
#include "motion/frames.h"
#include "motion/med.h"
#include "motion/med_arithmetic.h"
#include "motion/med_scan.h"
#include "platform/planes_picture.h"
#include "support/scene_planes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace vistrel {
namespace {

using test::Colour;
using test::FillRect;
using test::ScenePlanes;

constexpr int kGrid = 25;

Bitmap Drawn(const YuvPlanes& planes)
{
    Bitmap drawn;
    SwsContext* scaler = nullptr;
    EXPECT_TRUE(PlanesToBottomUpBgr(scaler, planes, drawn));
    sws_freeContext(scaler);
    return drawn;
}

std::vector<TScanItem> CellsOfPicture(const Bitmap& picture)
{
    CellScanner scanner;
    std::vector<TScanItem> cells(kGrid * kGrid);
    scanner.prepare(picture.width(), picture.height(), kGrid, kGrid);
    scanner.scan(picture, cells);
    return cells;
}

std::vector<TScanItem> CellsOfPlanes(const YuvPlanes& planes)
{
    CellScanner scanner;
    std::vector<TScanItem> cells(kGrid * kGrid);
    scanner.prepare(planes.width, planes.height, kGrid, kGrid);
    scanner.scanPlanes(planes, cells);
    return cells;
}

// A gradient under blocks of strong colours, some of them saturated, at
// any size: cells of uneven widths and an odd last chroma column.
Bitmap ColourBlocks(int width, int height)
{
    Bitmap picture(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture.scanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<uint8_t>(x * 255 / width);
            row[3 * x + 1] = static_cast<uint8_t>(y * 255 / height);
            row[3 * x + 2] = static_cast<uint8_t>(128 + ((x * 5 + y * 3) & 0x3F));
        }
    }
    const Colour colours[] = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 250, 240, 20 }, { 20, 20, 20 } };
    int i = 0;
    for (const Colour& colour : colours) {
        FillRect(picture, i * width / 6, height / 4, i * width / 6 + width / 9, height / 2, colour);
        ++i;
    }
    return picture;
}

struct MeansCase {
    const char* name;
    std::function<Bitmap()> picture;
    bool fullRange;
    int worst; // levels, in any cell
};

void PrintTo(const MeansCase& c, std::ostream* out) { *out << c.name; }

class PlanesCellMeans : public ::testing::TestWithParam<MeansCase> { };

// Every cell's mean colour read from the planes is the mean of the
// picture they were made from: within a level on the whole. Where a strong
// colour's edge shares chroma samples with the next cell a small cell may
// be off more, as each sample is spread over its own four pixels where the
// drawing interpolates between samples.
TEST_P(PlanesCellMeans, AreTheSourcePicturesWithinTheirRounding)
{
    const MeansCase& c = GetParam();
    const Bitmap source = c.picture();
    if (source.isEmpty())
        GTEST_SKIP() << "needs OpenCV and opencv-doc's vtest.avi";
    const ScenePlanes planes(source, c.fullRange);
    const std::vector<TScanItem> original = CellsOfPicture(source);
    const std::vector<TScanItem> direct = CellsOfPlanes(planes.planes());
    int worst = 0;
    double total = 0;
    int means = 0;
    for (size_t i = 0; i < original.size(); ++i) {
        ASSERT_EQ(direct[i].PixelCount, original[i].PixelCount) << "cell " << i;
        const int32_t count = original[i].PixelCount;
        if (count == 0)
            continue;
        const auto mean = [count](uint32_t sum) { return int { RoundedAverage(sum, count) }; };
        for (uint32_t TScanItem::*channel : { &TScanItem::SumRed, &TScanItem::SumGreen, &TScanItem::SumBlue }) {
            const int off = std::abs(mean(direct[i].*channel) - mean(original[i].*channel));
            worst = std::max(worst, off);
            total += off;
            ++means;
        }
    }
    EXPECT_LE(total / means, 1.0);
    EXPECT_LE(worst, c.worst);
}

Bitmap HallFrame()
{
    const std::vector<Bitmap> frames = test::ReadFootage(test::kHallFootage, 120, 1);
    return frames.empty() ? Bitmap {} : frames.front();
}

INSTANTIATE_TEST_SUITE_P(Pictures, PlanesCellMeans,
    ::testing::Values(MeansCase { "hall_video_range", HallFrame, false, 3 },
        MeansCase { "hall_full_range", HallFrame, true, 3 },
        MeansCase { "blocks_331x247_video_range", [] { return ColourBlocks(331, 247); }, false, 16 },
        MeansCase { "blocks_331x247_full_range", [] { return ColourBlocks(331, 247); }, true, 16 },
        MeansCase { "blocks_1280x720_video_range", [] { return ColourBlocks(1280, 720); }, false, 12 }),
    [](const auto& info) { return std::string(info.param.name); });

// A camera's detector: whole frames, nothing shown.
void SetUpAsACamera(TMED& detector, int level)
{
    detector.SetVisible(false);
    detector.SetShowItem({});
    detector.SetWholeFrame(true);
    detector.SetGlobalSensitivity(level);
}

// People walking through a hall, looked at five times a second, by a
// detector fed the planes and one fed the picture they draw: the same
// looks see motion, with the same cells moving but for one now and then on
// the edge of its threshold.
TEST(PlanesDetection, SeesTheMotionTheDrawnPictureShows)
{
    if (!test::HallFootageAvailable())
        GTEST_SKIP() << "needs OpenCV and opencv-doc's vtest.avi";
    const std::vector<Bitmap> looks = test::ReadFootage(test::kHallFootage, 0, 80, 2);
    ASSERT_GE(looks.size(), 60u);
    for (int level : { 4, 7 }) {
        SCOPED_TRACE(level);
        TMED fromPlanes;
        TMED fromPicture;
        SetUpAsACamera(fromPlanes, level);
        SetUpAsACamera(fromPicture, level);
        ASSERT_TRUE(fromPlanes.LooksAtPlanes());
        int moving = 0;
        int disagree = 0;
        int cellsApart = 0;
        for (const Bitmap& look : looks) {
            const ScenePlanes planes(look, false);
            fromPlanes.Detect(planes.planes());
            fromPicture.Detect(Drawn(planes.planes()));
            moving += fromPicture.Detected() ? 1 : 0;
            disagree += fromPlanes.Detected() != fromPicture.Detected() ? 1 : 0;
            cellsApart += std::abs(fromPlanes.MovedCells() - fromPicture.MovedCells());
        }
        EXPECT_GT(moving, 10) << "people walk through the footage";
        EXPECT_LE(disagree, 2) << "of " << looks.size() << " looks";
        EXPECT_LE(cellsApart, static_cast<int>(looks.size()) / 4);
    }
}

// A detector that shows its analysis needs a picture: planes are no look.
TEST(PlanesDetection, ADetectorThatShowsItsPictureTakesNoPlanes)
{
    TMED detector;
    SetUpAsACamera(detector, 5);
    detector.SetVisible(true);
    EXPECT_FALSE(detector.LooksAtPlanes());
    int events = 0;
    detector.SetOnMotion([&](TMED&) { ++events; });
    detector.SetOnNotMotion([&](TMED&) { ++events; });
    const ScenePlanes planes(ColourBlocks(64, 48), false);
    detector.Detect(planes.planes());
    EXPECT_EQ(events, 0);
}

}
}
