/*
 * Checks the options window Form4 and the font dialog, from control layout to the effects on the
 * rest of the program. The MenuOptions tests build their own GuiFixture, drive Form4 by clicks,
 * typed text or setters, and then read the results back from the main window, its movLabel1, the
 * memo in Form3 or the settings file. Colour and font choices go through the chooseColour and
 * chooseFont hooks, except in one test that answers the real modal dialogs from a timer. Values
 * differ before and after gui.show(), so a test that expects stored or default settings must show
 * the window first.
 */
#include "dialogs/font_dialog.h"
#include "gui_support.h"
#include "option_controls.h"
#include "windows/menu_window.h"
#include "windows/text_box_window.h"
#include "windows/title_label.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // The counter must live as long as the counting is needed: Qt drops an event filter by itself
    // when the filter object is destroyed.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    // Returning false passes the event on, so the widget still paints and behaves as usual. The
    // comparison adds 1 for a paint event and 0 for other events.
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

// Writes straight into the inner line edit and so goes around the clamping done by Form4's
// setters. This is how the tests get out-of-range or unreadable text into a field. The field must
// have a QLineEdit child, as the result of findChild is used unchecked.
void typeInto(TSpinEdit* field, const QString& text) {
    field->findChild<QLineEdit*>()->setText(text);
}

} // namespace

TEST(MenuOptions, ControlsAtTheirPlaces) {
    GuiFixture gui;
    TForm4& menu = *gui.windows->Form4;
    struct Row {
        QWidget* control;
        QWidget* parent;
        // Relative to the parent in the same row, as Qt geometry is, so moving a group box leaves
        // the rows of its children unchanged.
        QRect geometry;
        QString caption;
    };
    const Row rows[] = {
        {menu.GroupBox1, &menu, {128, 2, 201, 244}, "Image Options"},
        {menu.BorderLine, menu.GroupBox1, {16, 22, 81, 17}, "Border Line"},
        {menu.TitleSpace, menu.GroupBox1, {108, 22, 73, 17}, "Title Space"},
        {menu.Label1, menu.GroupBox1, {17, 47, 71, 13}, "Surround width"},
        {menu.SurSize, menu.GroupBox1, {110, 44, 41, 22}, ""},
        {menu.Button1, menu.GroupBox1, {16, 72, 169, 22}, "Background Colour"},
        {menu.Gradients, menu.GroupBox1, {16, 104, 169, 78}, "Gradient Background"},
        {menu.KeepMetadata, menu.GroupBox1, {16, 186, 169, 17}, "Keep photo details"},
        {menu.KeepLocation, menu.GroupBox1, {32, 204, 153, 17}, "Keep location"},
        {menu.SaveSRGB, menu.GroupBox1, {16, 222, 169, 17}, "Convert to sRGB"},
        {menu.GroupBox2, &menu, {128, 247, 201, 184}, "Title Label Options"},
        {menu.Button2, menu.GroupBox2, {16, 24, 73, 22}, "Font"},
        {menu.Button4, menu.GroupBox2, {109, 24, 73, 22}, "Font Colour"},
        {menu.Transfont, menu.GroupBox2, {18, 60, 81, 17}, "Transparent"},
        {menu.Button3, menu.GroupBox2, {109, 56, 73, 22}, "Back Colour"},
        {menu.Label2, menu.GroupBox2, {20, 95, 125, 13}, "Merge Value                   %"},
        {menu.MergeVal, menu.GroupBox2, {86, 91, 43, 22}, ""},
        {menu.FontDecor, menu.GroupBox2, {16, 117, 169, 60}, "Font Decoration"},
    };
    for (const Row& row : rows) {
        const std::string name = row.control->objectName().toStdString();
        EXPECT_EQ(row.control->parentWidget(), row.parent) << name;
        if (qobject_cast<QLabel*>(row.control) || qobject_cast<QCheckBox*>(row.control)) {
            // Labels and check boxes size themselves to their text.
            EXPECT_EQ(row.control->pos(), row.geometry.topLeft()) << name;
            EXPECT_EQ(row.control->height(), row.geometry.height()) << name;
            EXPECT_GE(row.control->width(), row.geometry.width()) << name;
            // The width may exceed the listed one with a wider font, but must hold the whole text.
            // A width below the size hint would cut the caption off.
            EXPECT_GE(row.control->width(), row.control->sizeHint().width()) << name;
        } else {
            EXPECT_EQ(row.control->geometry(), row.geometry) << name;
        }
        // A control that matches none of the casts keeps this empty string, which is what the rows
        // for SurSize and MergeVal expect.
        QString caption;
        if (auto* box = qobject_cast<QGroupBox*>(row.control)) {
            caption = box->title();
        } else if (auto* button = qobject_cast<QAbstractButton*>(row.control)) {
            caption = button->text();
        } else if (auto* label = qobject_cast<QLabel*>(row.control)) {
            caption = label->text();
        }
        EXPECT_EQ(caption, row.caption) << name;
    }
    // The position in this list is the button index that gradientIndex() and setGradientIndex()
    // use, so reordering the buttons would change the meaning of stored settings. "None" is 4, the
    // initial value.
    const QStringList gradients = {"Down", "Up", "Right", "Left", "None"};
    for (int i = 0; i < gradients.size(); ++i) {
        EXPECT_EQ(menu.Gradients->button(i)->text(), gradients[i]);
    }
    // Indexed like the gradients: fontDecoration() returns 2 for "None".
    const QStringList decorations = {"Raised", "Sunken", "None"};
    for (int i = 0; i < decorations.size(); ++i) {
        EXPECT_EQ(menu.FontDecor->button(i)->text(), decorations[i]);
    }
    // Two columns, filled down the first one first.
    EXPECT_EQ(menu.Gradients->button(3)->x(), menu.Gradients->button(4)->x());
    // Five buttons split into 0 to 2 on the left and 3 and 4 on the right; the three decoration
    // buttons split into 0 and 1, then 2.
    EXPECT_GT(menu.Gradients->button(3)->x(), menu.Gradients->button(2)->x());
    EXPECT_GT(menu.FontDecor->button(2)->x(), menu.FontDecor->button(1)->x());
    EXPECT_EQ(menu.SurSize->font().pixelSize(), 9);
    EXPECT_EQ(menu.font().pixelSize(), 11);
}

// The window is not shown here, so these are the values before any settings are applied. After
// gui.show() with no settings file, transparentTitle() is true instead, as
// FirstStartWithoutASettingsFile checks.
TEST(MenuOptions, InitialValues) {
    GuiFixture gui;
    const TForm4& menu = *gui.windows->Form4;
    EXPECT_FALSE(menu.borderLine());
    EXPECT_FALSE(menu.titleSpace());
    EXPECT_EQ(menu.surroundSize(), 10);
    EXPECT_EQ(menu.gradientIndex(), 4);
    EXPECT_EQ(menu.fontDecoration(), 2);
    EXPECT_FALSE(menu.transparentTitle());
    EXPECT_EQ(menu.mergeValue(), 0);
    EXPECT_TRUE(menu.keepMetadata());
    EXPECT_TRUE(menu.keepLocation());
    EXPECT_FALSE(menu.saveSrgb());
}

TEST(MenuOptions, SpinFieldsReadTypedValuesAsTyped) {
    GuiFixture gui;
    TForm4& menu = *gui.windows->Form4;
    // Reading a field does not clamp: 150 and -7 come back from MergeVal although its range is 0
    // to 90, and SurSize gives back 99 and 0 although its range is 1 to 50. Text that is not a
    // whole number as it stands, such as "12x", reads as the field's lower limit, 0 or 1.
    // Surrounding spaces are ignored, and a leading $ means hexadecimal: $1E is 1 * 16 + 14 = 30.
    struct Case {
        TSpinEdit* field;
        QString typed;
        int read;
    };
    const Case cases[] = {
        {menu.MergeVal, "35", 35},   {menu.MergeVal, "150", 150}, {menu.MergeVal, "-7", -7},
        {menu.MergeVal, "abc", 0},   {menu.MergeVal, "", 0},      {menu.MergeVal, "12x", 0},
        {menu.MergeVal, " 40 ", 40}, {menu.MergeVal, "$1E", 30},  {menu.SurSize, "99", 99},
        {menu.SurSize, "0", 0},      {menu.SurSize, "ten", 1},    {menu.SurSize, "", 1},
    };
    for (const Case& c : cases) {
        typeInto(c.field, c.typed);
        EXPECT_EQ(c.field->value(), c.read) << c.typed.toStdString();
    }
    // The getters must agree with the fields on the last texts typed above: "$1E" gives 30 for the
    // merge value and the empty text gives 1 for the surround.
    EXPECT_EQ(menu.mergeValue(), menu.MergeVal->value());
    EXPECT_EQ(menu.surroundSize(), menu.SurSize->value());
}

TEST(MenuOptions, ArrowsAndKeysStepWithinTheRange) {
    GuiFixture gui;
    TForm4& menu = *gui.windows->Form4;
    TSpinEdit* merge = menu.MergeVal;
    // MergeVal moves in steps of 10 and stops at its limits: 85 + 10 is cut to 90, and 5 - 10 to
    // 0. Unreadable text counts as 0, so a step up from "junk" gives 10.
    merge->stepBy(1);
    EXPECT_EQ(merge->text(), "10");
    typeInto(merge, "85");
    merge->stepBy(1);
    EXPECT_EQ(merge->text(), "90");
    merge->stepBy(1);
    EXPECT_EQ(merge->text(), "90");
    typeInto(merge, "5");
    merge->stepBy(-1);
    EXPECT_EQ(merge->text(), "0");
    typeInto(merge, "junk");
    merge->stepBy(1);
    EXPECT_EQ(merge->text(), "10");
    TSpinEdit* surround = menu.SurSize;
    typeInto(surround, "1");
    surround->stepBy(-1);
    EXPECT_EQ(surround->text(), "1");
    // SurSize has a step of 1, so three steps take it from 1 to 4. The key presses below continue
    // from there: up to 5, then twice down to 3.
    surround->stepBy(3);
    EXPECT_EQ(surround->text(), "4");
    // The keyboard's Up and Down.
    menu.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QTest::keyClick(surround, Qt::Key_Up);
    EXPECT_EQ(surround->text(), "5");
    QTest::keyClick(surround, Qt::Key_Down);
    QTest::keyClick(surround, Qt::Key_Down);
    EXPECT_EQ(surround->text(), "3");
}

// Unlike typed text, values given to the setters are clamped at once: 95 becomes 90, 80 becomes 50
// and -3 becomes 1.
TEST(MenuOptions, SettersPullValuesIntoTheControlsLimits) {
    GuiFixture gui;
    TForm4& menu = *gui.windows->Form4;
    menu.setMergeValue(95);
    EXPECT_EQ(menu.mergeValue(), 90);
    menu.setMergeValue(35);
    EXPECT_EQ(menu.mergeValue(), 35);
    menu.setSurroundSize(80);
    EXPECT_EQ(menu.surroundSize(), 50);
    menu.setSurroundSize(-3);
    EXPECT_EQ(menu.surroundSize(), 1);
    menu.setFontDecoration(7);
    EXPECT_EQ(menu.fontDecoration(), 2);
    // The lower bound is -1, one below the first button's index, so -5 ends there and not at 0.
    menu.setFontDecoration(-5);
    EXPECT_EQ(menu.fontDecoration(), -1);
    menu.setFontDecoration(1);
    EXPECT_EQ(menu.fontDecoration(), 1);
    menu.setGradientIndex(0);
    EXPECT_EQ(menu.gradientIndex(), 0);
    menu.setBorderLine(true);
    menu.setTitleSpace(true);
    EXPECT_TRUE(menu.borderLine());
    EXPECT_TRUE(menu.titleSpace());
}

TEST(MenuOptions, TransparentBoxEffects) {
    GuiFixture gui;
    TForm4& menu = *gui.windows->Form4;
    TMovinglabel& label = *gui.main().movLabel1;
    TForm3& textBox = *gui.windows->Form3;
    // A colour other than the default, so that the unchecking below can show that the label's own
    // colour was kept while the box was checked.
    label.setColor(QColor(10, 20, 30));

    menu.Transfont->click(); // checks it
    EXPECT_TRUE(menu.transparentTitle());
    EXPECT_FALSE(menu.Button3->isEnabled());
    EXPECT_TRUE(label.Transparent());
    EXPECT_EQ(textBox.memoColor(), QColor(244, 244, 244));

    menu.Transfont->click(); // unchecks it: the last background colour comes back
    EXPECT_TRUE(menu.Button3->isEnabled());
    EXPECT_FALSE(label.Transparent());
    EXPECT_EQ(label.Color(), QColor(10, 20, 30));
    EXPECT_EQ(textBox.memoColor(), QColor(10, 20, 30));

    // Setting the box applies the effects even when it does not change.
    textBox.setMemoColor(QColor(1, 1, 1));
    // Label and memo are put out of step with the box, which is already unchecked. The call below
    // therefore changes no check mark, and only applying the effects again can bring both back.
    label.setTransparent(true);
    menu.setTransparentTitle(false);
    EXPECT_FALSE(label.Transparent());
    EXPECT_EQ(textBox.memoColor(), QColor(10, 20, 30));
}

TEST(MenuOptions, BackColourButton) {
    GuiFixture gui;
    TForm4& menu = *gui.windows->Form4;
    TMovinglabel& label = *gui.main().movLabel1;
    QColor offered;
    // An empty answer stands for Cancel. The hook captures it by reference, so assigning a colour
    // later changes what the same hook returns.
    std::optional<QColor> answer;
    menu.chooseColour = [&](const QColor& initial) {
        offered = initial;
        return answer;
    };
    menu.Button3Click(); // Cancel
    EXPECT_EQ(offered, QColor(252, 205, 235));
    EXPECT_EQ(label.Color(), QColor(252, 205, 235));
    // Cancel does not copy the label's colour to the memo: the two still differ here and agree
    // only after a colour is chosen.
    EXPECT_EQ(gui.windows->Form3->memoColor(), QColor(244, 244, 244));
    answer = QColor(0, 128, 255);
    menu.Button3->click();
    EXPECT_EQ(label.Color(), QColor(0, 128, 255));
    EXPECT_EQ(gui.windows->Form3->memoColor(), QColor(0, 128, 255));
}

TEST(MenuOptions, BackgroundColourAndGradientsRepaintTheMainWindowAtOnce) {
    GuiFixture gui;
    gui.show();
    TForm4& menu = *gui.windows->Form4;
    // No event loop runs between a click and the check of the count, so a paint merely queued by
    // update() would not be counted. The handlers have to repaint before they return.
    PaintCounter counter(&gui.main());
    std::optional<QColor> answer;
    QColor offered;
    menu.chooseColour = [&](const QColor& initial) {
        offered = initial;
        return answer;
    };
    menu.Button1->click(); // Cancel still repaints
    EXPECT_EQ(offered, QColor(255, 255, 255));
    // Cancel leaves the background as it was; the repaint is its only effect.
    EXPECT_EQ(gui.main().Color, vellumark::Colour::fromRgb(255, 255, 255));
    EXPECT_GT(counter.paints, 0);

    counter.paints = 0;
    answer = QColor(0, 0, 255);
    menu.Button1->click();
    EXPECT_EQ(gui.main().Color, vellumark::Colour::fromRgb(0, 0, 255));
    EXPECT_GT(counter.paints, 0);

    counter.paints = 0;
    menu.Gradients->button(1)->click();
    EXPECT_EQ(menu.gradientIndex(), 1);
    EXPECT_GT(counter.paints, 0);

    // Decoration takes effect at the next stamp only.
    counter.paints = 0;
    menu.FontDecor->button(0)->click();
    EXPECT_EQ(counter.paints, 0);
}

TEST(MenuOptions, FontAndFontColourButtons) {
    GuiFixture gui;
    TForm4& menu = *gui.windows->Form4;
    TForm3& textBox = *gui.windows->Form3;
    TForm1& form = gui.main();
    const QString line = "Evening light over the old harbour";
    textBox.Memo1->setPlainText(line);
    // Text set in the memo reaches the label's caption. The comparison after the font change
    // relies on both starting from this single line.
    ASSERT_EQ(form.movLabel1->Caption(), line);

    TForm4::FontChoice offered;
    std::optional<TForm4::FontChoice> answer;
    menu.chooseFont = [&](const TForm4::FontChoice& initial) {
        offered = initial;
        return answer;
    };
    menu.Button2Click(); // Cancel
    EXPECT_EQ(offered.font, form.font());
    EXPECT_EQ(offered.colour, QColor(255, 0, 0));

    QFont large(QStringLiteral("DejaVu Serif"));
    large.setPointSize(30);
    large.setItalic(true);
    answer = TForm4::FontChoice{large, QColor(0, 128, 0)};
    menu.Button2->click();
    EXPECT_EQ(form.font().family(), "DejaVu Serif");
    // One font choice must reach three places: the main form, the label and the memo.
    EXPECT_EQ(form.movLabel1->font(), form.font());
    EXPECT_EQ(textBox.Memo1->font(), form.font());
    EXPECT_EQ(form.fontColor(), QColor(0, 128, 0));
    EXPECT_EQ(form.movLabel1->look().textColour, QColor(0, 128, 0));
    // Same words; the bigger font wraps in the memo.
    const QString caption = form.movLabel1->Caption();
    EXPECT_TRUE(caption.contains("\r\n")) << caption.toStdString();
    // The wrap adds line breaks without dropping the spaces around them, so removing the breaks
    // gives back the exact line.
    EXPECT_EQ(QString(caption).remove("\r\n"), line);

    // "Font Colour" after "Font" keeps face, size and style.
    std::optional<QColor> colour = QColor(0, 0, 200);
    QColor offeredColour;
    menu.chooseColour = [&](const QColor& initial) {
        offeredColour = initial;
        return colour;
    };
    menu.Button4->click();
    // The colour picked in the font dialog is the one offered here, so both buttons work on the
    // same stored colour.
    EXPECT_EQ(offeredColour, QColor(0, 128, 0));
    EXPECT_EQ(form.fontColor(), QColor(0, 0, 200));
    EXPECT_EQ(form.font().family(), "DejaVu Serif");
    EXPECT_EQ(form.font().pointSize(), 30);
    EXPECT_TRUE(form.font().italic());
    EXPECT_EQ(textBox.Memo1->palette().color(QPalette::Text), QColor(0, 0, 200));
}

TEST(MenuOptions, RealDialogsArePresetAndCancelChangesNothing) {
    GuiFixture gui;
    TForm4& menu = *gui.windows->Form4;
    gui.main().Color = vellumark::Colour::fromRgb(12, 34, 56);
    QColor shown;
    // The hooks are left unset, so Button1Click opens the real dialog and blocks until it closes.
    // The timer must be started first: its callback runs inside the dialog's own event loop and
    // ends it.
    QTimer::singleShot(0, [&] {
        shown = menu.CD1->currentColor();
        menu.CD1->reject();
    });
    menu.Button1Click();
    EXPECT_EQ(shown, QColor(12, 34, 56));
    EXPECT_EQ(gui.main().Color, vellumark::Colour::fromRgb(12, 34, 56));

    QTimer::singleShot(0, [&] {
        menu.CD1->setCurrentColor(QColor(200, 100, 0));
        menu.CD1->accept();
    });
    menu.Button4Click();
    EXPECT_EQ(gui.main().fontColor(), QColor(200, 100, 0));

    // The font dialog shows the face the title is drawn with, bold, and its colour.
    QFont before = gui.main().font();
    QFont presetFont;
    QColor presetColour;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TFontDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        presetFont = dialog->selectedFont();
        presetColour = dialog->selectedColour();
        dialog->reject();
    });
    menu.Button2Click();
    EXPECT_EQ(gui.main().font(), before);
    // The dialog is preset with the face Qt really found, which QFontInfo reports, and this may
    // differ from the family the font asks for.
    EXPECT_EQ(presetFont.family(), QFontInfo(before).family());
    EXPECT_TRUE(presetFont.bold());
    EXPECT_EQ(presetColour, QColor(200, 100, 0));
}

TEST(MenuOptions, SpinFieldPullsIntoRangeWhenFocusMovesWithinTheWindow) {
    GuiFixture gui;
    TForm4& menu = *gui.windows->Form4;
    menu.toggleOptionsWidth();
    menu.show();
    menu.activateWindow();
    // Focus only moves between widgets of the active window, so the focus checks below have to
    // wait for activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&menu));
    menu.MergeVal->setFocus();
    typeInto(menu.MergeVal, "150");
    EXPECT_EQ(menu.mergeValue(), 150);
    // Losing the focus is what corrects the field: 150 is read as typed until now and becomes 90.
    // Unreadable text in SurSize likewise turns into 1 when the focus leaves it.
    menu.SurSize->setFocus();
    EXPECT_EQ(menu.MergeVal->text(), "90");
    EXPECT_EQ(menu.mergeValue(), 90);
    typeInto(menu.SurSize, "nothing");
    menu.Button1->setFocus();
    EXPECT_EQ(menu.SurSize->text(), "1");
}

TEST(MenuOptions, OptionsAndTitleColoursSurviveARestart) {
    QTemporaryDir dir;
    const QString path = dir.filePath("vellumark.ini");
    {
        GuiFixture gui;
        // Must be set before gui.show(), in both runs, because the settings are applied on
        // showing; close() writes them back.
        gui.main().settingsFile = path;
        gui.show();
        TForm4& menu = *gui.windows->Form4;
        gui.main().movLabel1->setColor(QColor(10, 20, 30));
        menu.setTransparentTitle(false);
        menu.setFontDecoration(1);
        menu.setBorderLine(true);
        menu.setTitleSpace(true);
        // setSurroundSize(77) would store 50. Typing gets the out-of-range value into the file, so
        // that the second run can show the clamping on reading.
        typeInto(menu.SurSize, "77"); // typed, so written as typed
        menu.setMergeValue(35);
        menu.setGradientIndex(2);
        gui.main().close();
        ASSERT_TRUE(gui.errors.isEmpty()) << gui.errors.join('|').toStdString();
    }
    QFile file(path);
    // Opened without the Text flag, so the \r\n line ends stay visible to the comparison.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // BackColor holds red in the lowest byte: 10 + 20 * 256 + 30 * 65536 = 1971210. The merge
    // value is stored under the key Water.
    for (const char* line :
         {"Decor=1\r\n", "Border=1\r\n", "Space=1\r\n", "SurroundSize=77\r\n", "Transparent=0\r\n",
          "BackColor=1971210\r\n", "Water=35\r\n", "Gradients=2\r\n"}) {
        EXPECT_TRUE(written.contains(line)) << line << "\n" << written.toStdString();
    }

    GuiFixture gui;
    gui.main().settingsFile = path;
    gui.show();
    const TForm4& menu = *gui.windows->Form4;
    EXPECT_EQ(menu.fontDecoration(), 1);
    EXPECT_TRUE(menu.borderLine());
    EXPECT_TRUE(menu.titleSpace());
    EXPECT_EQ(menu.surroundSize(), 50) << "pulled into the field's range on reading";
    EXPECT_EQ(menu.mergeValue(), 35);
    EXPECT_EQ(menu.gradientIndex(), 2);
    EXPECT_FALSE(menu.transparentTitle());
    EXPECT_TRUE(menu.Button3->isEnabled());
    EXPECT_FALSE(gui.main().movLabel1->Transparent());
    EXPECT_EQ(gui.main().movLabel1->Color(), QColor(10, 20, 30));
    EXPECT_EQ(gui.windows->Form3->memoColor(), QColor(10, 20, 30));
}

TEST(MenuOptions, FirstStartWithoutASettingsFile) {
    GuiFixture gui;
    // settingsFile is not set, so showing the window applies the defaults. They change the title
    // to transparent and the label's colour to 244, 244, 244.
    gui.show();
    const TForm4& menu = *gui.windows->Form4;
    // The settings file's defaults: "Transparent" on, so "Back Colour" is disabled.
    EXPECT_TRUE(menu.transparentTitle());
    EXPECT_FALSE(menu.Button3->isEnabled());
    EXPECT_TRUE(gui.main().movLabel1->Transparent());
    EXPECT_EQ(gui.main().movLabel1->Color(), QColor(244, 244, 244));
    EXPECT_EQ(gui.windows->Form3->memoColor(), QColor(244, 244, 244));
    EXPECT_EQ(menu.fontDecoration(), 2);
    EXPECT_EQ(menu.gradientIndex(), 4);
    EXPECT_EQ(menu.surroundSize(), 10);
    EXPECT_EQ(menu.mergeValue(), 0);
}

// The sample text of the font dialog is drawn in the colour chosen beside it.
TEST(FontDialog, TheSampleShowsTheChosenColour) {
    TFontDialog dialog(nullptr);
    dialog.setCurrent(QFont(QStringLiteral("DejaVu Sans"), 20), QColor(0, 0, 128));
    QLineEdit* sample = dialog.sample();
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->text(), QStringLiteral("AaBbYyZz"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    // Pixels of the sample close to the colour, which the letters alone can give.
    const auto pixelsOf = [&](const QColor& colour) {
        // grab() renders the widget at the time of the call, so a colour change can be checked
        // without waiting for a paint event.
        const QImage shot = sample->grab().toImage();
        int count = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor pixel = shot.pixelColor(x, y);
                // A pixel counts when all three channels are less than 40 away. For 0, 0, 128 that
                // is red and green up to 39 and blue from 89 to 167, so slightly blended letter
                // edges count too.
                count += qAbs(pixel.red() - colour.red()) < 40 &&
                         qAbs(pixel.green() - colour.green()) < 40 &&
                         qAbs(pixel.blue() - colour.blue()) < 40;
            }
        }
        return count;
    };
    EXPECT_GT(pixelsOf(QColor(0, 0, 128)), 10);
    // The zero shows that neither the ground nor the letter edges pass for red, which gives the
    // count after the switch to red its meaning.
    EXPECT_EQ(pixelsOf(QColor(255, 0, 0)), 0);

    auto* colours = dialog.findChild<QComboBox*>(QStringLiteral("fontColour"));
    ASSERT_NE(colours, nullptr);
    colours->setCurrentIndex(colours->findText(QStringLiteral("Red")));
    EXPECT_EQ(dialog.selectedColour(), QColor(255, 0, 0));
    EXPECT_GT(pixelsOf(QColor(255, 0, 0)), 10);
    EXPECT_EQ(pixelsOf(QColor(0, 0, 128)), 0);

    // White letters stay readable: the sample's ground darkens.
    colours->setCurrentIndex(colours->findText(QStringLiteral("White")));
    EXPECT_GT(pixelsOf(QColor(255, 255, 255)), 10);
    // The ground is now near grey 96, which accepts 57 to 135 per channel, while white needs at
    // least 216. No pixel can count for both letters and ground.
    EXPECT_GT(pixelsOf(QColor(96, 96, 96)), 100);
}
