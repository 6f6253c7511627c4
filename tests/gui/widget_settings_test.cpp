/*
 * Checks that the program's settings are read from an ini file when the main window is first shown
 * and written back when it closes. A test builds a GuiFixture, leaves the settings file absent or
 * puts one in place, shows the window and compares the widgets with what the file says. Where
 * saving matters, it then closes the window and looks at the bytes on disk. The settings path and
 * the file's content must be in place before show(), because later showings do not read them. The
 * saved state is gathered from several windows: font and colours from the main window, title text
 * from Form3's memo, and visibility and switches from Form4.
 */
#include "gui_support.h"
#include "windows/menu_window.h"
#include "windows/text_box_window.h"
#include "windows/title_label.h"

#include <QCheckBox>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A file that cannot be opened gives an empty array, so a missing file and an empty one look the
// same to the caller; comparing with expected bytes still fails in both cases.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT here leaves this helper, not the test that called it: the failure is recorded
// and the test runs on without its file.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(WindowSettings, FirstStartShowsTheDefaultsAndTheCloseWritesEveryKeyInOrder) {
    GuiFixture gui;
    gui.show();
    TForm1& form = gui.main();
    EXPECT_EQ(form.Color, vellumark::Colour::fromRgb(255, 255, 255));
    EXPECT_EQ(gui.windows->Form3->Memo1->toPlainText(), "");
    EXPECT_FALSE(gui.windows->Form4->isVisible());
    EXPECT_EQ(form.font().family(), "@Arial Unicode MS");
    EXPECT_EQ(form.font().pixelSize(), 13);
    EXPECT_TRUE(form.font().bold());

    form.runCommand(19); // EXIT
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(gui.errors.isEmpty());
    // The comparison is byte for byte, so key order and CRLF endings count too. Colours are stored
    // with red in the low byte: 255 is pure red, and BackColor 16053492 is 0xF4F4F4, or 244 in
    // each channel. Size is in points, and the 10 stored here goes with the 13 pixels checked
    // above.
    EXPECT_EQ(readAll(form.settingsFile), QByteArray("[45]\r\n"
                                                     "Name=@Arial Unicode MS\r\n"
                                                     "CharSet=0\r\n"
                                                     "Color=255\r\n"
                                                     "Size=10\r\n"
                                                     "Style=1\r\n"
                                                     "Text=,\r\n"
                                                     "Decor=2\r\n"
                                                     "Border=0\r\n"
                                                     "Space=0\r\n"
                                                     "SurroundSize=10\r\n"
                                                     "Transparent=1\r\n"
                                                     "BackColor=16053492\r\n"
                                                     "Water=0\r\n"
                                                     "FormColor=16777215\r\n"
                                                     "Gradients=4\r\n"
                                                     "Floater=0\r\n"
                                                     "KeepMetadata=1\r\n"
                                                     "KeepLocation=1\r\n"
                                                     "SaveSRGB=0\r\n"));
}

// The first fixture lives in an inner scope, so its windows are gone before the second one starts
// from the same file. The directory is declared outside that scope and therefore outlives both
// runs.
TEST(WindowSettings, FontTitleColourAndMenuWindowSurviveARestart) {
    QTemporaryDir dir;
    const QString path = dir.filePath("vellumark.ini");
    {
        GuiFixture gui;
        // Set before show(), which is when the file is read; the second run below does the same.
        gui.main().settingsFile = path;
        gui.show();
        TForm1& form = gui.main();
        QFont font(QStringLiteral("DejaVu Serif"));
        font.setPointSize(24); // as the font dialog gives it
        font.setItalic(true);
        form.setFont(font);
        QPalette palette = form.palette();
        palette.setColor(QPalette::WindowText, QColor(0, 128, 0));
        form.setPalette(palette);
        gui.windows->Form3->Memo1->setPlainText("Summer evening\nLake");
        form.Color = vellumark::Colour::fromRgb(0, 0, 255);
        gui.windows->Form4->show();
        form.close();
        EXPECT_TRUE(gui.errors.isEmpty());
    }
    GuiFixture gui;
    gui.main().settingsFile = path;
    gui.show();
    TForm1& form = gui.main();
    EXPECT_EQ(form.font().family(), "DejaVu Serif");
    // 24 points at 96 dots per inch are 24 * 96 / 72 = 32 pixels.
    EXPECT_EQ(form.font().pixelSize(), 32);
    EXPECT_TRUE(form.font().italic());
    EXPECT_FALSE(form.font().bold());
    EXPECT_EQ(form.palette().color(QPalette::WindowText), QColor(0, 128, 0));
    EXPECT_EQ(form.movLabel1->font().family(), "DejaVu Serif") << "the label follows";
    // The two lines come back followed by one empty line.
    EXPECT_EQ(gui.windows->Form3->Memo1->toPlainText(), "Summer evening\nLake\n");
    // Three blocks: the two lines of text and the empty one after the final line break.
    EXPECT_EQ(gui.windows->Form3->Memo1->blockCount(), 3);
    EXPECT_EQ(form.Color, vellumark::Colour::fromRgb(0, 0, 255));
    EXPECT_TRUE(gui.windows->Form4->isVisible());

    // Closed again unchanged, the file keeps the same text: it does not grow each run.
    const QByteArray before = readAll(path);
    form.close();
    EXPECT_EQ(readAll(path), before);
}

TEST(WindowSettings, ValuesWrittenByHandAreReadByTheSameRules) {
    GuiFixture gui;
    // Style=$0E is hexadecimal 14, that is 8 + 4 + 2: italic, underline and strikeout are set,
    // while the 1 that stands for bold is not. FormColor uses the 0x prefix, so both notations
    // have to be understood. Decor=7 and Water=95 are out of range, Size=x is no number, and
    // Future is a key the program does not know.
    writeAll(gui.main().settingsFile, "[45]\r\nFormColor=0xFF0000\r\nFloater=1\r\n"
                                      "Text=,\r\nStyle=$0E\r\nSize=x\r\nName=DejaVu Sans\r\n"
                                      "Decor=7\r\nWater=95\r\nFuture=kept\r\n"
                                      "KeepMetadata=0\r\nKeepLocation=0\r\nSaveSRGB=1\r\n");
    gui.show();
    TForm1& form = gui.main();
    EXPECT_EQ(form.Color.blue(), 255) << "blue is the third byte";
    EXPECT_EQ(form.Color.red(), 0);
    EXPECT_TRUE(gui.windows->Form4->isVisible());
    EXPECT_FALSE(gui.windows->Form4->keepMetadata());
    EXPECT_FALSE(gui.windows->Form4->keepLocation());
    EXPECT_TRUE(gui.windows->Form4->saveSrgb());
    EXPECT_FALSE(gui.windows->Form4->KeepLocation->isEnabled()) << "no details, no location";
    // An empty memo was stored as ","; it comes back as two empty lines.
    EXPECT_EQ(gui.windows->Form3->Memo1->toPlainText(), "\n");
    EXPECT_EQ(form.font().family(), "DejaVu Sans");
    EXPECT_EQ(form.font().pixelSize(), 13) << "an unreadable size leaves the font's own";
    EXPECT_FALSE(form.font().bold());
    EXPECT_TRUE(form.font().italic());
    EXPECT_TRUE(form.font().underline());
    EXPECT_TRUE(form.font().strikeOut());

    form.close();
    // Read after the close, which rewrites the file. The corrected values show here: Decor=7 has
    // become the default 2 and Water=95 has become 90, while the switches come back as they were
    // set.
    const QByteArray written = readAll(form.settingsFile);
    EXPECT_TRUE(written.contains("Future=kept\r\n")) << "other content stays";
    EXPECT_TRUE(written.contains("Decor=2\r\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("Water=90\r\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("Floater=1\r\n"));
    EXPECT_TRUE(written.contains("KeepMetadata=0\r\n"));
    EXPECT_TRUE(written.contains("KeepLocation=0\r\n"));
    EXPECT_TRUE(written.contains("SaveSRGB=1\r\n"));
}

TEST(WindowSettings, ReadAtTheFirstShowingOnly) {
    QTemporaryDir dir;
    const QString photo = writePicture(dir.path(), "photo.png", 8, 8);
    GuiFixture gui({photo});
    // The comma ends the stored line, which is why "Stored," is shown as "Stored" followed by an
    // empty line.
    writeAll(gui.main().settingsFile, "[45]\r\nText=Stored,\r\n");
    gui.show();
    QPlainTextEdit* memo = gui.windows->Form3->Memo1;
    EXPECT_EQ(memo->toPlainText(), "Stored\n");
    // Both fields now differ from what start-up put there, so a second reading of the settings or
    // of the opening picture's name would show as a changed value.
    memo->setPlainText("Typed since");
    gui.windows->Form3->Edit1->setText("/other/loaded.png");

    // Hidden and shown again, as "Copy Desktop" does: nothing is read or rewritten.
    gui.main().hide();
    gui.main().show();
    // Lets queued events from the second showing run first, so that a delayed reload would be
    // caught as well.
    QCoreApplication::processEvents();
    EXPECT_EQ(memo->toPlainText(), "Typed since");
    EXPECT_EQ(gui.windows->Form3->Edit1->text(), "/other/loaded.png");
}

TEST(WindowSettings, AFileThatCannotBeWrittenIsReportedAndTheProgramStillCloses) {
    GuiFixture gui;
    QTemporaryDir dir;
    // A plain file stands where the path needs a folder, so opening vellumark.ini beneath it fails
    // whatever the user's permissions are.
    const QString blocker = dir.filePath("blocker");
    writeAll(blocker, "a file, not a folder");
    gui.main().settingsFile = blocker + "/vellumark.ini";
    gui.show();
    gui.main().close();
    // Exactly one error is expected, with the full path in it, and the window has to be hidden in
    // spite of it.
    EXPECT_EQ(gui.errors, QStringList{"Unable to write to " + blocker + "/vellumark.ini."});
    EXPECT_FALSE(gui.main().isVisible());
}
