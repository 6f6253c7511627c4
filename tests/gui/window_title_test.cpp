// The title label and the Menu window's fields with real X input on a virtual display.
#include "fixtures.h"
#include "gui_support.h"
#include "option_controls.h"
#include "windows/menu_window.h"
#include "windows/text_box_window.h"
#include "windows/title_label.h"

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QStringList at(QPoint point) {
    return {QString::number(point.x()), QString::number(point.y())};
}

class RealTitle : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
        photo = writePicture(dir.path(), "photo.png", 300, 200, qRgb(30, 110, 60));
        gui = std::make_unique<GuiFixture>(QStringList{photo});
        gui->show();
        gui->main().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&gui->main()));
        gui->main().runCommand(14);
        ASSERT_TRUE(eventually([&] { return label().isVisible(); }));
    }
    void TearDown() override {
        xdotool({"mouseup", "1"});
        xdotool({"mouseup", "3"});
    }

    TMovinglabel& label() { return *gui->main().movLabel1; }

    QTemporaryDir dir;
    QString photo;
    std::unique_ptr<GuiFixture> gui;
};

} // namespace

TEST_F(RealTitle, DragWithTheLeftButtonKeepsTheGrabPoint) {
    const QPoint start = label().pos();
    const QPoint grab = label().mapToGlobal(QPoint(10, 5));
    xdotool(QStringList{"mousemove"} + at(grab));
    xdotool({"mousedown", "1"});
    ASSERT_TRUE(eventually([&] { return label().dragging(); }));
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    xdotool(QStringList{"mousemove"} + at(grab + QPoint(25, 10)));
    xdotool(QStringList{"mousemove"} + at(grab + QPoint(50, 20)));
    ASSERT_TRUE(eventually([&] { return label().pos() == start + QPoint(50, 20); }))
        << label().x() << "," << label().y();
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(eventually([&] { return !label().dragging(); }));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(label().grabPoint(), QPoint(10, 5));
}

TEST_F(RealTitle, RightButtonDragMovesAndThenOpensTheMenuWhereItIsReleased) {
    const QPoint start = label().pos();
    const QPoint grab = label().mapToGlobal(QPoint(4, 4));
    xdotool(QStringList{"mousemove"} + at(grab));
    xdotool({"mousedown", "3"});
    xdotool(QStringList{"mousemove"} + at(grab + QPoint(30, 40)));
    ASSERT_TRUE(eventually([&] { return label().pos() == start + QPoint(30, 40); }));
    EXPECT_FALSE(gui->main().PopupMenu1->isVisible());
    xdotool({"mouseup", "3"});
    ASSERT_TRUE(eventually([&] { return gui->main().PopupMenu1->isVisible(); }));
    EXPECT_LE((gui->main().PopupMenu1->pos() - (grab + QPoint(30, 40))).manhattanLength(), 4);
    xdotool({"key", "Escape"});
    ASSERT_TRUE(eventually([&] { return !gui->main().PopupMenu1->isVisible(); }));
    EXPECT_FALSE(label().dragging());
}

TEST_F(RealTitle, DoubleClickOnTheLabelTogglesTheTextBox) {
    xdotool(QStringList{"mousemove"} + at(label().mapToGlobal(QPoint(5, 5))));
    xdotool({"click", "--repeat", "2", "--delay", "60", "1"});
    ASSERT_TRUE(eventually([&] { return gui->windows->Form3->isVisible(); }));
    EXPECT_FALSE(label().dragging());
}

TEST_F(RealTitle, CtrlMStampsWhatTheScreenShowedUnderTheLabel) {
    gui->windows->Form3->Memo1->setPlainText("Harbour\nat Evening");
    label().move(41, 57);
    ASSERT_TRUE(eventually([&] { return label().pos() == QPoint(41, 57); }));
    QTest::qWait(200);
    const QRect where = label().geometry();
    const QImage screen =
        gui->main()
            .screen()
            ->grabWindow(gui->main().winId(), where.x(), where.y(), where.width(), where.height())
            .toImage();
    ASSERT_EQ(screen.size(), where.size());
    xdotool({"key", "--clearmodifiers", "ctrl+m"});
    ASSERT_TRUE(eventually([&] { return label().isHidden(); }));
    ASSERT_TRUE(gui->messages.isEmpty()) << gui->messages.join('|').toStdString();
    const QImage& picture = *gui->main().workbench().picture().bitmap();
    int mismatches = 0;
    for (int y = 0; y < where.height(); ++y) {
        for (int x = 0; x < where.width(); ++x) {
            mismatches += fixtures::rgbAt(picture, where.x() + x, where.y() + y) !=
                          fixtures::rgbAt(screen, x, y);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(RealTitle, SpinFieldPullsIntoRangeOnlyForAControlOfItsWindow) {
    TForm4& menu = *gui->windows->Form4;
    menu.show();
    menu.toggleOptionsWidth();
    menu.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&menu));
    menu.MergeVal->setFocus();
    ASSERT_TRUE(eventually([&] { return menu.MergeVal->hasFocus(); }));
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "150"});
    ASSERT_TRUE(eventually([&] { return menu.mergeValue() == 150; }));

    // Another window takes the focus: still as typed.
    gui->main().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&gui->main()));
    EXPECT_EQ(menu.MergeVal->text(), "150");
    EXPECT_EQ(menu.mergeValue(), 150);

    // Tab to the next control of the Menu window: pulled into the range.
    menu.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&menu));
    ASSERT_TRUE(eventually([&] { return menu.MergeVal->hasFocus(); }));
    xdotool({"key", "Tab"});
    ASSERT_TRUE(eventually([&] { return menu.MergeVal->text() == "90"; }));
    EXPECT_EQ(menu.mergeValue(), 90);
}
