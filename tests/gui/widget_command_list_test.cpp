/*
 * Clicks and hovers over the rows of the menu window's command list, then checks which command ran
 * and how the rows are drawn. Rows count from 0 and are 17 pixels high. Both helpers build on that
 * height: one turns a row into a mouse position, the other searches the row's part of a grabbed
 * image for a text colour.
 */
#include "command_list.h"
#include "gui_support.h"
#include "windows/files_list_window.h"
#include "windows/menu_window.h"
#include "windows/text_box_window.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

// Row 12 covers y 204 to 220, and 12 * 17 + 8 = 212 is its middle.
QPoint rowPoint(int row) {
    return QPoint(30, row * 17 + 8);
}

// How near a row's text area comes to a colour: the smallest sum of channel differences
// over its pixels. The letters' edges are blended with the face, their cores are not.
int distanceToColour(const QImage& strip, int row, QColor colour) {
    // 765 is the largest sum that three channels can give, so the first pixel can only lower or
    // equal it.
    int nearest = 3 * 255;
    // Row 3 is searched from y 54 to 64, inside its cell of 51 to 67, so the outline and the
    // raised edges do not count as text.
    for (int y = row * 17 + 3; y < row * 17 + 14; ++y) {
        for (int x = 4; x < 110; ++x) {
            const QColor pixel = strip.pixelColor(x, y);
            nearest = std::min(nearest, std::abs(pixel.red() - colour.red()) +
                                            std::abs(pixel.green() - colour.green()) +
                                            std::abs(pixel.blue() - colour.blue()));
        }
    }
    return nearest;
}

// The two colours are 237 + 77 + 190 = 504 apart, so a row close to one (under 30) cannot also be
// near the other.
const QColor kText(0, 69, 213);
const QColor kHot(237, 146, 23);

} // namespace

TEST(CommandList, RowTwelveSwitchesTheMenuWindowWidth) {
    GuiFixture gui;
    gui.show();
    TForm4* menu = gui.windows->Form4.get();
    menu->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QRect before = menu->geometry();
    ASSERT_LE(menu->frameGeometry().width(), 130);

    // The same row widens the window and narrows it again, so the second click below must bring
    // back 130.
    QTest::mouseClick(menu->JvItemsPanel1, Qt::LeftButton, {}, rowPoint(12));
    EXPECT_EQ(menu->frameGeometry().width(), 340);
    EXPECT_EQ(menu->geometry().height(), before.height());
    EXPECT_EQ(menu->geometry().topLeft(), before.topLeft());
    EXPECT_EQ(menu->JvItemsPanel1->width(), 124) << "the strip keeps its width";

    QTest::mouseClick(menu->JvItemsPanel1, Qt::LeftButton, {}, rowPoint(12));
    EXPECT_EQ(menu->frameGeometry().width(), 130);
    EXPECT_EQ(menu->geometry().height(), before.height());
    // "Floating Menu/Options" did not run: the window stays shown.
    EXPECT_TRUE(menu->isVisible());
}

TEST(CommandList, EachRowRunsTheCommandAtItsPosition) {
    GuiFixture gui;
    gui.show();
    TForm1& form = gui.main();
    TCommandList* list = gui.windows->Form4->JvItemsPanel1;
    auto clickRow = [&](int row) { QTest::mouseClick(list, Qt::LeftButton, {}, rowPoint(row)); };

    clickRow(0);
    EXPECT_TRUE(gui.windows->Form2->isVisible()) << "Select Image Folder";

    // The width of 33 identifies this picture, both here and later as the step-back copy.
    gui.nextOpenChoice = writePicture(QDir::tempPath(), "vellumark_row1.png", 33, 21);
    clickRow(1);
    EXPECT_EQ(form.workbench().picture().width(), 33) << "Load Image";
    QFile::remove(gui.nextOpenChoice);

    clickRow(8);
    // This relies on the load before it: the copy is as wide as the form, and the 33 pixel picture
    // moves to the step-back copy.
    EXPECT_EQ(form.workbench().picture().width(), form.width()) << "Copy Window";
    EXPECT_EQ(form.workbench().stepBack().width(), 33);

    clickRow(13);
    EXPECT_TRUE(gui.windows->Form3->isVisible()) << "Show/Hide Text Box";
    clickRow(13);
    EXPECT_FALSE(gui.windows->Form3->isVisible());

    // Rows without a command, and a release below the last row, do nothing.
    for (int row : {11, 15, 18, 21}) {
        clickRow(row);
    }
    QTest::mousePress(list, Qt::LeftButton, {}, rowPoint(3));
    QTest::mouseRelease(list, Qt::LeftButton, {}, QPoint(30, list->height() + 5));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.workbench().picture().width(), form.width());
    EXPECT_TRUE(gui.errors.isEmpty());

    // EXIT comes last because it hides the main window.
    clickRow(19);
    EXPECT_FALSE(form.isVisible()) << "EXIT";
}

TEST(CommandList, HotRowAndPressedRowLook) {
    GuiFixture gui;
    TForm4* menu = gui.windows->Form4.get();
    menu->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    TCommandList* list = menu->JvItemsPanel1;

    // Grabbed before the mouse enters the list, as the reference for the hot and the pressed look.
    const QImage plain = list->grab().toImage();
    EXPECT_LT(distanceToColour(plain, 3, kText), 30);
    EXPECT_GT(distanceToColour(plain, 3, kHot), 100);

    QTest::mouseMove(list, rowPoint(3));
    const QImage hot = list->grab().toImage();
    EXPECT_LT(distanceToColour(hot, 3, kHot), 30);
    EXPECT_GT(distanceToColour(hot, 3, kText), 100);
    // Row 4 keeps the normal colour, so only the row under the mouse turns hot.
    EXPECT_LT(distanceToColour(hot, 4, kText), 30);
    EXPECT_EQ(hot.pixelColor(3, 3 * 17 + 1), kHot) << "the outline";

    // A raised cell is light at its top edge and dark at its bottom; pressed, the other way.
    const int top = 3 * 17;
    // Row 3 runs from y 51 to 67, both included. At x 60 the grey values of these two lines tell
    // raised from pressed.
    const int bottom = top + 16;
    const int raisedTop = qGray(plain.pixel(60, top));
    const int raisedBottom = qGray(plain.pixel(60, bottom));
    ASSERT_GT(raisedTop, raisedBottom);
    QTest::mousePress(list, Qt::LeftButton, {}, rowPoint(3));
    const QImage pressed = list->grab().toImage();
    EXPECT_LT(qGray(pressed.pixel(60, top)), qGray(pressed.pixel(60, bottom)));
    EXPECT_GT(qGray(pressed.pixel(60, 4 * 17)), qGray(pressed.pixel(60, 4 * 17 + 16)))
        << "the next row stays raised";
    // Letting go below the list ends the press without running the command of row 3.
    QTest::mouseRelease(list, Qt::LeftButton, {}, QPoint(30, list->height() + 5));
}
