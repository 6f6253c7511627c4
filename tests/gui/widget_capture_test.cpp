#include "command_list.h"
#include "gui_support.h"
#include "windows/menu_window.h"
#include "windows/title_label.h"

#include <QTest>
#include <gtest/gtest.h>

// On the offscreen platform nothing can read a screen: "Copy Desktop" must refuse before it
// changes anything.
TEST(CopyDesktop, RefusedWhereTheScreenCannotBeReadAndNothingChanges) {
    GuiFixture gui;
    gui.show();
    TForm1& form = gui.main();
    gui.windows->Form4->show();
    form.runCommand(9);
    ASSERT_EQ(gui.errors.size(), 1);
    EXPECT_EQ(gui.errors[0], "Copy Desktop cannot read the screen on the \"offscreen\" display.");
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(gui.windows->Form4->isVisible());
    EXPECT_EQ(form.workbench().picture().width(), 422) << "the start picture stays";
    EXPECT_TRUE(form.workbench().stepBack().isEmpty()) << "no step-back copy saved";

    // From the command list the same refusal says the same.
    form.JvItemsPanel1ItemClick(9);
    ASSERT_EQ(gui.errors.size(), 2);
    EXPECT_EQ(gui.errors[1], gui.errors[0]);
}

TEST(CopyWindow, TakesTheClientAreaAsShownAndSavesAStepBackCopy) {
    GuiFixture gui;
    gui.show();
    TForm1& form = gui.main();
    form.resize(300, 200);
    form.movLabel1->setCaption("XXXX");
    form.movLabel1->move(40, 150);
    form.movLabel1->show();
    const QImage shown = form.grab().toImage().convertToFormat(QImage::Format_RGB32);

    form.runCommand(8);
    const QImage* picture = form.workbench().picture().bitmap();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->format(), QImage::Format_BGR888);
    EXPECT_EQ(picture->size(), QSize(300, 200));
    EXPECT_EQ(picture->convertToFormat(QImage::Format_RGB32), shown);
    EXPECT_EQ(form.workbench().stepBack().width(), 422) << "the start picture";
    EXPECT_EQ(form.windowTitle(), "Image size: 300 x 200 pixels");
    EXPECT_TRUE(gui.errors.isEmpty());

    // The label's red text is now pixels of the picture, inside the label's rectangle.
    const QRect label = form.movLabel1->geometry();
    int red = 0;
    for (int y = label.top(); y <= label.bottom(); ++y) {
        for (int x = label.left(); x <= label.right(); ++x) {
            const QColor pixel = picture->pixelColor(x, y);
            red += pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60;
        }
    }
    EXPECT_GT(red, 10);

    // With no working picture it still works; the step-back copy becomes empty.
    form.workbench().picture().clear();
    form.runCommand(8);
    EXPECT_TRUE(form.workbench().stepBack().isEmpty());
    EXPECT_EQ(form.workbench().picture().width(), 300);
}
