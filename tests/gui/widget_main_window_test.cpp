/*
 * Exercises the main window through its menu positions, keys, wheel, drops and command line, and
 * reads the outcome from captions, the working picture, the file-name field and the fixture's
 * lists of errors and messages. Arguments go to the fixture's constructor, but the file-name field
 * is filled only by show(), so order matters in the loading tests. A command number is a position
 * in the menu counted from 0, separators included, so moving a menu item changes the meaning of
 * numbers throughout. Expected captions for loaded pictures come from shrinking them in proportion
 * into the window, 420 x 268 at the start.
 */
#include "command_list.h"
#include "command_table.h"
#include "gui_support.h"
#include "windows/files_list_window.h"
#include "windows/menu_window.h"
#include "windows/picture_view.h"
#include "windows/text_box_window.h"
#include "windows/title_label.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// One expected menu position. An empty caption marks a separator, and the handler is compared with
// the command table, not with the menu's action.
struct MenuRow {
    const char* item;
    const char* caption;
    const char* shortcut; // as the menu shows it
    const char* handler;
};

// The order is what is tested: a row's index is the number given to runCommand(), so "Step Back
// One" is 10 and "Readme" is 20. Both rotations name the same handler, so the handler's name alone
// does not tell the direction.
const MenuRow kMenu[] = {
    {"Files1", "Select Images Folder", "Ctrl+F", "Files1Click"},
    {"LoadImage1", "Load Image", "Ctrl+I", "LoadImage1Click"},
    {"ResizeImage1", "Resize Image", "Ctrl+R", "ResizeImage1Click"},
    {"ResizetoWindow1", "Resize + Whitespace", "Ctrl+W", "ResizetoWindow1Click"},
    {"ResizewithBorder1", "Resize + Surround", "Ctrl+S", "ResizewithBorder1Click"},
    {"RotateImage1", "Rotate Image Right", "Ctrl+Right", "RotateImage1Click"},
    {"RotateImageLeft1", "Rotate Image Left", "Ctrl+Left", "RotateImage1Click"},
    {"ClearImage1", "Clear Image", "Ctrl+X", "ClearImage1Click"},
    {"CopyWindow1", "Copy Window", "Ctrl+Y", "CopyWindow1Click"},
    {"copy1", "Copy Desktop", "Ctrl+D", "copy1Click"},
    {"Restore1", "Step Back One", "Del", "Restore1Click"},
    {"N1", "", "", ""},
    {"Options1", "Floating Menu/Options", "", "Options1Click"},
    {"extBox1", "Show TEXT Box", "Ctrl+B", "extBox1Click"},
    {"itleLabel1", "Show TITLE Label", "Ctrl+L", "itleLabel1Click"},
    {"N3", "", "", ""},
    {"StampTitle1", "ADD TITLE TEXT", "Ctrl+M", "StampTitle1Click"},
    {"SaveImage1", "Save Image", "", "SaveImage1Click"},
    {"N2", "", "", ""},
    {"EXIT1", "EXIT", "Esc", "EXIT1Click"},
    {"Readme1", "Readme", "", "Readme1Click"},
};

} // namespace

TEST(CommandMenu, TwentyOneItemsInOrderWithCaptionsAndShortcuts) {
    GuiFixture gui;
    const QList<QAction*> actions = gui.main().PopupMenu1->actions();
    // The loop indexes the actions by position, so a wrong count has to end the test here.
    ASSERT_EQ(actions.size(), 21);
    ASSERT_EQ(gui.main().menuItems, actions);
    const auto table = commandTable();
    for (int i = 0; i < 21; ++i) {
        const MenuRow& row = kMenu[i];
        QAction* action = actions[i];
        EXPECT_EQ(action->objectName(), row.item) << i;
        // Compared before separators are skipped, so a separator must have an empty handler name
        // in the command table.
        EXPECT_EQ(table[i].handlerName, QString::fromLatin1(row.handler)) << i;
        if (QString::fromLatin1(row.caption).isEmpty()) {
            EXPECT_TRUE(action->isSeparator()) << i;
            continue;
        }
        EXPECT_EQ(action->text(), row.caption) << i;
        // The native form is what the user reads in the menu; the strings in the table expect
        // modifiers as words, such as "Ctrl+F".
        EXPECT_EQ(action->shortcut().toString(QKeySequence::NativeText), row.shortcut) << i;
        EXPECT_TRUE(action->isEnabled());
        EXPECT_FALSE(action->isCheckable());
    }
}

TEST(MainWindow, StartsWithTheStartPictureAndOnlyItselfVisible) {
    GuiFixture gui;
    gui.show();
    EXPECT_EQ(gui.main().size(), QSize(420, 268));
    EXPECT_EQ(gui.main().windowTitle(), "Image size: 420 x 268 pixels");
    const auto& picture = gui.main().workbench().picture();
    ASSERT_NE(picture.bitmap(), nullptr);
    EXPECT_EQ(picture.bitmap()->format(), QImage::Format_RGB32);
    // The start picture is 422 pixels wide although the caption says 420: the caption gives the
    // size shown, not the size of the bitmap. Later tests recognise the start picture by this
    // width.
    EXPECT_EQ(picture.width(), 422);
    EXPECT_FALSE(gui.windows->Form2->isVisible());
    EXPECT_FALSE(gui.windows->Form3->isVisible());
    EXPECT_FALSE(gui.windows->Form4->isVisible());
    EXPECT_FALSE(gui.main().movLabel1->isVisible());
    EXPECT_EQ(gui.windows->Form3->windowTitle(), "Text Box");
    EXPECT_EQ(gui.windows->Form2->windowTitle(), "Files list");
    EXPECT_EQ(gui.windows->Form4->windowTitle(), "Menu");
    EXPECT_TRUE(gui.windows->Form3->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(gui.windows->Form4->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST(MainWindow, ToggleAndShowCommands) {
    GuiFixture gui;
    gui.show();
    TForm1& form = gui.main();
    // Position 13 is the text box and 12 the floating menu; both toggle, while 0, the files list,
    // only shows its window.
    form.runCommand(13);
    EXPECT_TRUE(gui.windows->Form3->isVisible());
    form.runCommand(13);
    EXPECT_FALSE(gui.windows->Form3->isVisible());
    form.runCommand(12);
    EXPECT_TRUE(gui.windows->Form4->isVisible());
    form.runCommand(12);
    EXPECT_FALSE(gui.windows->Form4->isVisible());
    form.runCommand(0);
    form.runCommand(0); // shows, never hides
    EXPECT_TRUE(gui.windows->Form2->isVisible());
    // A separator or a position outside the menu does nothing.
    form.runCommand(11);
    // The last position is 20, so 21 is the first one outside the menu.
    form.runCommand(21);
    EXPECT_TRUE(gui.errors.isEmpty());
}

TEST(LoadPaths, CommandLineLoadsAndFillsTheFieldAtShowing) {
    QTemporaryDir dir;
    const QString photo = writePicture(dir.path(), "photo.png", 800, 400);
    struct Case {
        QString argument;
        int width; // of the working picture after start-up
    };
    // A width of 422 means the start picture survived, 800 that the argument was loaded.
    const Case cases[] = {
        {photo, 800},
        {dir.filePath("notes.txt"), 422},   // fails the extension test: start picture kept
        {dir.filePath("missing.png"), 422}, // passes, fails to load: start picture kept
    };
    for (const Case& c : cases) {
        GuiFixture gui({c.argument, "ignored-second-argument"});
        // Has to be read before show(), which fills the field.
        EXPECT_EQ(gui.windows->Form3->Edit1->text(), "") << "written only at showing";
        gui.show();
        // The field takes the argument even when its load failed, so it does not tell which
        // picture is shown.
        EXPECT_EQ(gui.windows->Form3->Edit1->text(), c.argument);
        EXPECT_EQ(gui.main().workbench().picture().width(), c.width) << c.argument.toStdString();
        const QImage* bitmap = gui.main().workbench().picture().bitmap();
        ASSERT_NE(bitmap, nullptr);
        // The format is a second witness: the start picture has 32 bits per pixel, a loaded file
        // 24.
        EXPECT_EQ(bitmap->format(), c.width == 422 ? QImage::Format_RGB32 : QImage::Format_BGR888);
    }
}

TEST(LoadPaths, FailedCommandLineLoadShowsTheErrorBox) {
    QTemporaryDir dir;
    // The file is never created, yet the error is about its extension: the name is judged before
    // the file is opened.
    const QString path = dir.filePath("photo.jp");
    GuiFixture gui({path});
    gui.show();
    // The error is not expected directly after show(); the event loop gets a turn to deliver it.
    QTest::qWait(1);
    QCoreApplication::processEvents();
    ASSERT_EQ(gui.errors.size(), 1);
    EXPECT_EQ(gui.errors[0], "Unknown picture file extension (.jp)");
}

TEST(LoadPaths, DroppedFileTakesTheFirstOnlyAndRecomputesTheCaption) {
    QTemporaryDir dir;
    const QString first = writePicture(dir.path(), "first.bmp", 300, 600);
    const QString second = writePicture(dir.path(), "second.bmp", 50, 50);
    GuiFixture gui;
    gui.show();
    gui.main().WMDropFiles({first, second});
    EXPECT_EQ(gui.windows->Form3->Edit1->text(), first);
    EXPECT_EQ(gui.main().workbench().picture().width(), 300);
    // 300 x 600 is limited by the height: 268 / 600 of 300 gives 134.
    EXPECT_EQ(gui.main().windowTitle(), "Image size: 134 x 268 pixels");

    // A text file loads nothing and shows nothing, but the caption is recomputed.
    gui.main().resize(400, 268);
    // Set after the resize, which may itself rewrite the caption; only the drop can then replace
    // "stale". At a width of 400 the height still limits the picture, so the numbers stay the
    // same.
    gui.main().setWindowTitle("stale");
    gui.main().WMDropFiles({dir.filePath("readme.txt")});
    EXPECT_EQ(gui.main().windowTitle(), "Image size: 134 x 268 pixels");
    EXPECT_EQ(gui.windows->Form3->Edit1->text(), first);
    EXPECT_TRUE(gui.errors.isEmpty());

    // A name longer than 255 characters is taken whole.
    QString deep = dir.path();
    // Common file systems limit a single name to 255 bytes, so the length is spread over four
    // folders of 80 letters: with their slashes they add 324 characters to the temporary path.
    for (int level = 0; level < 4; ++level) {
        deep += u'/' + QString(80, QChar(u'a' + level));
    }
    QDir().mkpath(deep);
    const QString longName = writePicture(deep, "deep.bmp", 11, 12);
    ASSERT_GT(longName.size(), 320);
    gui.main().WMDropFiles({longName});
    EXPECT_EQ(gui.windows->Form3->Edit1->text(), longName);
    EXPECT_EQ(gui.main().workbench().picture().width(), 11);
    EXPECT_TRUE(gui.errors.isEmpty());
}

TEST(LoadPaths, LoadImageDialogWritesTheFieldBeforeTheLoad) {
    QTemporaryDir dir;
    const QString photo = writePicture(dir.path(), "photo.png", 4000, 3000);
    GuiFixture gui;
    gui.show();
    // Answers the open dialog in the user's place; an empty answer stands for Cancel.
    gui.nextOpenChoice = photo;
    gui.main().runCommand(1);
    EXPECT_EQ(gui.windows->Form3->Edit1->text(), photo);
    // 4000 * 268 / 3000 is 357.3, and the fraction is dropped.
    EXPECT_EQ(gui.main().windowTitle(), "Image size: 357 x 268 pixels");

    // Cancel changes nothing; a failing file shows the error with the field already written.
    gui.nextOpenChoice.clear();
    gui.main().runCommand(1);
    EXPECT_EQ(gui.windows->Form3->Edit1->text(), photo);
    const QString broken = dir.filePath("broken.png");
    // The temporary QFile creates the file and closes it at the end of the statement, leaving an
    // empty file that exists but holds no PNG data.
    QFile(broken).open(QIODevice::WriteOnly);
    gui.nextOpenChoice = broken;
    gui.main().runCommand(1);
    EXPECT_EQ(gui.windows->Form3->Edit1->text(), broken);
    // The field already names the broken file while the picture is still the earlier one, so the
    // two can disagree after a failed load.
    EXPECT_EQ(gui.main().workbench().picture().width(), 4000);
    ASSERT_EQ(gui.errors.size(), 1);
    EXPECT_TRUE(gui.errors[0].startsWith("PNG:")) << gui.errors[0].toStdString();
    EXPECT_TRUE(gui.errors[0].endsWith(".")) << gui.errors[0].toStdString();

    // From the command list the same failure says the same.
    gui.main().JvItemsPanel1ItemClick(1);
    ASSERT_EQ(gui.errors.size(), 2);
    EXPECT_EQ(gui.errors[1], gui.errors[0]);
}

TEST(LoadPaths, ClipboardKeys) {
    QTemporaryDir dir;
    const QString photo = writePicture(dir.path(), "photo.bmp", 30, 20, qRgb(1, 2, 3));
    GuiFixture gui;
    gui.show();
    TForm1& form = gui.main();
    QLineEdit* field = gui.windows->Form3->Edit1;
    QClipboard* clipboard = QGuiApplication::clipboard();

    // Ctrl+C copies the working picture.
    QTest::keyClick(&form, Qt::Key_C, Qt::ControlModifier);
    // The copy has the bitmap's full 422 x 270, not the 420 x 268 shown.
    EXPECT_EQ(clipboard->image().size(), QSize(422, 270));

    // Ctrl+V pastes a bitmap and marks the field.
    QImage pasted(7, 5, QImage::Format_ARGB32);
    // Each source has its own width, 7 and 9 for the two clipboard images and 30 for the file, so
    // the width tells which one was read.
    pasted.fill(qRgba(200, 100, 50, 255));
    clipboard->setImage(pasted);
    QTest::keyClick(&form, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->text(), "Clipboard File");
    ASSERT_NE(form.workbench().picture().bitmap(), nullptr);
    // The pasted image had an alpha channel; the working picture has 24 bits per pixel, as after
    // loading a file.
    EXPECT_EQ(form.workbench().picture().bitmap()->format(), QImage::Format_BGR888);
    EXPECT_EQ(form.workbench().picture().width(), 7);

    // Shift+V with the marker re-pastes the clipboard's current bitmap.
    clipboard->setImage(QImage(9, 9, QImage::Format_RGB32));
    QTest::keyClick(&form, Qt::Key_V, Qt::ShiftModifier);
    // The pixels of this image were never set; only its width matters here.
    EXPECT_EQ(form.workbench().picture().width(), 9);

    // Shift+V with a path re-reads the file from disk.
    field->setText(photo);
    QTest::keyClick(&form, Qt::Key_V, Qt::ShiftModifier);
    EXPECT_EQ(form.workbench().picture().width(), 30);
    EXPECT_TRUE(gui.messages.isEmpty());

    // Shift+V with an empty field or a vanished file says so and changes nothing.
    for (const QString& text : {QString(), dir.filePath("gone.bmp")}) {
        field->setText(text);
        QTest::keyClick(&form, Qt::Key_V, Qt::ShiftModifier);
        EXPECT_EQ(form.workbench().picture().width(), 30);
    }
    // The whole list is compared, so each of the two attempts must give exactly one message.
    EXPECT_EQ(gui.messages, QStringList({"Unable to re-load file", "Unable to re-load file"}));

    // Ctrl+V with no bitmap on the clipboard does nothing.
    clipboard->setText("words");
    // With a path in the field, a paste that went ahead would show by replacing it with "Clipboard
    // File".
    field->setText(photo);
    QTest::keyClick(&form, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->text(), photo);
    EXPECT_EQ(form.workbench().picture().width(), 30);
}

TEST(MainWindow, DoubleClickFitsTheWindowToThePicture) {
    QTemporaryDir dir;
    const QString photo = writePicture(dir.path(), "photo.png", 600, 500);
    GuiFixture gui({photo});
    gui.show();
    // 600 * 268 / 500 is 321.6 and the caption says 321: the width is cut, not rounded.
    EXPECT_EQ(gui.main().windowTitle(), "Image size: 321 x 268 pixels");
    // The handler is called directly. The window takes the picture's own size, so the picture is
    // then shown unscaled.
    gui.main().Image1DblClick();
    EXPECT_EQ(gui.main().size(), QSize(600, 500));
    EXPECT_EQ(gui.main().windowTitle(), "Image size: 600 x 500 pixels");
}

TEST(MainWindow, CtrlWheelOpacitySteps) {
    GuiFixture gui;
    TForm1& form = gui.main();
    EXPECT_FALSE(form.AlphaBlend);
    EXPECT_EQ(form.AlphaBlendValue, 180);
    for (int notch = 0; notch < 15; ++notch) {
        // Turning down makes the window more opaque by 5 a notch: 15 notches lead from 180 to
        // exactly 255, and the next one must stay there.
        form.FormMouseWheelDown(Qt::ControlModifier);
    }
    EXPECT_EQ(form.AlphaBlendValue, 255);
    form.FormMouseWheelDown(Qt::ControlModifier);
    EXPECT_EQ(form.AlphaBlendValue, 255);
    EXPECT_TRUE(form.AlphaBlend);
    for (int notch = 0; notch < 60; ++notch) {
        // Sixty notches would take off 300, more than the 235 between 255 and the floor of 20, so
        // the value has to stop there. Shift held along with Ctrl makes no difference.
        form.FormMouseWheelUp(Qt::ControlModifier | Qt::ShiftModifier);
    }
    EXPECT_EQ(form.AlphaBlendValue, 20);
    EXPECT_NEAR(form.windowOpacity(), 20 / 255.0, 0.01);
    // Without Ctrl the window turns opaque but keeps the value for the next Ctrl notch.
    form.FormMouseWheelDown(Qt::NoModifier);
    EXPECT_FALSE(form.AlphaBlend);
    EXPECT_EQ(form.AlphaBlendValue, 20);
    EXPECT_DOUBLE_EQ(form.windowOpacity(), 1.0);
    form.FormMouseWheelDown(Qt::ControlModifier);
    // 20 + 5: the count goes on from the kept value, not from 255 or the initial 180.
    EXPECT_EQ(form.AlphaBlendValue, 25);
}

TEST(Shortcuts, TakenInTheMainWindowAndTheFileNameFieldOnly) {
    GuiFixture gui;
    gui.show();
    TForm1& form = gui.main();
    // Ctrl+B toggles this window, so its visibility after each press tells whether the shortcut
    // was taken.
    QWidget* textBox = gui.windows->Form3.get();
    auto pressCtrlB = [](QWidget* target) {
        QTest::keyClick(target, Qt::Key_B, Qt::ControlModifier);
    };

    form.activateWindow();
    form.setFocus();
    // Qt offers shortcuts according to the active window and focus, so each press waits until its
    // window is really active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    pressCtrlB(&form);
    EXPECT_TRUE(textBox->isVisible()) << "Ctrl+B in the main window";

    textBox->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(textBox));
    gui.windows->Form3->Memo1->setFocus();
    pressCtrlB(gui.windows->Form3->Memo1);
    // The box was visible before, so a shortcut taken in the memo would have hidden it.
    EXPECT_TRUE(textBox->isVisible()) << "the memo takes no shortcuts";

    gui.windows->Form3->Edit1->setFocus();
    gui.windows->Form3->Edit1->setText("some text");
    gui.windows->Form3->Edit1->selectAll();
    // Ctrl+X is "Clear Image" here, not cut.
    QTest::keyClick(gui.windows->Form3->Edit1, Qt::Key_X, Qt::ControlModifier);
    // The whole text was selected, so an ordinary cut would have left the field empty.
    EXPECT_EQ(gui.windows->Form3->Edit1->text(), "some text");
    pressCtrlB(gui.windows->Form3->Edit1);
    EXPECT_FALSE(textBox->isVisible()) << "Ctrl+B in the file-name field";

    QWidget* menuWindow = gui.windows->Form4.get();
    menuWindow->show();
    menuWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(menuWindow));
    pressCtrlB(menuWindow);
    // The box is hidden by now, so a shortcut taken here would bring it back.
    EXPECT_FALSE(textBox->isVisible()) << "the Menu window takes no shortcuts";
}

TEST(ErrorBox, MessageWithFullStopErrorIconOkAndTheProgramsCaption) {
    GuiFixture gui;
    gui.show();
    // Without a presenter the program shows its own modal box, which the timer below has to
    // answer.
    gui.main().errorPresenter = nullptr; // the real box
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // Must be queued before showError(), which blocks until the box is closed. The timer fires
    // inside the box's own event loop, copies what is to be checked while the box exists, and
    // accepts it so that the call returns.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        buttons = box->standardButtons();
        box->accept();
    });
    gui.main().showError("BMP: the file is truncated");
    // The full stop is added by the program; the text passed in has none.
    EXPECT_EQ(text, "BMP: the file is truncated.");
    EXPECT_EQ(title, "Vellumark");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QMessageBox::Ok);
}

TEST(Readme, OpensTheDocumentElseItsWebPageElseSaysWhereTheyLie) {
    const QString folder = QCoreApplication::applicationDirPath();
    const QString document = folder + "/VellumarkReadme.rtf";
    const QString page = folder + "/VellumarkReadme.html";
    struct Case {
        bool documentThere;
        bool pageThere;
        // A path listed here makes the replaced opener report failure, which is what should lead
        // to the next attempt. A file that does not exist is expected not to be tried.
        QStringList refusing; // what no program takes
        QStringList tried;
        QString message;
    };
    const QString nowhere = "The guide is neither beside the program nor in ";
    const Case cases[] = {
        {true, true, {}, {document}, ""},
        {true, true, {document}, {document, page}, ""},
        {true,
         true,
         {document, page},
         {document, page},
         "No program on this computer opens the guide. It lies here:\n" + document + "\n" + page},
        {false, true, {}, {page}, ""},
        {false, false, {}, {}, nowhere},
    };
    for (const Case& c : cases) {
        // The files lie in the program's own folder, not in a temporary one, so each case first
        // removes what the one before left there.
        QFile::remove(document);
        QFile::remove(page);
        for (const auto& [there, path] :
             {std::pair{c.documentThere, document}, {c.pageThere, page}}) {
            QFile file(path);
            // The test on "there" comes first, so an absent file is not opened, which would create
            // it. The write must report the 5 bytes of "guide".
            ASSERT_TRUE(!there || (file.open(QIODevice::WriteOnly) && file.write("guide") == 5));
        }
        GuiFixture gui;
        QStringList tried;
        gui.main().OpenWithShell = [&](const QString& path, const std::function<void()>& failed) {
            tried.append(path);
            if (c.refusing.contains(path)) {
                // Failure is reported through the callback, within the call itself. With both
                // files refused, the order is document, page, then the message.
                failed();
            }
        };
        gui.main().runCommand(20);
        EXPECT_EQ(tried, c.tried);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(gui.messages.isEmpty()) << gui.messages.join('|').toStdString();
        } else {
            ASSERT_EQ(gui.messages.size(), 1);
            // Only the beginning is compared, because the text for a missing guide goes on to name
            // a place.
            EXPECT_TRUE(gui.messages.first().startsWith(c.message))
                << gui.messages.first().toStdString();
        }
        EXPECT_TRUE(gui.errors.isEmpty());
    }
    // Leaves the program's folder without guide files for whatever runs next.
    QFile::remove(document);
    QFile::remove(page);
}

TEST(CommandList, RowsRunTheMenuByPosition) {
    GuiFixture gui;
    gui.show();
    TCommandList* list = gui.windows->Form4->JvItemsPanel1;
    // One row more than the menu has positions; the extra row, 21, is empty.
    ASSERT_EQ(TCommandList::rowTexts().size(), 22);
    EXPECT_EQ(list->rowHeight(), 17);
    // 381 / 22 leaves 7 pixels for the last row; below the strip there is no row.
    EXPECT_EQ(list->rowAt(0), 0);
    EXPECT_EQ(list->rowAt(16), 0);
    EXPECT_EQ(list->rowAt(17), 1);
    // 22 rows of 17 pixels end at 374. Plain division puts 380 in row 22, which does not exist, so
    // the remaining 7 pixels count as part of row 21.
    EXPECT_EQ(list->rowAt(380), 21);
    EXPECT_EQ(list->rowAt(381), -1);

    auto clickRow = [&](int row) {
        // Aims at the middle of a row: row 13 is clicked at 13 * 17 + 8 = 229, well within 221 to
        // 237.
        QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(30, row * 17 + 8));
    };
    clickRow(13);
    EXPECT_TRUE(gui.windows->Form3->isVisible());
    clickRow(13);
    EXPECT_FALSE(gui.windows->Form3->isVisible());

    // A failing load from the list says why, as from the menu; empty rows do nothing.
    gui.nextOpenChoice = "/nonexistent/photo.png";
    clickRow(1);
    ASSERT_EQ(gui.errors.size(), 1);
    EXPECT_TRUE(gui.errors.first().startsWith("Cannot open file"))
        << gui.errors.first().toStdString();
    // Rows 11, 15 and 18 are the menu's separators, and 21 lies past its end.
    for (int empty : {11, 15, 18, 21}) {
        clickRow(empty);
    }
    EXPECT_EQ(gui.errors.size(), 1);
    // As from the menu, the field keeps the path whose load failed.
    EXPECT_EQ(gui.windows->Form3->Edit1->text(), "/nonexistent/photo.png");
}

TEST(MainWindow, ScalesThePictureDownWithoutSmoothing) {
    // Columns alternate pure red and pure blue; halving must pick whole pixels, never mix.
    QImage stripes(840, 536, QImage::Format_RGB32);
    for (int x = 0; x < stripes.width(); ++x) {
        // 840 x 536 is exactly twice the window, so every second column is dropped. Smoothing
        // would average neighbours to a purple, which the check below rejects.
        const QRgb colour = (x % 2) ? qRgb(0, 0, 255) : qRgb(255, 0, 0);
        for (int y = 0; y < stripes.height(); ++y) {
            stripes.setPixel(x, y, colour);
        }
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("stripes.png");
    // PNG stores the colours without loss; a lossy format could mix them before any scaling took
    // place.
    ASSERT_TRUE(stripes.save(path));
    GuiFixture gui({path});
    gui.show();
    const QImage shown = gui.main().Image1->grab().toImage();
    ASSERT_EQ(shown.size(), QSize(420, 268));
    // The colour depends on the column alone, so every seventh row is enough while all columns are
    // checked.
    for (int y = 0; y < shown.height(); y += 7) {
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb pixel = shown.pixel(x, y) & 0xFFFFFF;
            ASSERT_TRUE(pixel == 0xFF0000u || pixel == 0x0000FFu)
                << x << "," << y << " is " << std::hex << pixel;
        }
    }
}

TEST(CommandMenu, OpensFromThePictureTheTitleLabelAndTheTextBoxStatusBar) {
    GuiFixture gui;
    gui.show();
    // The label and the text box start hidden, so they are shown before they receive an event.
    gui.main().movLabel1->show();
    gui.windows->Form3->show();
    QWidget* const targets[] = {gui.main().Image1, gui.main().movLabel1,
                                gui.windows->Form3->ALStatusBar1};
    for (QWidget* target : targets) {
        // The event carries the position both within the widget and on the screen, and goes
        // straight to the target without passing through the window system.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 3),
                                target->mapToGlobal(QPoint(3, 3)));
        QApplication::sendEvent(target, &event);
        EXPECT_TRUE(gui.main().PopupMenu1->isVisible()) << target->objectName().toStdString();
        // Hidden again so that the next target has to open the menu by itself.
        gui.main().PopupMenu1->hide();
    }
}

// The caption gives the displayed rectangle whatever changed it, not only a change of the
// window's size.
TEST(MainWindow, TheSizeTextFollowsEveryChangeOfThePictureShown) {
    QTemporaryDir dir;
    const QString tall = writePicture(dir.path(), "tall.png", 300, 600);
    GuiFixture gui({tall});
    gui.show();
    TForm1& form = gui.main();
    ASSERT_EQ(form.size(), QSize(420, 268));
    EXPECT_EQ(form.windowTitle(), "Image size: 134 x 268 pixels");

    // The steps share one window and build on each other, so their order is part of the
    // expectation. Rotating 300 x 600 gives 600 x 300, shown at 420 / 600 = 0.7 as 420 x 210;
    // clearing leaves 0 x 0, and stepping back brings the rotated picture back. The pasted 100 x
    // 50 fits and is not enlarged.
    const struct Step {
        const char* what;
        std::function<void()> act;
        const char* caption;
    } steps[] = {
        {"Rotate Image Right", [&] { form.runCommand(5); }, "Image size: 420 x 210 pixels"},
        {"Clear Image", [&] { form.runCommand(7); }, "Image size: 0 x 0 pixels"},
        {"Step Back One", [&] { form.runCommand(10); }, "Image size: 420 x 210 pixels"},
        {"Ctrl+V",
         [&] {
             QGuiApplication::clipboard()->setImage(QImage(100, 50, QImage::Format_RGB32));
             QTest::keyClick(&form, Qt::Key_V, Qt::ControlModifier);
         },
         "Image size: 100 x 50 pixels"},
        {"Shift+V of the file",
         [&] {
             gui.windows->Form3->Edit1->setText(tall);
             QTest::keyClick(&form, Qt::Key_V, Qt::ShiftModifier);
         },
         "Image size: 134 x 268 pixels"},
        {"Rotate Image Left", [&] { form.runCommand(6); }, "Image size: 420 x 210 pixels"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(form.windowTitle(), QString::fromLatin1(step.caption));
    }
    EXPECT_TRUE(gui.errors.isEmpty()) << gui.errors.join('\n').toStdString();
    EXPECT_TRUE(gui.messages.isEmpty()) << gui.messages.join('\n').toStdString();
}

TEST(MainWindow, APictureFromADamagedFileIsShownAndTheCaptionSaysSo) {
    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.jpg");
    QImage photo(300, 200, QImage::Format_RGB32);
    photo.fill(qRgb(200, 60, 40));
    // The rows named in the expected caption depend on this size, colour and quality, so changing
    // any of them can move the point where the shortened file ends.
    ASSERT_TRUE(photo.save(whole, "JPEG", 90));
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QString cut = dir.filePath("cut.jpg");
    QFile half(cut);
    ASSERT_TRUE(half.open(QIODevice::WriteOnly));
    // Half the bytes are not half the rows, because the headers and tables at the start of a JPEG
    // take their share.
    half.write(bytes.left(bytes.size() / 2));
    // Closed before the window loads the file, so that all the bytes written are on disk.
    half.close();

    GuiFixture gui({cut});
    gui.show();
    TForm1& form = gui.main();
    EXPECT_EQ(form.workbench().picture().width(), 300) << "shown with what is missing filled in";
    EXPECT_TRUE(gui.errors.isEmpty()) << gui.errors.join('\n').toStdString();
    EXPECT_EQ(form.windowTitle(), "Image size: 300 x 200 pixels (damaged file: JPEG: the file is "
                                  "cut short: rows 31 to 200 are missing and shown grey)");
    // A rotation keeps the damaged picture, and the caption keeps saying so.
    form.runCommand(5);
    // Only the note is looked for, since the rotation changes the size in front of it.
    EXPECT_TRUE(form.windowTitle().contains("(damaged file: ")) << form.windowTitle().toStdString();

    // A whole picture loaded next is no longer called damaged.
    gui.windows->Form3->Edit1->setText(whole);
    // Shift+V reads the file named in the field, which replaces the damaged picture along with its
    // note.
    QTest::keyClick(&form, Qt::Key_V, Qt::ShiftModifier);
    EXPECT_FALSE(form.windowTitle().contains("damaged")) << form.windowTitle().toStdString();
}
