#include "editing/crop.h"
#include "picture/drawing.h"

#include "fixtures.h"

#include <gtest/gtest.h>

using namespace vellumark;
using fixtures::rgbAt;

namespace {

const QSize kControl(420, 268);

Workbench workbenchWith(int width, int height) {
    Workbench workbench;
    workbench.picture().assignBitmap(fixtures::patternImage(width, height, QImage::Format_BGR888));
    return workbench;
}

void drag(CropDrag& crop, Workbench& workbench, QPoint from, QPoint to, bool altAtRelease) {
    crop.mouseDown(workbench, true, from.x(), from.y(), kControl);
    crop.mouseMove(workbench, (from.x() + to.x()) / 2, (from.y() + to.y()) / 2);
    crop.mouseMove(workbench, to.x(), to.y());
    crop.mouseUp(workbench, altAtRelease);
}

} // namespace

TEST(Crop, AltDragKeepsThePixelsInsideTheRectangle) {
    Workbench workbench = workbenchWith(200, 100);
    const QImage original = *workbench.picture().bitmap();
    CropDrag crop;
    drag(crop, workbench, {10, 20}, {110, 70}, true);
    const QImage& cropped = *workbench.picture().bitmap();
    ASSERT_EQ(cropped.size(), QSize(100, 50));
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 100; ++x) {
            ASSERT_EQ(rgbAt(cropped, x, y), rgbAt(original, x + 10, y + 20)) << x << "," << y;
        }
    }
    EXPECT_FALSE(crop.CropDragging);
    // The crop saves no step-back copy.
    EXPECT_TRUE(workbench.stepBack().isEmpty());
}

TEST(Crop, CancelledDragsLeaveEveryPixel) {
    struct Case {
        const char* name;
        QPoint from;
        QPoint to;
        bool altAtRelease;
    };
    const Case cases[] = {
        {"click without moving", {30, 30}, {30, 30}, true},
        {"dragged up and left", {80, 60}, {20, 10}, true},
        {"dragged left only", {80, 10}, {20, 60}, true},
        {"Alt let go", {10, 10}, {90, 50}, false},
        {"starting off the picture", {-5, -7}, {-1, 3}, false},
    };
    for (const Case& c : cases) {
        Workbench workbench = workbenchWith(100, 60);
        const QImage original = *workbench.picture().bitmap();
        CropDrag crop;
        drag(crop, workbench, c.from, c.to, c.altAtRelease);
        EXPECT_EQ(*workbench.picture().bitmap(), original) << c.name;
    }
}

TEST(Crop, BandIsDrawnIntoThePictureWhileDragging) {
    Workbench workbench = workbenchWith(50, 40);
    const QImage original = *workbench.picture().bitmap();
    CropDrag crop;
    crop.mouseDown(workbench, true, 4, 6, kControl);
    crop.mouseMove(workbench, 20, 16);
    const QImage& banded = *workbench.picture().bitmap();
    // A checkerboard of inverted pixels along the inside of (4, 6)-(20, 16).
    EXPECT_EQ(rgbAt(banded, 4, 6), ~rgbAt(original, 4, 6) & 0xFFFFFF);
    EXPECT_EQ(rgbAt(banded, 5, 6), rgbAt(original, 5, 6));
    EXPECT_EQ(rgbAt(banded, 19, 15), ~rgbAt(original, 19, 15) & 0xFFFFFF);
    EXPECT_EQ(rgbAt(banded, 10, 10), rgbAt(original, 10, 10));
    EXPECT_EQ(rgbAt(banded, 20, 16), rgbAt(original, 20, 16));
    // Moving on erases the old band; releasing erases the last one.
    crop.mouseMove(workbench, 12, 12);
    EXPECT_EQ(rgbAt(*workbench.picture().bitmap(), 19, 15), rgbAt(original, 19, 15));
    crop.mouseUp(workbench, false);
    EXPECT_EQ(*workbench.picture().bitmap(), original);
}

TEST(Crop, WithoutAltNothingHappens) {
    Workbench workbench = workbenchWith(50, 40);
    const QImage original = *workbench.picture().bitmap();
    CropDrag crop;
    EXPECT_FALSE(crop.mouseDown(workbench, false, 1, 1, kControl));
    EXPECT_FALSE(crop.mouseMove(workbench, 30, 30));
    EXPECT_FALSE(crop.mouseUp(workbench, true));
    EXPECT_EQ(*workbench.picture().bitmap(), original);
}

TEST(Crop, StartPictureEmptyPictureAndEdges) {
    Workbench start; // 32 bits
    CropDrag crop;
    drag(crop, start, {0, 0}, {5, 4}, true);
    EXPECT_EQ(start.picture().bitmap()->format(), QImage::Format_BGR888);
    EXPECT_EQ(start.picture().width(), 5);

    Workbench empty;
    empty.picture().clear();
    drag(crop, empty, {400, 260}, {430, 280}, true);
    // A white picture of the control's size was cropped; beyond it the crop is white too.
    ASSERT_EQ(empty.picture().width(), 30);
    EXPECT_EQ(rgbAt(*empty.picture().bitmap(), 0, 0), 0xFFFFFFu);
    EXPECT_EQ(rgbAt(*empty.picture().bitmap(), 29, 19), 0xFFFFFFu);

    Workbench edge = workbenchWith(20, 20);
    const QImage original = *edge.picture().bitmap();
    drag(crop, edge, {15, 15}, {25, 22}, true);
    const QImage& cropped = *edge.picture().bitmap();
    ASSERT_EQ(cropped.size(), QSize(10, 7));
    EXPECT_EQ(rgbAt(cropped, 4, 4), rgbAt(original, 19, 19));
    EXPECT_EQ(rgbAt(cropped, 5, 4), 0xFFFFFFu);
    EXPECT_EQ(rgbAt(cropped, 0, 5), 0xFFFFFFu);
}

TEST(FocusRect, DrawnTwiceRestoresEveryPixelOfAnyRectangle) {
    const QImage original = fixtures::patternImage(9, 7, QImage::Format_RGB32);
    const PixelRect rects[] = {{0, 0, 9, 7},     {2, 2, 3, 6}, {1, 3, 8, 4},
                               {-3, -3, 20, 20}, {6, 5, 1, 1}, {4, 4, 4, 4}};
    for (const PixelRect& rect : rects) {
        QImage canvas = original;
        DrawFocusRect(canvas, rect);
        DrawFocusRect(canvas, rect);
        EXPECT_EQ(canvas, original) << rect.left << "," << rect.top;
    }
    // A one-pixel column is inverted once, not twice.
    QImage column = original;
    DrawFocusRect(column, {2, 2, 3, 6});
    EXPECT_EQ(rgbAt(column, 2, 2), ~rgbAt(original, 2, 2) & 0xFFFFFF);
    EXPECT_EQ(rgbAt(column, 2, 4), ~rgbAt(original, 2, 4) & 0xFFFFFF);
    EXPECT_EQ(rgbAt(column, 2, 3), rgbAt(original, 2, 3));
    EXPECT_EQ(column.pixel(2, 2) >> 24, 0xFFu);
}
