/*
 * Checks the title label from typing its text to stamping it into the picture. Text in Form3's
 * memo becomes the label's caption, broken where the memo wraps, with the main window's font and
 * colour. The label can then be shown, dragged and double-clicked, and command 16 draws it into
 * the bitmap and hides it. The tests drive this through real mouse events and command numbers, 14
 * to toggle the label and 16 to stamp. Stamping needs a showing label, so 14 comes before 16 in
 * the tests that expect a stamp. Where the result matters, window pixels grabbed before the stamp
 * are compared with the picture afterwards.
 */
#include "fixtures.h"
#include "gui_support.h"
#include "option_controls.h"
#include "title/caption.h"
#include "title/stamp.h"
#include "title/title_font.h"
#include "windows/menu_window.h"
#include "windows/picture_view.h"
#include "windows/text_box_window.h"
#include "windows/title_label.h"

#include <QApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <gtest/gtest.h>

using fixtures::rgbAt;

namespace {

// The lines a shown memo has actually laid out.
QStringList laidOutLines(const QPlainTextEdit* memo) {
    QStringList lines;
    for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        // A wrapped paragraph is one block with several layout lines, so it adds one entry for
        // each row on screen. The rows come from the layout itself, which makes this an
        // independent check on displayedLines().
        for (int i = 0; i < layout->lineCount(); ++i) {
            lines.append(
                block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength()));
        }
    }
    return lines;
}

// The button argument is the one that caused the event, and held is the state after it: a press
// includes its button, a release no longer does, and a move passes NoButton with the button still
// held. The global position is worked out from where the target is now, so local coordinates sent
// to a label that has moved count from its new place. sendEvent returns after the event is
// handled, so callers can check the result at once.
void sendMouse(QWidget* target, QEvent::Type type, Qt::MouseButton button, QPoint local,
               Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)), button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A double-click as the platform delivers it: press, release, double-click, release.
void doubleClick(QWidget* target, QPoint local) {
    sendMouse(target, QEvent::MouseButtonPress, Qt::LeftButton, local, Qt::LeftButton);
    sendMouse(target, QEvent::MouseButtonRelease, Qt::LeftButton, local, Qt::NoButton);
    sendMouse(target, QEvent::MouseButtonDblClick, Qt::LeftButton, local, Qt::LeftButton);
    sendMouse(target, QEvent::MouseButtonRelease, Qt::LeftButton, local, Qt::NoButton);
}

// The accessors return references to widgets that belong to the fixture's windows, so they must
// not be used after the fixture is gone.
struct TitleGui : GuiFixture {
    using GuiFixture::GuiFixture;
    TForm3& textBox() { return *windows->Form3; }
    TForm4& menu() { return *windows->Form4; }
    TMovinglabel& label() { return *main().movLabel1; }
};

} // namespace

TEST(TitleLabel, StartsHiddenWithTheDefaultCaptionInTheMainWindowsFont) {
    TitleGui gui; // as created, before the settings are read
    TMovinglabel& label = gui.label();
    // isVisible() would be false for any child while the main window is hidden; isHidden() tells
    // the label's own state.
    EXPECT_TRUE(label.isHidden());
    EXPECT_EQ(label.parentWidget(), &gui.main());
    EXPECT_EQ(label.Caption(), "TITLE LABEL");
    EXPECT_EQ(label.pos(), QPoint(71, 34));
    EXPECT_EQ(label.Color(), QColor(252, 205, 235));
    EXPECT_TRUE(label.Transparent());
    EXPECT_TRUE(label.Moveable);
    EXPECT_EQ(label.font(), gui.main().font());
    EXPECT_EQ(label.font().pixelSize(), 13);
    EXPECT_TRUE(label.font().bold());
    EXPECT_EQ(label.look().textColour, QColor(255, 0, 0));
    EXPECT_EQ(label.size(), vellumark::measureCaption("TITLE LABEL", label.font()));

    // The first showing reads the settings: with no file, an empty title and the default
    // background colour. "Show TITLE Label" then puts the default caption back.
    gui.show();
    EXPECT_FALSE(label.isVisible());
    EXPECT_EQ(label.Caption(), "");
    EXPECT_EQ(label.Color(), QColor(244, 244, 244));
    EXPECT_EQ(label.pos(), QPoint(71, 34));
    gui.main().runCommand(14);
    EXPECT_TRUE(label.isVisible());
    EXPECT_EQ(label.Caption(), "TITLE LABEL");
    EXPECT_EQ(label.size(), vellumark::measureCaption("TITLE LABEL", label.font()));
}

// The caption with three lines has an empty one in the middle, which takes up height too. The last
// check changes the main window's font and leaves the label alone, so the new size proves that the
// label picked the font up and measured itself again.
TEST(TitleLabel, SizesItselfToTheCaptionAndFollowsTheFont) {
    TitleGui gui;
    TMovinglabel& label = gui.label();
    label.setCaption("Harbour\r\n\r\nat Evening");
    const QSize three = label.size();
    EXPECT_EQ(three, vellumark::measureCaption("Harbour\r\n\r\nat Evening", label.font()));
    label.setCaption("Harbour");
    EXPECT_LT(label.height(), three.height());
    QFont bigger = gui.main().font();
    bigger.setPixelSize(40);
    gui.main().setFont(bigger);
    EXPECT_EQ(label.size(), vellumark::measureCaption("Harbour", bigger));
}

TEST(TitleLabel, PaintsTheBackgroundOnlyWhenNotTransparent) {
    TitleGui gui;
    gui.show();
    TMovinglabel& label = gui.label();
    // Spaces give the label a width but leave no ink, so every pixel in it is background.
    label.setCaption("          ");
    label.show();
    const QImage seeThrough = gui.main().grab(label.geometry()).toImage();
    // The label's pixel is compared with the window's top left corner, which works because the
    // start picture has the same colour in both places.
    EXPECT_EQ(rgbAt(seeThrough, 2, 2), rgbAt(gui.main().grab(QRect(0, 0, 1, 1)).toImage(), 0, 0))
        << "the picture shows through";
    label.setTransparent(false);
    label.setColor(QColor(10, 200, 30));
    const QImage coloured = gui.main().grab(label.geometry()).toImage();
    for (const QPoint at : {QPoint(0, 0), QPoint(coloured.width() - 1, coloured.height() - 1)}) {
        // 0x0AC81E is the colour 10, 200, 30 set above; the two opposite corners show that the
        // fill reaches the whole label.
        EXPECT_EQ(rgbAt(coloured, at.x(), at.y()), 0x0AC81Eu);
    }
}

TEST(TitleLabel, ShowTitleLabelPutsTheDefaultCaptionInOnlyWhenEmpty) {
    TitleGui gui;
    gui.show();
    TForm1& form = gui.main();
    gui.textBox().Memo1->setPlainText("Harbour");
    EXPECT_EQ(gui.label().Caption(), "Harbour");
    form.runCommand(14);
    EXPECT_TRUE(gui.label().isVisible());
    EXPECT_EQ(gui.label().Caption(), "Harbour");

    // Emptied while showing: the command puts the default in and hides, then shows.
    gui.textBox().Memo1->setPlainText("");
    EXPECT_EQ(gui.label().Caption(), "");
    // The label is showing, so this command hides it, yet the default caption is filled in first.
    // The next round therefore empties the memo again before it tests showing.
    form.runCommand(14);
    EXPECT_FALSE(gui.label().isVisible());
    EXPECT_EQ(gui.label().Caption(), "TITLE LABEL");
    gui.textBox().Memo1->setPlainText("");
    form.runCommand(14);
    EXPECT_TRUE(gui.label().isVisible());
    EXPECT_EQ(gui.label().Caption(), "TITLE LABEL");

    // The next memo change, Text Box resize, "Font" or "Font Colour" empties it again.
    const std::function<void()> resyncs[] = {
        [&] { gui.textBox().Memo1->setPlainText(""); },
        [&] { gui.textBox().resize(300, 200); },
        [&] { gui.menu().Button2Click(); },
        [&] { gui.menu().Button4Click(); },
    };
    // Qt holds back the resize event of a hidden widget until it is shown, so the Text Box has to
    // be on screen for the resize case to act at once.
    gui.textBox().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gui.textBox()));
    // Both dialogs are replaced by ones that return no choice, as on Cancel. No modal window
    // blocks the test, and the caption has to be brought back in line even though nothing was
    // chosen.
    gui.menu().chooseColour = [](const QColor&) { return std::nullopt; };
    gui.menu().chooseFont = [](const TForm4::FontChoice&) { return std::nullopt; };
    for (const auto& resync : resyncs) {
        // The default is put back before each action, so each one has to empty the caption by
        // itself.
        gui.label().setCaption("TITLE LABEL");
        resync();
        EXPECT_EQ(gui.label().Caption(), "");
    }
}

// After the window was made smaller, a label shown wholly outside the client area comes
// to the nearest place inside it; one showing at least in part stays where it was put.
TEST(TitleLabel, ShownWhollyOutsideTheClientAreaComesInside) {
    TitleGui gui;
    gui.show();
    TForm1& form = gui.main();
    TMovinglabel& label = gui.label();
    gui.textBox().Memo1->setPlainText("Harbour"); // the title, as the user types it
    const QSize size = label.size();
    form.resize(420, 268);

    // Expected places follow from the label's size. With a client area 200 wide and a label w
    // wide, one lying wholly to the right ends at x = 200 - w, flush with the edge. Columns run
    // from 0 to 199, so a label at x = 200 is already outside. One at 200 - w / 2 still shows half
    // of itself and keeps its place.
    const struct Case {
        const char* what;
        QPoint at;
        QSize client;
        QPoint shownAt;
    } cases[] = {
        {"right of a smaller window", {300, 100}, {200, 150}, {200 - size.width(), 100}},
        {"below it", {20, 200}, {200, 150}, {20, 150 - size.height()}},
        {"beyond its bottom-right corner",
         {500, 400},
         {200, 150},
         {200 - size.width(), 150 - size.height()}},
        {"above and left", {-300, -200}, {420, 268}, {0, 0}},
        {"partly inside stays",
         {200 - size.width() / 2, 140},
         {200, 150},
         {200 - size.width() / 2, 140}},
        {"touching the edge from outside", {200, 10}, {200, 150}, {200 - size.width(), 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Command 14 toggles, so the label must be hidden first for the command to show it.
        label.hide();
        label.move(c.at);
        form.resize(c.client);
        // Stops here if the window did not take the requested size, since the expected places
        // below are worked out from it.
        ASSERT_EQ(form.size(), c.client);
        form.runCommand(14); // Show TITLE Label
        ASSERT_TRUE(label.isVisible());
        EXPECT_EQ(label.pos(), c.shownAt);
        EXPECT_EQ(label.size(), size);
    }

    // A double-click in the memo shows it the same way.
    label.hide();
    // The window still has the 200 x 150 client area of the last case. Just x is outside, so y
    // stays at 30.
    label.move(900, 30);
    gui.textBox().Memo1DblClick();
    ASSERT_TRUE(label.isVisible());
    EXPECT_EQ(label.pos(), QPoint(200 - size.width(), 30));

    // Dragged out while it shows, it stays where the mouse left it.
    label.move(900, 30);
    EXPECT_EQ(label.pos(), QPoint(900, 30));
}

TEST(TitleLabel, CaptionFromTheMemo) {
    TitleGui gui;
    struct Case {
        QString memo;
        QString caption;
    };
    // White space is trimmed from the ends of the whole text, but an empty line in the middle
    // stays. Lines are joined with CRLF. An ampersand is plain text and not a mark for a keyboard
    // shortcut.
    const Case cases[] = {
        {"  Summer evening  \r\n", "Summer evening"},
        {"Harbour\n\nEvening", "Harbour\r\n\r\nEvening"},
        {"\n\n  \n", ""},
        {"", ""},
        {"A&B", "A&B"},
    };
    for (const Case& c : cases) {
        gui.textBox().Memo1->setPlainText(c.memo);
        EXPECT_EQ(gui.label().Caption(), c.caption) << c.memo.toStdString();
    }
    // The memo shows the title's font and colour.
    EXPECT_EQ(gui.textBox().Memo1->font(), gui.main().font());
    EXPECT_EQ(gui.textBox().Memo1->palette().color(QPalette::Text), QColor(255, 0, 0));
}

TEST(TitleLabel, LineBreaksFollowTheMemosWrapping) {
    TitleGui gui;
    TForm3& textBox = gui.textBox();
    const QString line = "Evening light over the old harbour wall and the boats lying still "
                         "in the water of the bay";
    // Hidden, as at start: the memo still wraps at its width.
    textBox.Memo1->setPlainText(line);
    const QString narrow = gui.label().Caption();
    EXPECT_TRUE(narrow.contains("\r\n")) << narrow.toStdString();
    // Taking the breaks out gives back the exact line, so the space at which a row wraps stays in
    // the caption; without it two words would run together.
    EXPECT_EQ(QString(narrow).remove("\r\n"), line);

    textBox.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&textBox));
    // Different widths put the breaks at different words. The memo's rows and the caption must
    // agree at each of them.
    for (const int width : {120, 150, 233, 397}) {
        textBox.resize(width, 169);
        QCoreApplication::processEvents();
        // What the caption is built from is what the memo shows.
        EXPECT_EQ(textBox.displayedLines(), laidOutLines(textBox.Memo1)) << width;
        EXPECT_EQ(gui.label().Caption(), vellumark::BuildCaption(laidOutLines(textBox.Memo1)))
            << width;
    }
    // Wide enough for the line: no break.
    textBox.resize(1200, 169);
    QCoreApplication::processEvents();
    EXPECT_EQ(gui.label().Caption(), line);
}

TEST(TextBox, Edit1DoubleClickMakesTheFileNameTheTitle) {
    TitleGui gui;
    gui.textBox().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gui.textBox()));
    struct Case {
        QString field;
        QString title;
    };
    // The title is what follows the last separator, and both the backslash and the slash count as
    // one whatever the platform. Text without a separator is taken whole, and an empty field
    // empties the title.
    const Case cases[] = {
        {"D:\\photos\\harbour.jpg", "harbour.jpg"},
        {"/home/ann/photos/lake.png", "lake.png"},
        {"Clipboard File", "Clipboard File"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // A known old title shows that the text is replaced, which matters most for the empty
        // field, where doing nothing would otherwise pass.
        gui.textBox().Memo1->setPlainText("old title");
        gui.textBox().Edit1->setText(c.field);
        doubleClick(gui.textBox().Edit1, QPoint(5, 5));
        EXPECT_EQ(gui.textBox().Memo1->toPlainText(), c.title) << c.field.toStdString();
        EXPECT_EQ(gui.label().Caption(), c.title) << c.field.toStdString();
    }
}

TEST(TextBox, MemoDoubleClickTogglesTheLabelWithoutTheDefaultCaption) {
    TitleGui gui; // the main window stays hidden: the label's own flag toggles
    gui.textBox().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gui.textBox()));
    gui.textBox().Memo1->setPlainText("");
    ASSERT_EQ(gui.label().Caption(), "");
    // A QPlainTextEdit gets its mouse events through its viewport, so that is where a real
    // double-click arrives.
    QWidget* viewport = gui.textBox().Memo1->viewport();
    doubleClick(viewport, QPoint(10, 10));
    // isVisibleTo() asks whether the label would show if the main window did. That is needed here
    // because the main window stays hidden and isVisible() would be false either way.
    EXPECT_TRUE(gui.label().isVisibleTo(&gui.main()));
    // Unlike command 14, the double-click leaves an empty caption empty.
    EXPECT_EQ(gui.label().Caption(), "");
    doubleClick(viewport, QPoint(10, 10));
    EXPECT_FALSE(gui.label().isVisibleTo(&gui.main()));
}

TEST(TextBox, StatusBarPanelAndFieldLayout) {
    TitleGui gui;
    TForm3& textBox = gui.textBox();
    EXPECT_EQ(textBox.ALStatusBar1->panelText, "Loaded File Name");
    EXPECT_EQ(textBox.ALStatusBar1->panelWidth, 140);
    EXPECT_EQ(textBox.ALStatusBar1->height(), 27);
    EXPECT_EQ(textBox.Edit1->parentWidget(), textBox.ALStatusBar1);
    EXPECT_EQ(textBox.Edit1->geometry(), QRect(94, 5, 275, 19));
    EXPECT_EQ(textBox.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(textBox.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The memo fills the window down to the status bar, whose height of 27 is checked above.
    EXPECT_EQ(textBox.Memo1->geometry(), QRect(0, 0, textBox.width(), textBox.height() - 27));
    EXPECT_EQ(textBox.memoColor(), QColor(244, 244, 244));
    // The batch tool wraps titles at this width.
    EXPECT_EQ(textBox.memoTextWidth(), vellumark::kTextBoxMemoTextWidth);
}

TEST(TitleLabel, DoubleClickTogglesTheTextBox) {
    TitleGui gui;
    gui.show();
    gui.label().show();
    doubleClick(&gui.label(), QPoint(3, 3));
    EXPECT_TRUE(gui.textBox().isVisible());
    doubleClick(&gui.label(), QPoint(3, 3));
    EXPECT_FALSE(gui.textBox().isVisible());
    // Each double-click holds two presses, and a press can start a drag. The releases must have
    // ended them, or the label would stick to the mouse. The override cursor belongs to the whole
    // application, so one left behind would also reach the tests that follow.
    EXPECT_FALSE(gui.label().dragging());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A new fixture for each button gives each the same starting place. With the label at (71, 34),
// the first move of 50 takes it to (121, 34), and the second, 200 left and 100 up, to (-79, -66).
TEST(TitleLabel, DragKeepsTheGrabPointUnderTheMouse) {
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        TitleGui gui;
        gui.show();
        TMovinglabel& label = gui.label();
        label.show();
        const QPoint start = label.pos();
        // Grab 10 pixels from the left edge and move the mouse 50 to the right.
        sendMouse(&label, QEvent::MouseButtonPress, button, QPoint(10, 4), button);
        EXPECT_TRUE(label.dragging());
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::SizeAllCursor);
        // The local x of 60 is 50 to the right of the grab point, so the label moves by 50.
        sendMouse(&label, QEvent::MouseMove, Qt::NoButton, QPoint(60, 4), button);
        EXPECT_EQ(label.pos(), start + QPoint(50, 0)) << button;
        EXPECT_EQ(label.grabPoint(), QPoint(10, 4));
        EXPECT_EQ(label.cursor().shape(), Qt::SizeAllCursor);
        // Now 10 pixels from the new left edge is under the mouse; move up and left, off
        // the window: no bounds.
        sendMouse(&label, QEvent::MouseMove, Qt::NoButton, QPoint(10 - 200, 4 - 100), button);
        EXPECT_EQ(label.pos(), start + QPoint(50 - 200, -100));
        // Released exactly at the grab point, so the release calls for no further movement.
        sendMouse(&label, QEvent::MouseButtonRelease, button, QPoint(10, 4), Qt::NoButton);
        EXPECT_FALSE(label.dragging());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // Moving without a button pressed does not move it.
        sendMouse(&label, QEvent::MouseMove, Qt::NoButton, QPoint(40, 4), Qt::NoButton);
        EXPECT_EQ(label.pos(), start + QPoint(50 - 200, -100));
        EXPECT_EQ(label.cursor().shape(), Qt::ArrowCursor);
    }
}

// The mouse goes through the same press, move and release as in a real drag, so the flag alone is
// what holds the label in place.
TEST(TitleLabel, NotMoveableDoesNotDrag) {
    TitleGui gui;
    gui.show();
    TMovinglabel& label = gui.label();
    label.show();
    label.Moveable = false;
    const QPoint start = label.pos();
    sendMouse(&label, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(5, 5), Qt::LeftButton);
    sendMouse(&label, QEvent::MouseMove, Qt::NoButton, QPoint(40, 30), Qt::LeftButton);
    sendMouse(&label, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(40, 30), Qt::NoButton);
    EXPECT_EQ(label.pos(), start);
    EXPECT_EQ(label.grabPoint(), QPoint(5, 5)) << "the grab point is taken in every case";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(TitleStampCommand, LandsExactlyWhereTheLabelWasShown) {
    QTemporaryDir dir;
    // At 300 x 200 the picture fits the 420 x 268 window and is drawn unscaled from the top left
    // corner. Window and picture coordinates therefore match, and where can be used for both.
    const QString photo = writePicture(dir.path(), "photo.png", 300, 200, qRgb(30, 110, 60));
    for (const bool transparent : {true, false}) {
        TitleGui gui({photo});
        gui.show();
        gui.textBox().Memo1->setPlainText("Harbour\nat Evening");
        gui.main().runCommand(14);
        TMovinglabel& label = gui.label();
        label.setTransparent(transparent);
        label.move(37, 51);
        const QRect where = label.geometry();
        // Grabbed while the label is still showing, because command 16 hides it.
        const QImage before = gui.main().grab(where).toImage();
        gui.main().runCommand(16);
        ASSERT_TRUE(gui.messages.isEmpty()) << gui.messages.join('|').toStdString();
        EXPECT_FALSE(label.isVisible());
        const QImage& picture = *gui.main().workbench().picture().bitmap();
        const QImage after = gui.main().grab(where).toImage();
        // Two comparisons for each pixel: the bitmap holds what the label showed, and the window
        // looks the same now that the label is gone.
        for (int y = 0; y < where.height(); ++y) {
            for (int x = 0; x < where.width(); ++x) {
                ASSERT_EQ(rgbAt(picture, where.x() + x, where.y() + y), rgbAt(before, x, y))
                    << x << "," << y << (transparent ? " transparent" : " opaque");
                ASSERT_EQ(rgbAt(after, x, y), rgbAt(before, x, y)) << x << "," << y;
            }
        }
        // Step back restores the picture without the title.
        gui.main().workbench().picture() = gui.main().workbench().stepBack();
        // The bitmap is fetched again because the assignment replaced the picture's content. Point
        // (40, 55) lies inside the label placed at (37, 51), so the opaque stamp had covered it;
        // 0x1E6E3C is the photo's own 30, 110, 60.
        EXPECT_EQ(rgbAt(*gui.main().workbench().picture().bitmap(), 40, 55), 0x1E6E3Cu);
    }
}

TEST(TitleStampCommand, ReadsDecorationAndMergeFromTheMenuWindow) {
    QTemporaryDir dir;
    const QString photo = writePicture(dir.path(), "photo.png", 300, 200, qRgb(0, 0, 0));
    TitleGui gui({photo});
    gui.show();
    gui.textBox().Memo1->setPlainText("HIH");
    gui.label().move(20, 20);
    gui.menu().setFontDecoration(0);
    // A merge of 50 mixes the title half and half with the picture. On black, red 255 becomes
    // 127.5, cut to 127, which is 0x7F.
    gui.menu().setMergeValue(50);
    gui.main().runCommand(14);
    gui.main().runCommand(16);
    const QImage& picture = *gui.main().workbench().picture().bitmap();
    // Half of pure red on black, and half of the dark grey below right of it.
    bool halfRed = false, halfDark = false;
    // Where the letters fall depends on the font, so the whole picture is searched. One fully
    // covered pixel of each colour is enough.
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            halfRed |= rgbAt(picture, x, y) == 0x7F0000u;
            halfDark |= rgbAt(picture, x, y) == 0x343434u;
        }
    }
    EXPECT_TRUE(halfRed);
    EXPECT_TRUE(halfDark);
}

TEST(TitleStampCommand, RefusalsShowTheirBoxAndKeepTheLabel) {
    QTemporaryDir dir;
    const QString small = writePicture(dir.path(), "small.png", 300, 200);
    const QString exact = writePicture(dir.path(), "exact.png", 420, 268);
    const QString wider = writePicture(dir.path(), "wider.png", 421, 268);
    const QString taller = writePicture(dir.path(), "taller.png", 420, 269);
    const QString tiny = writePicture(dir.path(), "tiny.png", 20, 10);
    struct Case {
        QString picture;
        bool show;
        QString message; // empty: stamped
    };
    // The sizes lie around the client area of 420 x 268: an exact fit, one pixel too wide, one too
    // tall, and a picture smaller than the label. Being larger than the window is no reason to
    // refuse; having no room for the text is.
    const Case cases[] = {
        {small, false, "Title Label must be showing!"},
        {exact, true, ""},
        // Shown scaled down: stamped at the picture's own size.
        {wider, true, ""},
        {taller, true, ""},
        {tiny, true, "Text too large for image"},
        {"", true, ""}, // the start picture, 422 x 270
    };
    for (const Case& c : cases) {
        TitleGui gui(c.picture.isEmpty() ? QStringList() : QStringList{c.picture});
        gui.show();
        ASSERT_EQ(gui.main().size(), QSize(420, 268));
        if (c.show) {
            gui.main().runCommand(14);
        }
        // Emptied first, so that afterwards its content tells whether command 16 saved the
        // picture: a stamp does, a refusal leaves it empty.
        gui.main().workbench().stepBack().clear();
        gui.main().runCommand(16);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(gui.messages.isEmpty()) << c.picture.toStdString();
            EXPECT_FALSE(gui.label().isVisible());
            EXPECT_FALSE(gui.main().workbench().stepBack().isEmpty());
            continue;
        }
        EXPECT_EQ(gui.messages, QStringList{c.message}) << c.picture.toStdString();
        EXPECT_TRUE(gui.errors.isEmpty());
        EXPECT_EQ(gui.label().isVisible(), c.show);
        // When command 14 was not run, the caption is still the empty one from the first showing.
        // Otherwise it is the default that the command filled in, and the refusal has left it
        // alone.
        EXPECT_EQ(gui.label().Caption(), c.show ? "TITLE LABEL" : "");
        EXPECT_TRUE(gui.main().workbench().stepBack().isEmpty()) << c.picture.toStdString();
    }
}

TEST(TitleStampCommand, PlaceholdersShowFilledFromThePictureAndStampAsShown) {
    QTemporaryDir dir;
    const QString photo = writePicture(dir.path(), "photo.jpg", 300, 200, qRgb(30, 110, 60));
    // Needs exiftool on the search path. QProcess::execute returns a negative value when the
    // program cannot be started, so the ASSERT stops the test in that case too. The tags are
    // written before the fixture opens the photo. No lens is among them, so the text after the bar
    // in {lens|no lens} is used.
    ASSERT_EQ(QProcess::execute("exiftool",
                                {"-q", "-overwrite_original", "-Make=Canon", "-Model=Canon EOS R5",
                                 "-DateTimeOriginal=2021:07:04 13:45:09", photo}),
              0);
    TitleGui gui({photo});
    gui.show();
    gui.textBox().Memo1->setPlainText("{camera}\n{date:d MMMM yyyy} {lens|no lens}");
    TMovinglabel& label = gui.label();
    EXPECT_EQ(label.Caption(), "Canon EOS R5\r\n4 July 2021 no lens");
    // The label shows the filled-in text, while titleCaption() keeps the placeholders as typed.
    EXPECT_EQ(gui.main().titleCaption(), "{camera}\r\n{date:d MMMM yyyy} {lens|no lens}");

    // A narrow Text Box breaks the line, but never inside a placeholder.
    gui.textBox().resize(120, gui.textBox().height());
    // The date placeholder has spaces inside it where a row could wrap. A break there would leave
    // a piece that cannot be filled in, with its brace still showing.
    EXPECT_FALSE(label.Caption().contains(u'{')) << label.Caption().toStdString();
    EXPECT_TRUE(label.Caption().contains("4 July 2021")) << label.Caption().toStdString();
    // Back to the wide size before stamping, so that the caption again has just the line break
    // typed in the memo.
    gui.textBox().resize(397, gui.textBox().height());

    gui.main().runCommand(14);
    label.move(12, 14);
    const QRect where = label.geometry();
    const QImage before = gui.main().grab(where).toImage();
    gui.main().runCommand(16);
    ASSERT_TRUE(gui.messages.isEmpty() && gui.errors.isEmpty())
        << (gui.messages + gui.errors).join('|').toStdString();
    const QImage& picture = *gui.main().workbench().picture().bitmap();
    for (int y = 0; y < where.height(); ++y) {
        for (int x = 0; x < where.width(); ++x) {
            ASSERT_EQ(rgbAt(picture, where.x() + x, where.y() + y), rgbAt(before, x, y))
                << x << "," << y;
        }
    }
    // Other pictures of a folder run get the placeholders, not this picture's values.
    EXPECT_TRUE(gui.main().stepRecord.recipeText().contains(
        "text \"{camera}\\n{date:d MMMM yyyy} {lens|no lens}\""))
        << gui.main().stepRecord.recipeText().toStdString();
}

TEST(TitleStampCommand, AnUnknownPlaceholderIsRefusedBeforeAnythingChanges) {
    QTemporaryDir dir;
    const QString photo = writePicture(dir.path(), "photo.png", 300, 200, qRgb(30, 110, 60));
    TitleGui gui({photo});
    gui.show();
    gui.textBox().Memo1->setPlainText("Trip on {dtae}");
    // The label shows an unknown placeholder as typed; the refusal comes with the stamp command.
    EXPECT_EQ(gui.label().Caption(), "Trip on {dtae}");
    gui.main().runCommand(14);
    gui.main().workbench().stepBack().clear();
    // This copy keeps the present pixels: QImage shares data between copies until one of them is
    // written to, so a later stamp would not change it.
    const QImage before = *gui.main().workbench().picture().bitmap();
    gui.main().runCommand(16);
    EXPECT_TRUE(gui.errors.isEmpty());
    ASSERT_EQ(gui.messages.size(), 1);
    EXPECT_TRUE(gui.messages[0].startsWith(
        "Unknown placeholder \"{dtae}\" in \"Trip on {dtae}\"; the placeholders are {stem}, "))
        << gui.messages[0].toStdString();
    // The refusal comes before any work on the picture: the pixels are equal, nothing was saved
    // for stepping back, and the label still shows.
    EXPECT_EQ(*gui.main().workbench().picture().bitmap(), before);
    EXPECT_TRUE(gui.main().workbench().stepBack().isEmpty());
    EXPECT_TRUE(gui.label().isVisible());
}
