/*
 * Triggers the editing commands through their menu items, or by key and mouse, and compares the
 * resulting picture pixel by pixel or by size. A shared fixture shows the windows, turns the
 * background gradient off and loads small known patterns. The tests then read the picture back
 * from the main window's workbench, and some check the window's size, caption or painted
 * background as well.
 */
#include "editing/shading.h"
#include "fixtures.h"
#include "gui_support.h"
#include "windows/menu_window.h"
#include "windows/picture_view.h"

#include <QAction>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Runs a command as its menu item does.
void trigger(TForm1& form, const char* itemName) {
    // Going through the QAction tests the item's connection to its handler too. FAIL() returns
    // from this helper only, so the test runs on, marked as failed.
    for (QAction* item : form.menuItems) {
        if (item->objectName() == QLatin1String(itemName)) {
            item->trigger();
            return;
        }
    }
    FAIL() << "no item " << itemName;
}

// The reference points at the working bitmap, which must exist. Tests that need the state before a
// command store it in a QImage of their own.
const QImage& pictureOf(TForm1& form) {
    return *form.workbench().picture().bitmap();
}

class EditingCommands : public ::testing::Test {
protected:
    // If the temporary folder cannot be made, the ASSERT fails and GoogleTest skips the test body.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        gui.show();
        gui.windows->Form4->setGradientIndex(vellumark::kGradientNone);
    }

    void loadPattern(int width, int height) {
        gui.main().workbench().picture().assignBitmap(
            fixtures::patternImage(width, height, QImage::Format_BGR888));
        // The picture was replaced directly in the workbench, so the view has to be told about it.
        gui.main().Image1->pictureChanged();
    }

    QTemporaryDir dir;
    GuiFixture gui;
};

} // namespace

TEST_F(EditingCommands, ResizeCommandsFitTheWindowToTheNewPicture) {
    struct Case {
        const char* item;
        QSize picture;
        QSize result;
    };
    // The client area is 420 x 268; the surround is 10 wide by default.
    const Case cases[] = {
        {"ResizeImage1", {840, 268}, {420, 134}},
        {"ResizetoWindow1", {100, 50}, {419, 267}},
        {"ResizewithBorder1", {100, 50}, {120, 70}},
    };
    // 840 x 268 is halved to fit the 420 wide client area, giving 420 x 134. The fit to the window
    // ends one pixel short each way, at 419 x 267. The surround adds 10 on every side: 100 + 20 =
    // 120 and 50 + 20 = 70.
    for (const Case& c : cases) {
        // Each command fits the window to its result, so the size has to be set again for the next
        // case.
        gui.main().resize(420, 268);
        loadPattern(c.picture.width(), c.picture.height());
        trigger(gui.main(), c.item);
        EXPECT_EQ(gui.main().workbench().picture().width(), c.result.width()) << c.item;
        EXPECT_EQ(gui.main().workbench().picture().height(), c.result.height()) << c.item;
        EXPECT_EQ(gui.main().size(), c.result) << c.item;
        EXPECT_EQ(gui.main().windowTitle(), QStringLiteral("Image size: %1 x %2 pixels")
                                                .arg(c.result.width())
                                                .arg(c.result.height()))
            << c.item;
    }
    EXPECT_TRUE(gui.errors.isEmpty());
}

TEST_F(EditingCommands, ResizeReadsTheMenuWindowsOptions) {
    TForm4& menu = *gui.windows->Form4;
    menu.setSurroundSize(5);
    menu.setTitleSpace(true);
    menu.setBorderLine(true);
    loadPattern(100, 50);
    trigger(gui.main(), "ResizewithBorder1");
    const QImage& result = pictureOf(gui.main());
    // The surround of 5 adds 10 each way, giving 110 x 60, and the title space makes it 10 higher.
    ASSERT_EQ(result.size(), QSize(110, 70));
    // The border line runs along the outermost pixels, so the first and the last corner must both
    // have its grey.
    EXPECT_EQ(fixtures::rgbAt(result, 0, 0), 0xC0C0C0u);
    EXPECT_EQ(fixtures::rgbAt(result, 109, 69), 0xC0C0C0u);
}

TEST_F(EditingCommands, BothRotationItemsShareOneHandlerAndTellTheirTagsApart) {
    loadPattern(30, 20);
    const QImage original = pictureOf(gui.main());
    trigger(gui.main(), "RotateImage1");
    const QImage right = pictureOf(gui.main());
    ASSERT_EQ(right.size(), QSize(20, 30));
    // Clockwise: (0, 0) goes to the top-right corner.
    EXPECT_EQ(fixtures::rgbAt(right, 19, 0), fixtures::rgbAt(original, 0, 0));
    trigger(gui.main(), "RotateImageLeft1");
    // A left turn after a right turn must give back every pixel, which also shows that the two
    // items turn opposite ways.
    EXPECT_EQ(pictureOf(gui.main()), original);
    // The window keeps its size.
    EXPECT_EQ(gui.main().size(), QSize(420, 268));
}

TEST_F(EditingCommands, ClearAndStepBack) {
    loadPattern(30, 20);
    const QImage original = pictureOf(gui.main());
    trigger(gui.main(), "ClearImage1");
    EXPECT_TRUE(gui.main().workbench().picture().isEmpty());
    trigger(gui.main(), "Restore1");
    EXPECT_EQ(pictureOf(gui.main()), original);
    // Del is the shortcut of "Step Back One".
    trigger(gui.main(), "ClearImage1");
    // The key goes to the window and not to the action, so this also tests the shortcut.
    QTest::keyClick(&gui.main(), Qt::Key_Delete);
    EXPECT_EQ(pictureOf(gui.main()), original);
}

TEST_F(EditingCommands, AltDragOnThePictureCrops) {
    loadPattern(200, 100);
    const QImage original = pictureOf(gui.main());
    QWidget* image = gui.main().Image1;
    QTest::mousePress(image, Qt::LeftButton, Qt::AltModifier, QPoint(10, 20));
    QTest::mouseMove(image, QPoint(60, 50));
    // QTest::mouseMove cannot carry Alt, so the move that sets the band is sent as a hand-built
    // event with Alt and the left button held.
    QMouseEvent move(QEvent::MouseMove, QPointF(110, 70), image->mapToGlobal(QPointF(110, 70)),
                     Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    QApplication::sendEvent(image, &move);
    // The band is in the picture while dragging.
    EXPECT_NE(pictureOf(gui.main()), original);
    QTest::mouseRelease(image, Qt::LeftButton, Qt::AltModifier, QPoint(110, 70));
    const QImage& cropped = pictureOf(gui.main());
    ASSERT_EQ(cropped.size(), QSize(100, 50));
    // The crop runs from (10, 20) up to but without (110, 70), hence 100 x 50. Comparing with the
    // original taken before the drag shows that no band pixels were left in.
    EXPECT_EQ(cropped, original.copy(10, 20, 100, 50));

    // Without Alt a drag does nothing.
    QTest::mousePress(image, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    QTest::mouseMove(image, QPoint(50, 40));
    QTest::mouseRelease(image, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
    EXPECT_EQ(pictureOf(gui.main()).size(), QSize(100, 50));
}

TEST_F(EditingCommands, BackgroundShowsTheChosenGradientAtOnce) {
    gui.main().workbench().picture().clear();
    gui.main().Image1->pictureChanged();
    gui.main().Color = vellumark::Colour::fromRgb(0, 0, 0);
    gui.windows->Form4->setGradientIndex(vellumark::kGradientDown);
    // grab() paints the window into an image straight away, so no wait is needed after the change
    // of gradient.
    QImage shown = gui.main().grab().toImage();
    // The mask drops the alpha byte. Over black the gradient starts at grey 0x4C in the top line
    // and is lighter than 160 in the last line, y 267 of a client area 268 high.
    EXPECT_EQ(shown.pixel(200, 0) & 0xFFFFFF, 0x4C4C4Cu);
    EXPECT_GT(qRed(shown.pixel(200, 267)), 160);
    gui.windows->Form4->setGradientIndex(vellumark::kGradientNone);
    shown = gui.main().grab().toImage();
    // With the gradient off, the same pixel shows the plain black of Color.
    EXPECT_EQ(shown.pixel(200, 267) & 0xFFFFFF, 0u);
}
