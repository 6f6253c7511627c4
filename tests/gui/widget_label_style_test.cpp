/*
 * Operates the label style dialog inside a running set of windows and follows each option to where
 * it takes effect: the title label on screen, the pixels of the working picture, the step record
 * and the settings file. The fixture opens the dialog through the "More..." button, then commands
 * are run by their menu position, such as 14 to show the label, 16 to stamp it and 10 to step
 * back. Drawn results are measured as the pixels that differ from the ground colour, so the
 * pictures measured are filled with one known colour.
 */
#include "dialogs/label_style_dialog.h"
#include "fixtures.h"
#include "gui_support.h"
#include "settings/settings.h"
#include "windows/menu_window.h"
#include "windows/picture_view.h"
#include "windows/text_box_window.h"
#include "windows/title_label.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <gtest/gtest.h>

using fixtures::rgbAt;

namespace {

// Inherits the fixture's constructors, so a test passes command-line pictures as usual, and adds
// short ways to the objects under test.
struct StyleGui : GuiFixture {
    using GuiFixture::GuiFixture;
    TMovinglabel& label() { return *main().movLabel1; }
    // Each call clicks "More..." again, so a test calls this once per fixture and keeps the
    // reference.
    LabelStyleDialog& dialog() {
        windows->Form4->More1->click();
        return *main().labelStyleDialog();
    }
    // This is the working picture in its full size, not the scaled copy on screen. It must exist,
    // as the pointer is dereferenced unchecked, and tests fetch it anew after a command.
    const QImage& picture() { return *main().workbench().picture().bitmap(); }
};

// Gives the smallest rectangle around all pixels unlike the ground, or a null QRect when there are
// none. The mask drops the alpha byte that qRgb() sets, because the comparison is between 24-bit
// colours.
QRect inkBounds(const QImage& image, QRgb ground) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (rgbAt(image, x, y) != (ground & 0xFFFFFF)) {
                // Uniting with a null rectangle yields the other one, so the first differing pixel
                // needs no special case.
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

} // namespace

TEST(LabelStyleDialog, MoreOpensItAndEachOptionShowsOnTheLabelAtOnce) {
    QTemporaryDir dir;
    StyleGui gui({writePicture(dir.path(), "p.png", 300, 200)});
    gui.show();
    QPushButton* more = gui.windows->Form4->More1;
    EXPECT_EQ(more->text(), "More...");
    // Below the title options.
    EXPECT_GE(more->geometry().top(), gui.windows->Form4->GroupBox2->geometry().bottom());
    LabelStyleDialog& dialog = gui.dialog();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.windowTitle(), "Label style");

    gui.main().runCommand(14); // Show TITLE Label
    // Taken once the label is shown but before any option changes, as the baseline for the
    // outline.
    const QSize plain = gui.label().size();
    const QPoint text = gui.label().textPos();
    dialog.Outline->setValue(20);
    EXPECT_EQ(gui.label().labelStyle().outline, 20);
    // The label grows by the outline around its text, which stays where it was.
    EXPECT_GT(gui.label().width(), plain.width());
    EXPECT_EQ(gui.label().textPos(), text);
    dialog.Shadow->setValue(10);
    EXPECT_EQ(gui.label().labelStyle().shadow, 10);
    dialog.AutoColour->setChecked(true);
    EXPECT_TRUE(gui.label().labelStyle().autoColour);
    // Size: 10 % of the shown picture's shorter side (the picture fits: 200 pixels).
    dialog.RelativeSize->setChecked(true);
    dialog.SizePercent->setValue(10);
    EXPECT_EQ(gui.label().look().font.pixelSize(), 20);
    dialog.RelativeSize->setChecked(false);
    // A percentage of 0 means the size is not relative. Clearing the box is enough to reach it;
    // the spin box is not touched.
    EXPECT_EQ(gui.label().labelStyle().sizePercent, 0);
}

TEST(LabelStyleDialog, RelativeTitleOnAPictureShownScaledIsStampedAtItsShareAndRecordedInPercent) {
    QTemporaryDir dir;
    const QRgb ground = qRgb(10, 120, 230);
    StyleGui gui({writePicture(dir.path(), "big.png", 1600, 1000, ground)});
    gui.show();
    // The numbers below rest on this size: 1600 x 1000 shrinks by 420 / 1600 = 0.2625 to 420 x
    // 262.5, shown as 262 rows.
    ASSERT_EQ(gui.main().size(), QSize(420, 268)); // shown 420 x 262
    // Flat-topped capitals without descenders make the height of the ink the height of a capital,
    // and the upright of the H puts its left edge close to the start of the text.
    gui.windows->Form3->Memo1->setPlainText("HIH");
    LabelStyleDialog& dialog = gui.dialog();
    dialog.RelativeSize->setChecked(true);
    dialog.SizePercent->setValue(10);
    gui.main().runCommand(14);
    // On screen: 10 % of the shown 262 pixels.
    EXPECT_EQ(gui.label().look().font.pixelSize(), 26);
    gui.label().moveText(QPoint(300, 200));
    gui.main().runCommand(16); // ADD TITLE TEXT
    EXPECT_TRUE(gui.messages.isEmpty()) << gui.messages.join(' ').toStdString();
    ASSERT_EQ(gui.picture().size(), QSize(1600, 1000));
    const QRect ink = inkBounds(gui.picture(), ground);
    // The capitals of a 100-pixel font, where the label lay, 1600 / 420 times as far.
    EXPECT_NEAR(ink.height(), 72, 8);
    // 300 * 1600 / 420 is about 1143. One shown pixel covers almost 4 picture pixels, so the
    // tolerance of 16 is about four pixels on screen.
    EXPECT_NEAR(ink.left(), 1143, 16);
    const QStringList steps = gui.main().stepRecord.plainWords();
    const QString recipe = gui.main().stepRecord.recipeText();
    EXPECT_TRUE(recipe.contains("set SizePercent=10\n")) << recipe.toStdString();
    // Only the form of the two offsets is checked, a number with a percent sign, not their values.
    EXPECT_TRUE(recipe.contains(QRegularExpression("label-at bottom-right [0-9.]+% [0-9.]+%\n")))
        << recipe.toStdString();
    EXPECT_TRUE(steps.contains("Title size 10 % of the picture's shorter side"))
        << steps.join('|').toStdString();
}

TEST(LabelStyleDialog, LogoShowsBeforeItIsDrawnAndDrawingIsOneStep) {
    QTemporaryDir dir;
    const QRgb ground = qRgb(10, 120, 230);
    StyleGui gui({writePicture(dir.path(), "p.png", 300, 200, ground)});
    gui.show();
    QImage logo(40, 40, QImage::Format_ARGB32);
    logo.fill(qRgba(255, 255, 0, 255));
    const QString logoPath = dir.filePath("logo.png");
    ASSERT_TRUE(logo.save(logoPath));
    LabelStyleDialog& dialog = gui.dialog();
    dialog.LogoCorner->setCurrentText("top-left");
    dialog.LogoX->setText("10");
    dialog.LogoY->setText("10");
    // An empty size keeps the logo's own width, which the recipe below records as 40.
    dialog.LogoSize->setText("");
    dialog.LogoOpacity->setValue(100);
    // Replaces the file chooser, so that Browse gets its answer without a modal dialog waiting for
    // a user.
    dialog.chooseLogoFile = [&] { return logoPath; };
    dialog.LogoBrowse->click();
    EXPECT_TRUE(gui.main().logoShown());
    // On screen over the picture, the picture itself not yet changed.
    const QImage shown = gui.main().Image1->grab().toImage();
    // The picture is shown unscaled, so (30, 30) falls inside the logo's 10 to 49 both on screen
    // and in the picture.
    EXPECT_EQ(rgbAt(shown, 30, 30), 0xFFFF00u);
    EXPECT_EQ(rgbAt(gui.picture(), 30, 30), ground & 0xFFFFFF);

    dialog.DrawLogo->click();
    EXPECT_TRUE(gui.errors.isEmpty()) << gui.errors.join(' ').toStdString();
    EXPECT_EQ(rgbAt(gui.picture(), 30, 30), 0xFFFF00u);
    EXPECT_EQ(inkBounds(gui.picture(), ground), QRect(10, 10, 40, 40));
    EXPECT_FALSE(gui.main().logoShown());
    EXPECT_TRUE(gui.main().stepRecord.recipeText().contains(
        QStringLiteral("logo %1 top-left 10 10 40 100\n").arg(logoPath)));
    gui.main().runCommand(10); // Step Back One
    // A single step back removes the logo completely, so drawing it took one step.
    EXPECT_EQ(rgbAt(gui.picture(), 30, 30), ground & 0xFFFFFF);

    // A logo wider than the picture is refused and draws nothing.
    dialog.LogoSize->setText("301");
    dialog.DrawLogo->click();
    // The logo is square, so a width of 301 gives a height of 301 as well; one pixel over the
    // picture's width is enough for a refusal.
    EXPECT_EQ(gui.errors,
              QStringList{"The logo (301 x 301) is larger than the picture (300 x 200)"});
    EXPECT_EQ(inkBounds(gui.picture(), ground), QRect());
}

TEST(LabelStyleDialog, OptionsAreKeptInTheSettingsFileAfterTheOtherKeys) {
    // Outlives the first window's own settings folder.
    QTemporaryDir folder;
    const QString settingsPath = folder.filePath("style.ini");
    {
        StyleGui gui;
        // Set before show() here and below, since the second window is expected to carry the
        // stored values as soon as it is shown.
        gui.main().settingsFile = settingsPath;
        gui.show();
        LabelStyleDialog& dialog = gui.dialog();
        dialog.RelativeSize->setChecked(true);
        dialog.SizePercent->setValue(4.5);
        dialog.Outline->setValue(8);
        dialog.AutoColour->setChecked(true);
        dialog.LogoFile->setText("/pictures/logo.png");
        gui.main().SaveSettings();
        QFile file(settingsPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        const qsizetype keep = written.indexOf("KeepMetadata=");
        // indexOf() gives -1 for a missing key. With keep at -1 the order checks would pass
        // wherever the options stood, so the marker must be found first.
        ASSERT_GE(keep, 0);
        // The line end is part of the search, so a longer value such as 4.55 would not match.
        EXPECT_GT(written.indexOf("SizePercent=4.5\r\n"), keep) << written.toStdString();
        EXPECT_GT(written.indexOf("Outline=8\r\n"), keep);
        EXPECT_GT(written.indexOf("AutoColor=1\r\n"), keep);
        EXPECT_GT(written.indexOf("LogoFile=/pictures/logo.png\r\n"), keep);
        EXPECT_EQ(written.indexOf("Shadow="), -1) << "an option never used is not written";
    }
    StyleGui again;
    again.main().settingsFile = settingsPath;
    again.show();
    EXPECT_EQ(again.label().labelStyle().sizePercent, 4.5);
    EXPECT_EQ(again.label().labelStyle().outline, 8);
    EXPECT_TRUE(again.label().labelStyle().autoColour);
    LabelStyleDialog& dialog = again.dialog();
    EXPECT_TRUE(dialog.RelativeSize->isChecked());
    EXPECT_EQ(dialog.LogoFile->text(), "/pictures/logo.png");
}
