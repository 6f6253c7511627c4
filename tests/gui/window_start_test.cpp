// Real windows on a virtual X display, driven by real X input events through xdotool.
#include "gui_support.h"
#include "windows/menu_window.h"
#include "windows/picture_view.h"
#include "windows/text_box_window.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QPoint onScreen(const QWidget* widget, QPoint local) {
    return widget->mapToGlobal(local);
}

class RealWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
        gui.show();
        gui.main().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&gui.main()));
    }
    GuiFixture gui;
};

} // namespace

TEST_F(RealWindow, StartsCentredWithTheClientAreaOf420x268) {
    const QRect screen = gui.main().screen()->availableGeometry();
    EXPECT_EQ(gui.main().size(), QSize(420, 268));
    const QPoint offset = gui.main().frameGeometry().center() - screen.center();
    EXPECT_LE(offset.manhattanLength(), 2);
}

TEST_F(RealWindow, RightClickOnThePictureOpensTheCommandMenu) {
    const QPoint at = onScreen(&gui.main(), QPoint(100, 80));
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "3"});
    ASSERT_TRUE(eventually([&] { return gui.main().PopupMenu1->isVisible(); }));
    EXPECT_EQ(gui.main().PopupMenu1->actions().size(), 21);
    EXPECT_LE((gui.main().PopupMenu1->pos() - at).manhattanLength(), 4);
    xdotool({"key", "Escape"});
    ASSERT_TRUE(eventually([&] { return !gui.main().PopupMenu1->isVisible(); }));
    EXPECT_TRUE(gui.main().isVisible()) << "Esc closes the menu, not the program";
}

TEST_F(RealWindow, ShortcutKeysFromTheKeyboard) {
    xdotool({"key", "--clearmodifiers", "ctrl+b"});
    ASSERT_TRUE(eventually([&] { return gui.windows->Form3->isVisible(); }));

    // In the memo the same key does nothing; in the file-name field it toggles again.
    gui.windows->Form3->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(gui.windows->Form3.get()));
    gui.windows->Form3->Memo1->setFocus();
    xdotool({"key", "--clearmodifiers", "ctrl+b"});
    QTest::qWait(200);
    EXPECT_TRUE(gui.windows->Form3->isVisible());
    gui.windows->Form3->Edit1->setFocus();
    xdotool({"key", "--clearmodifiers", "ctrl+b"});
    EXPECT_TRUE(eventually([&] { return !gui.windows->Form3->isVisible(); }));
}

TEST_F(RealWindow, CtrlWheelChangesTheWindowOpacity) {
    const QPoint at = onScreen(&gui.main(), QPoint(50, 50));
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
    // Button 5 turns the wheel towards the user, button 4 away.
    xdotool({"keydown", "ctrl", "click", "4", "click", "4", "keyup", "ctrl"});
    ASSERT_TRUE(eventually([&] { return gui.main().AlphaBlendValue == 170; }));
    EXPECT_NEAR(gui.main().windowOpacity(), 170 / 255.0, 0.01);
    xdotool({"click", "5"});
    ASSERT_TRUE(eventually([&] { return !gui.main().AlphaBlend; }));
    EXPECT_EQ(gui.main().AlphaBlendValue, 170);
    EXPECT_DOUBLE_EQ(gui.main().windowOpacity(), 1.0);
}

// With the Menu window remembered as open it appears with the main window at start, and the
// keys must still reach the main window without a click into it.
TEST(RealWindowAtStart, KeysWorkWithTheMenuWindowShownFromTheSettings) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
    GuiFixture gui;
    QFile ini(gui.main().settingsFile);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[45]\r\nFloater=1\r\n");
    ini.close();
    gui.show();
    ASSERT_TRUE(eventually([&] { return gui.windows->Form4->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(gui.windows->Form4.get()));
    QTest::qWait(300);
    EXPECT_TRUE(eventually([&] { return QApplication::focusWidget() == &gui.main(); }))
        << "the keyboard focus is elsewhere";
    xdotool({"key", "--clearmodifiers", "Escape"});
    EXPECT_TRUE(eventually([&] { return !gui.main().isVisible(); })) << "Esc did not close it";
}

TEST_F(RealWindow, EscClosesTheProgram) {
    xdotool({"key", "--clearmodifiers", "Escape"});
    EXPECT_TRUE(eventually([&] { return !gui.main().isVisible(); }));
}
