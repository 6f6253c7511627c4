// Screen capture in real windows on a virtual X display.
#include "gui_support.h"
#include "windows/menu_window.h"
#include "windows/picture_view.h"
#include "windows/text_box_window.h"
#include "windows/title_label.h"

#include <QFile>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A colour for every screen position, so that a capture shows where it was taken.
QRgb patternAt(QPoint at) {
    // Red and green hold the low bytes of x and y, so they repeat after 256 pixels; blue tells
    // those blocks apart. (300, 20) gives (44, 20, 40), while (44, 20) gives (44, 20, 0). Blue
    // stays distinct for up to six blocks each way, that is 1536 pixels.
    return qRgb(at.x() & 0xFF, at.y() & 0xFF, (at.x() >> 8) * 40 + (at.y() >> 8) * 7);
}

// A window behind everything, painted with the position pattern.
class Backdrop : public QWidget {
public:
    Backdrop() : QWidget(nullptr, Qt::FramelessWindowHint) {
        // The image covers the whole widget, so Qt need not erase the background before a paint.
        setAttribute(Qt::WA_OpaquePaintEvent);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // RGB32 keeps a pixel in one 32-bit QRgb, which the row cast below relies on.
        pattern_ = QImage(screen.size(), QImage::Format_RGB32);
        for (int y = 0; y < pattern_.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(pattern_.scanLine(y));
            for (int x = 0; x < pattern_.width(); ++x) {
                // Keyed to the global position, so a grabbed pixel can be compared with
                // patternAt() of its screen coordinates.
                row[x] = patternAt(screen.topLeft() + QPoint(x, y));
            }
        }
        setGeometry(screen);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, pattern_); }

private:
    QImage pattern_;
};

class RealCapture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
        // The backdrop must be on the screen before the main window is raised, or it could end up
        // covering it. A failed ASSERT here also keeps the test body from running.
        backdrop.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
        gui.show();
        gui.main().raise();
        gui.main().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&gui.main()));
    }

    // What the screen shows now in a rectangle.
    static QImage screenPixels(const QRect& area) {
        // Window 0 stands for the whole screen, so the grab holds whatever lies on top there.
        // QImage comparison needs equal formats, hence the conversion.
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    Backdrop backdrop;
    GuiFixture gui;
};

} // namespace

TEST_F(RealCapture, CopyWindowTakesTheClientAreaAsShownLabelIncluded) {
    QTemporaryDir dir;
    TForm1& form = gui.main();
    form.workbench().load(writePicture(dir.path(), "blue.png", 100, 80, qRgb(10, 120, 230)));
    form.Image1->pictureChanged();
    form.movLabel1->setCaption("TITLE");
    form.movLabel1->move(150, 100);
    form.movLabel1->show();
    // Gives the X server time to receive the painted label before the reference grab. That grab
    // has to come before the command, which replaces the picture on show.
    QTest::qWait(100);
    const QRect client(form.mapToGlobal(QPoint(0, 0)), form.size());
    const QImage onScreen = screenPixels(client);

    form.runCommand(8);
    ASSERT_TRUE(gui.errors.isEmpty()) << gui.errors.join(' ').toStdString();
    const QImage* picture = form.workbench().picture().bitmap();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->format(), QImage::Format_BGR888);
    ASSERT_EQ(picture->size(), form.size());
    EXPECT_EQ(picture->convertToFormat(QImage::Format_RGB32), onScreen);
    // (5, 5) lies inside the 100 x 80 picture and (300, 20) to the right of it, where the form's
    // white shows.
    EXPECT_EQ(picture->pixel(5, 5), qRgb(10, 120, 230));
    EXPECT_EQ(picture->pixel(300, 20), qRgb(255, 255, 255));
    int red = 0;
    const QRect label = form.movLabel1->geometry();
    for (int y = label.top(); y <= label.bottom(); ++y) {
        for (int x = label.left(); x <= label.right(); ++x) {
            // Adds 1 for a pure red pixel; blended edge pixels of the letters do not count.
            // QRect's bottom() and right() are inclusive, hence the <= in both loops.
            red += picture->pixel(x, y) == qRgb(255, 0, 0);
        }
    }
    EXPECT_GT(red, 20) << "the label's text is in the picture";
    // Stepping back gives the loaded picture, 100 wide, so the capture was recorded as a step of
    // its own.
    EXPECT_EQ(form.workbench().stepBack().width(), 100);
}

TEST_F(RealCapture, CopyDesktopTakesTheScreenBehindAtOnePixelLessEachWay) {
    TForm1& form = gui.main();
    TForm4* menu = gui.windows->Form4.get();
    menu->show(); // centred over the main window, so it would show in a careless capture
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // Position and size are read before the command, because the expected pixels depend on where
    // the picture area was at that moment.
    const QPoint origin = form.Image1->mapToGlobal(QPoint(0, 0));
    const QSize client = form.size();

    form.runCommand(9);
    ASSERT_TRUE(gui.errors.isEmpty()) << gui.errors.join(' ').toStdString();
    const QImage* picture = form.workbench().picture().bitmap();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->format(), QImage::Format_BGR888);
    // A 400 x 300 client area would give a 399 x 299 picture.
    ASSERT_EQ(picture->size(), client - QSize(1, 1));
    int wrong = 0;
    for (int y = 0; y < picture->height(); ++y) {
        for (int x = 0; x < picture->width(); ++x) {
            // A capture shifted by a single pixel changes red or green nearly everywhere, and a
            // window left in the way breaks the pattern. Counting gives one failure message
            // instead of thousands.
            wrong += picture->pixel(x, y) != patternAt(origin + QPoint(x, y));
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels that are not the screen behind the picture area";
    EXPECT_TRUE(form.isVisible());
    // Windows come back through the X server some time after the command returns, so visibility
    // and focus are polled.
    EXPECT_TRUE(eventually([&] { return menu->isVisible(); })) << "the Menu window comes back";
    EXPECT_TRUE(eventually([&] { return form.isActiveWindow(); }))
        << "and the keys to the main window";
    EXPECT_EQ(form.size(), client);
    EXPECT_EQ(form.workbench().stepBack().width(), 422) << "the start picture";
}

TEST_F(RealCapture, CopyDesktopNeitherRereadsTheSettingsNorShowsAHiddenMenuWindow) {
    TForm1& form = gui.main();
    ASSERT_FALSE(gui.windows->Form4->isVisible());
    gui.windows->Form3->Memo1->setPlainText("Typed since the start");
    // The file now says otherwise; showing the window again must not read it.
    QFile file(form.settingsFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The stored text differs from the typed one and the stored colour from the white expected at
    // the end, so a second read of the file would show up in the checks.
    file.write("[45]\r\nFloater=1\r\nText=Stored,\r\nFormColor=0\r\n");
    file.close();

    form.JvItemsPanel1ItemClick(9);
    EXPECT_EQ(form.workbench().picture().width(), form.width() - 1);
    EXPECT_TRUE(form.isVisible());
    // An absence cannot be polled for: a Menu window shown by mistake gets time to appear before
    // the check.
    QTest::qWait(100);
    EXPECT_FALSE(gui.windows->Form4->isVisible());
    EXPECT_EQ(gui.windows->Form3->Memo1->toPlainText(), "Typed since the start");
    EXPECT_EQ(form.Color, vellumark::Colour::fromRgb(255, 255, 255));
}
