#include "editing/image_commands.h"
#include "editing/shading.h"

#include "error.h"
#include "fixtures.h"
#include "picture/displayed_rect.h"

#include <gtest/gtest.h>

using namespace vellumark;
using fixtures::rgbAt;

namespace {

// A workbench holding a 24-bit pattern of the given size.
Workbench workbenchWith(int width, int height) {
    Workbench workbench;
    workbench.picture().assignBitmap(fixtures::patternImage(width, height, QImage::Format_BGR888));
    return workbench;
}

ResizeContext contextFor(const Workbench& workbench, int clientWidth, int clientHeight,
                         ImageOptions options = {}) {
    return {DisplayedRect(workbench.picture().width(), workbench.picture().height(), clientWidth,
                          clientHeight),
            clientWidth, clientHeight, options};
}

const QImage& bitmapOf(const PictureContainer& picture) {
    const QImage* bitmap = picture.bitmap();
    if (!bitmap) {
        throw std::logic_error("not a bitmap");
    }
    return *bitmap;
}

} // namespace

TEST(StepBack, OneLevelAndIndependent) {
    Workbench workbench = workbenchWith(4, 3);
    const QImage original = bitmapOf(workbench.picture());
    // The copy starts empty, so stepping back first empties the picture.
    workbench.StepBackOne();
    EXPECT_TRUE(workbench.picture().isEmpty());

    workbench = workbenchWith(4, 3);
    workbench.ClearImage();
    EXPECT_TRUE(workbench.picture().isEmpty());
    workbench.StepBackOne();
    EXPECT_EQ(bitmapOf(workbench.picture()), original);
    // Twice gives the same picture; the copy does not follow later changes.
    workbench.picture().asBitmap().setPixel(0, 0, 0x123456);
    workbench.StepBackOne();
    EXPECT_EQ(bitmapOf(workbench.picture()), original);

    workbench.ClearImage();
    workbench.ClearImage();
    workbench.StepBackOne();
    EXPECT_TRUE(workbench.picture().isEmpty());
}

TEST(ResizePicture, SizesOfTheThreeCommands) {
    struct Case {
        const char* name;
        QSize picture;
        QSize client;
        bool whitespace;
        bool surround;
        ImageOptions options;
        QSize result;
    };
    ImageOptions titleSpace;
    titleSpace.titleSpace = true;
    const Case cases[] = {
        {"fits", {200, 100}, {420, 268}, false, false, {}, {200, 100}},
        {"reduced", {2000, 1000}, {800, 600}, false, false, {}, {800, 400}},
        {"whitespace", {200, 100}, {800, 600}, true, false, {}, {799, 599}},
        {"surround", {200, 100}, {420, 268}, false, true, {}, {220, 120}},
        {"surround title space", {200, 100}, {420, 268}, false, true, titleSpace, {220, 140}},
    };
    for (const Case& c : cases) {
        Workbench workbench = workbenchWith(c.picture.width(), c.picture.height());
        const QImage before = bitmapOf(workbench.picture());
        ASSERT_TRUE(
            ResizePicture(workbench, c.whitespace, c.surround,
                          contextFor(workbench, c.client.width(), c.client.height(), c.options)))
            << c.name;
        const QImage& after = bitmapOf(workbench.picture());
        EXPECT_EQ(after.size(), c.result) << c.name;
        EXPECT_EQ(after.format(), QImage::Format_BGR888) << c.name;
        EXPECT_EQ(bitmapOf(workbench.stepBack()), before) << c.name;
    }
}

TEST(ResizePicture, PicturePlacementMarginsAndFrame) {
    Workbench workbench = workbenchWith(200, 100);
    const QImage original = bitmapOf(workbench.picture());
    ImageOptions options;
    options.formColor = Colour::fromRgb(10, 20, 30);
    options.gradients = kGradientNone;
    ASSERT_TRUE(ResizePicture(workbench, false, true, contextFor(workbench, 420, 268, options)));
    QImage result = bitmapOf(workbench.picture());
    EXPECT_EQ(rgbAt(result, 10, 10), rgbAt(original, 0, 0));
    EXPECT_EQ(rgbAt(result, 209, 109), rgbAt(original, 199, 99));
    EXPECT_EQ(rgbAt(result, 0, 0), 0x0A141Eu);
    EXPECT_EQ(rgbAt(result, 219, 119), 0x0A141Eu);

    // "Down" shades the whole new picture behind the resized one, deep at the top.
    workbench = workbenchWith(200, 100);
    options.gradients = kGradientDown;
    options.formColor = Colour::fromRgb(0, 0, 0);
    options.borderLine = true;
    ASSERT_TRUE(ResizePicture(workbench, false, true, contextFor(workbench, 420, 268, options)));
    result = bitmapOf(workbench.picture());
    EXPECT_EQ(rgbAt(result, 0, 0), 0xC0C0C0u); // frame
    EXPECT_EQ(rgbAt(result, 219, 60), 0xC0C0C0u);
    EXPECT_EQ(rgbAt(result, 5, 1), 0x4D4D4Du); // 76 + ceil(102 / 120), inside the frame
    EXPECT_GT(rgbAt(result, 5, 118) & 0xFF, rgbAt(result, 5, 1) & 0xFF);
    EXPECT_EQ(rgbAt(result, 10, 10), rgbAt(original, 0, 0));
}

TEST(ResizePicture, FrameOverwritesThePicturesEdgeWithoutMargins) {
    Workbench workbench = workbenchWith(30, 20);
    const QImage original = bitmapOf(workbench.picture());
    ImageOptions options;
    options.borderLine = true;
    ASSERT_TRUE(ResizePicture(workbench, false, false, contextFor(workbench, 420, 268, options)));
    const QImage& result = bitmapOf(workbench.picture());
    ASSERT_EQ(result.size(), QSize(30, 20));
    for (const QPoint edge : {QPoint(0, 0), QPoint(29, 5), QPoint(7, 19), QPoint(0, 12)}) {
        EXPECT_EQ(rgbAt(result, edge.x(), edge.y()), 0xC0C0C0u) << edge.x() << "," << edge.y();
    }
    EXPECT_EQ(rgbAt(result, 1, 1), rgbAt(original, 1, 1));
    EXPECT_EQ(rgbAt(result, 28, 18), rgbAt(original, 28, 18));
}

TEST(ResizePicture, WhitespaceTwiceAndCutOffLastColumn) {
    Workbench workbench = workbenchWith(800, 100);
    ASSERT_TRUE(ResizePicture(workbench, true, false, contextFor(workbench, 800, 600)));
    EXPECT_EQ(workbench.picture().width(), 799);
    EXPECT_EQ(workbench.picture().height(), 599);
    // Shown across the whole width, the picture loses its last column.
    EXPECT_EQ(rgbAt(bitmapOf(workbench.picture()), 798, 0),
              rgbAt(bitmapOf(workbench.stepBack()), 798, 0));
    ASSERT_TRUE(ResizePicture(workbench, true, false, contextFor(workbench, 799, 599)));
    EXPECT_EQ(workbench.picture().width(), 798);
    EXPECT_EQ(workbench.picture().height(), 598);
}

TEST(ResizePicture, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        bool whitespace;
        bool surround;
        int surroundSize;
        QSize client;
    };
    const Case cases[] = {
        {"surround far below one", false, true, -60, {420, 268}},
        {"client one pixel wide", true, false, 10, {1, 268}},
        {"nothing displayed", false, false, 10, {0, 0}},
        {"surround of a billion", false, true, 1000000000, {420, 268}},
    };
    for (const Case& c : cases) {
        Workbench workbench = workbenchWith(100, 50);
        workbench.SaveStepBack();
        workbench.picture().asBitmap().setPixel(0, 0, 0xABCDEF);
        const QImage picture = bitmapOf(workbench.picture());
        const QImage stepBack = bitmapOf(workbench.stepBack());
        ImageOptions options;
        options.surroundSize = c.surroundSize;
        EXPECT_THROW(
            ResizePicture(workbench, c.whitespace, c.surround,
                          contextFor(workbench, c.client.width(), c.client.height(), options)),
            Error)
            << c.name;
        EXPECT_EQ(bitmapOf(workbench.picture()), picture) << c.name;
        EXPECT_EQ(bitmapOf(workbench.stepBack()), stepBack) << c.name;
    }
    try {
        Workbench workbench = workbenchWith(100, 50);
        ImageOptions options;
        options.surroundSize = -60;
        ResizePicture(workbench, false, true, contextFor(workbench, 420, 268, options));
    } catch (const Error& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Cannot resize: the new picture would be -20 x -70 pixels"));
    }
}

TEST(ResizePicture, NoWorkingPictureDoesNothing) {
    Workbench workbench = workbenchWith(10, 10);
    workbench.SaveStepBack();
    workbench.picture().clear();
    EXPECT_FALSE(ResizePicture(workbench, false, true, {{0, 0, 10, 10}, 420, 268, {}}));
    EXPECT_TRUE(workbench.picture().isEmpty());
    EXPECT_EQ(workbench.stepBack().width(), 10);
}

TEST(RotateImage, SavesStepBackAndLeavesAnEmptyPictureAlone) {
    Workbench workbench; // the 32-bit start picture
    const QImage start = bitmapOf(workbench.picture());
    const RotationResult result = RotateImage(workbench, true, contextFor(workbench, 420, 268));
    EXPECT_TRUE(result.rotated);
    EXPECT_FALSE(result.resized);
    EXPECT_EQ(bitmapOf(workbench.picture()).format(), QImage::Format_BGR888);
    EXPECT_EQ(workbench.picture().width(), start.height());
    workbench.StepBackOne();
    EXPECT_EQ(bitmapOf(workbench.picture()), start);

    // The step-back copy is the only undo: a rotation of nothing keeps it.
    workbench.SaveStepBack();
    workbench.picture().clear();
    EXPECT_FALSE(RotateImage(workbench, false, {}).rotated);
    EXPECT_TRUE(workbench.picture().isEmpty());
    EXPECT_EQ(bitmapOf(workbench.stepBack()), start);
}

TEST(RenderClientArea, BackgroundAroundTheDisplayedPicture) {
    PictureContainer picture;
    picture.assignBitmap(fixtures::patternImage(40, 20, QImage::Format_BGR888));
    ImageOptions options;
    options.formColor = Colour::fromRgb(1, 2, 3);
    options.gradients = kGradientNone;
    const QImage client = RenderClientArea(picture, 20, 30, options);
    ASSERT_EQ(client.size(), QSize(20, 30));
    // 40 x 20 in 20 x 30 is shown at 20 x 10, nearest neighbour.
    EXPECT_EQ(rgbAt(client, 0, 0), rgbAt(*picture.bitmap(), 0, 0));
    EXPECT_EQ(rgbAt(client, 19, 9), rgbAt(*picture.bitmap(), 38, 18));
    EXPECT_EQ(rgbAt(client, 0, 10), 0x010203u);
    picture.clear();
    options.gradients = kGradientRight;
    options.formColor = Colour::fromRgb(0, 0, 0);
    EXPECT_EQ(rgbAt(RenderClientArea(picture, 5, 5, options), 0, 4), 0x4C4C4Cu);
}
