#include "colour_profiles.h"
#include "command_list.h"
#include "detail_fixtures.h"
#include "dialogs/save_dialog.h"
#include "fixtures.h"
#include "formats/graphic.h"
#include "formats/photo_exif.h"
#include "formats/readers.h"
#include "formats/writers.h"
#include "gui_support.h"
#include "picture/colour_management.h"
#include "windows/menu_window.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// "Save Image" as the menu runs it, errors shown.
void clickSaveImage(GuiFixture& gui) {
    for (QAction* item : gui.main().menuItems) {
        if (item->objectName() == QLatin1String("SaveImage1")) {
            item->trigger();
            return;
        }
    }
    ADD_FAILURE() << "no SaveImage1 item";
}

// What the user types into the file-name field.
void typeName(QFileDialog& dialog, const QString& name) {
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    field->setText(name);
}

} // namespace

TEST(SaveImage, WritesTheWorkingPictureInTheFormatOfTheExtension) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    GuiFixture gui;
    const QImage before = gui.main().workbench().picture().bitmap()->copy();
    ASSERT_EQ(before.format(), QImage::Format_RGB32) << "the start picture";

    struct Case {
        const char* name;
        QByteArray (*encode)(const QImage&);
    };
    const Case cases[] = {
        {"start.bmp", vellumark::encodeBmp},
        {"start.JPG", vellumark::encodeJpeg},
        {"start.Png", vellumark::encodePng},
        {"start.gif", vellumark::encodeGif},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gui.nextSaveChoice = dir.filePath(QString::fromLatin1(c.name));
        clickSaveImage(gui);
        EXPECT_EQ(readAll(gui.nextSaveChoice), c.encode(before));
    }
    gui.nextSaveChoice = dir.filePath(QStringLiteral("start.emf"));
    clickSaveImage(gui);
    EXPECT_EQ(readAll(gui.nextSaveChoice).mid(40, 4), QByteArray(" EMF"));
    EXPECT_EQ(gui.saveDialogsShown, 5);
    EXPECT_TRUE(gui.errors.isEmpty()) << gui.errors.join('\n').toStdString();

    // Saving changes neither the working picture nor the step-back copy.
    const QImage* after = gui.main().workbench().picture().bitmap();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->format(), QImage::Format_RGB32);
    EXPECT_EQ(*after, before);
    EXPECT_TRUE(gui.main().workbench().stepBack().isEmpty());
}

TEST(SaveImage, CancelAndPicturesThatAreNoBitmapWriteNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    GuiFixture gui;
    gui.nextSaveChoice.clear();
    clickSaveImage(gui);
    EXPECT_EQ(gui.saveDialogsShown, 1);

    // No dialog at all for an empty picture or one that is not a bitmap.
    gui.nextSaveChoice = dir.filePath(QStringLiteral("x.bmp"));
    gui.main().workbench().picture().setGraphic(std::make_unique<vellumark::RasterGraphic>(
        vellumark::GraphicKind::Png, QImage(4, 4, QImage::Format_ARGB32)));
    clickSaveImage(gui);
    gui.main().ClearImage1Click();
    ASSERT_TRUE(gui.main().workbench().picture().isEmpty());
    clickSaveImage(gui);
    EXPECT_EQ(gui.saveDialogsShown, 1);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_TRUE(gui.errors.isEmpty());
}

TEST(SaveImage, FailuresShowTheErrorFromTheMenuAndFromTheCommandList) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("taken.jpg"));
    ASSERT_TRUE(QDir().mkdir(folder));
    GuiFixture gui;

    gui.nextSaveChoice = dir.filePath(QStringLiteral("photo.heic"));
    clickSaveImage(gui);
    gui.nextSaveChoice = folder;
    clickSaveImage(gui);
    ASSERT_EQ(gui.errors.size(), 2);
    EXPECT_EQ(gui.errors[0], QStringLiteral("Unknown picture file extension (.heic)"));
    const QString prefix = QStringLiteral("Cannot create file \"%1\". ").arg(folder);
    EXPECT_TRUE(gui.errors[1].startsWith(prefix)) << gui.errors[1].toStdString();
    EXPECT_TRUE(gui.errors[1].endsWith(u'.')) << gui.errors[1].toStdString();

    // Row 17 of the command list is "Save Image": a failure there says so too, or the user
    // would walk away believing the picture saved.
    gui.windows->Form4->JvItemsPanel1->itemClick(17);
    EXPECT_EQ(gui.saveDialogsShown, 3);
    ASSERT_EQ(gui.errors.size(), 3);
    EXPECT_EQ(gui.errors[2], gui.errors[1]);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("taken.jpg")});
}

TEST(SaveDialog, SettingsFilterTypesAndPreview) {
    SavePictureDialog dialog(nullptr);
    dialog.setFilter(SavePictureDialog::saveFilter());
    EXPECT_EQ(dialog.objectName(), QStringLiteral("SD1"));
    EXPECT_EQ(
        dialog.nameFilters(),
        (QStringList{"Graphic Files (*.jpg *.jpeg *.png *.gif *.bmp *.emf *.webp *.avif "
                     "*.jxl *.tif *.tiff)",
                     "JPEG Image (*.jpg)", "PNG Image (*.png)", "GIF Image (*.gif)",
                     "Windows Bitmap (*.bmp)", "Windows Metafile (*.emf)", "WebP Image (*.webp)",
                     "AVIF Image (*.avif)", "JPEG XL Image (*.jxl)", "TIFF Image (*.tif)"}));
    EXPECT_EQ(dialog.selectedNameFilter(), dialog.nameFilters().first());
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("jpg"));
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_TRUE(dialog.isSizeGripEnabled());
    EXPECT_NE(dialog.findChild<QLabel*>(QStringLiteral("preview")), nullptr);
}

TEST(SaveDialog, RemembersTheLastNameAndTypeWhileTheProgramRuns) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SavePictureDialog dialog(nullptr);
    dialog.setFilter(SavePictureDialog::saveFilter());

    // A name typed without an extension under the first type becomes a JPEG name.
    QTimer::singleShot(0, &dialog, [&] {
        dialog.setDirectory(dir.path());
        typeName(dialog, QStringLiteral("first"));
        static_cast<QDialog&>(dialog).accept(); // as the Save button does
    });
    EXPECT_EQ(dialog.Execute(), dir.filePath(QStringLiteral("first.jpg")));

    // The next use offers that name and type; choosing the PNG type gives its extension.
    dialog.setFilter(SavePictureDialog::saveFilter());
    QString offered;
    QString offeredType;
    QTimer::singleShot(0, &dialog, [&] {
        offered = dialog.selectedFiles().value(0);
        offeredType = dialog.selectedNameFilter();
        auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        types->setCurrentIndex(2);
        // What the combo box sends when the user picks a row.
        emit types->activated(2);
        emit types->textActivated(types->itemText(2));
        typeName(dialog, QStringLiteral("second"));
        static_cast<QDialog&>(dialog).accept(); // as the Save button does
    });
    EXPECT_EQ(dialog.Execute(), dir.filePath(QStringLiteral("second.png")));
    EXPECT_EQ(offered, dir.filePath(QStringLiteral("first.jpg")));
    EXPECT_EQ(offeredType, dialog.nameFilters().first());

    // Cancel keeps what was confirmed before.
    dialog.setFilter(SavePictureDialog::saveFilter());
    QTimer::singleShot(0, &dialog, [&] {
        offered = dialog.selectedFiles().value(0);
        offeredType = dialog.selectedNameFilter();
        dialog.reject();
    });
    EXPECT_EQ(dialog.Execute(), QString());
    EXPECT_EQ(offered, dir.filePath(QStringLiteral("second.png")));
    EXPECT_EQ(offeredType, QStringLiteral("PNG Image (*.png)"));
    EXPECT_EQ(dialog.FileName, dir.filePath(QStringLiteral("second.png")));
    EXPECT_EQ(dialog.FilterIndex, 2);
}

// Return pressed while the list of completions shows accepts the dialog; the list must go
// with it, or it stays over the window while the save runs.
TEST(SaveDialog, TheListOfCompletionsClosesWithTheDialog) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SavePictureDialog dialog(nullptr);
    dialog.setFilter(SavePictureDialog::saveFilter());
    QAbstractItemView* completions = nullptr;
    QTimer::singleShot(0, &dialog, [&] {
        dialog.setDirectory(dir.path());
        typeName(dialog, QStringLiteral("harbour"));
        auto* completer = dialog.findChild<QCompleter*>();
        ASSERT_NE(completer, nullptr);
        completions = completer->popup();
        completions->show();
        static_cast<QDialog&>(dialog).accept();
    });
    EXPECT_EQ(dialog.Execute(), dir.filePath(QStringLiteral("harbour.jpg")));
    ASSERT_NE(completions, nullptr);
    EXPECT_FALSE(completions->isVisible());
}

TEST(SaveImage, KeepPhotoDetailsDecidesWhetherTheExifBlockIsWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const vellumark::PhotoDetails details{
        vellumark::makeExifBlock({{true, 0x9003, "2021:06:05 10:20:30"}}),
        fixtures::iccProfile(100)};
    QByteArray photo;
    vellumark::writeJpegWithDetails(
        QImage(12, 8, QImage::Format_RGB32), details,
        [&photo](const char* data, qsizetype size) { photo.append(data, size); });
    GuiFixture gui;
    gui.main().workbench().load(fixtures::writeFile(dir, "photo.jpg", photo));
    const struct {
        bool keep;
        const char* name;
    } cases[] = {{true, "kept.jpg"}, {false, "plain.jpg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gui.windows->Form4->KeepMetadata->setChecked(c.keep);
        gui.nextSaveChoice = dir.filePath(QString::fromLatin1(c.name));
        clickSaveImage(gui);
        const QByteArray saved = readAll(gui.nextSaveChoice);
        const auto graphic = vellumark::readJpeg({fixtures::bytesOf(saved), {}});
        EXPECT_EQ(graphic->photoDetails().icc, details.icc);
        EXPECT_EQ(graphic->photoDetails().exif.contains("2021:06:05 10:20:30"), c.keep);
    }
    EXPECT_TRUE(gui.errors.isEmpty()) << gui.errors.join('\n').toStdString();
}

TEST(SaveImage, KeepLocationLeavesOutTheGpsAndWhatDidNotFitIsSaidAfterTheSave) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A PNG holds an EXIF block longer than a JPEG segment: a maker note of 70,000 bytes.
    QByteArray photo;
    vellumark::writePngWithDetails(
        QImage(12, 8, QImage::Format_RGB32),
        {fixtures::cameraExif({fixtures::undefinedEntry(0x927C, QByteArray(70000, 'n'))}),
         {},
         {},
         {}},
        [&photo](const char* data, qsizetype size) { photo.append(data, size); });
    GuiFixture gui;
    gui.main().workbench().load(fixtures::writeFile(dir, "photo.png", photo));
    EXPECT_TRUE(gui.windows->Form4->KeepLocation->isEnabled());
    for (const bool keepLocation : {true, false}) {
        SCOPED_TRACE(keepLocation);
        gui.messages.clear();
        gui.windows->Form4->KeepLocation->setChecked(keepLocation);
        gui.nextSaveChoice = dir.filePath(QStringLiteral("out.jpg"));
        clickSaveImage(gui);
        EXPECT_EQ(
            gui.messages,
            QStringList("Saved \"out.jpg\" without the EXIF maker note (too long for the file)"));
        QProcess tool;
        tool.start("exiftool", {"-s3", "-GPSLatitudeRef", "-DateTimeOriginal", gui.nextSaveChoice});
        ASSERT_TRUE(tool.waitForFinished(60000));
        EXPECT_EQ(QString::fromUtf8(tool.readAllStandardOutput()),
                  keepLocation ? "North\n2021:06:05 10:20:30\n" : "2021:06:05 10:20:30\n");
    }
    gui.windows->Form4->KeepMetadata->setChecked(false);
    EXPECT_FALSE(gui.windows->Form4->KeepLocation->isEnabled()) << "no details, no location";
    EXPECT_TRUE(gui.errors.isEmpty()) << gui.errors.join('\n').toStdString();
}

// A save over the very file the picture was loaded from, with the picture changed since,
// asks first; every other file is replaced without a question.
TEST(SaveImage, AsksBeforeReplacingTheOriginalPictureOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString photo = writePicture(dir.path(), QStringLiteral("photo.png"), 40, 30);
    const QString other = writePicture(dir.path(), QStringLiteral("other.png"), 5, 5);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QByteArray original = readAll(photo);
    GuiFixture gui;
    gui.show();
    gui.nextOpenChoice = photo;
    gui.main().runCommand(1); // Load Image
    gui.main().runCommand(5); // Rotate Image Right: 30 x 40 now

    gui.nextSaveChoice = other;
    clickSaveImage(gui);
    EXPECT_TRUE(gui.questions.isEmpty());
    EXPECT_EQ(QImage(other).size(), QSize(30, 40));

    // The loaded file under another spelling is the same file. No keeps it byte for byte.
    gui.nextSaveChoice = dir.path() + QStringLiteral("/sub/../photo.png");
    clickSaveImage(gui);
    EXPECT_EQ(gui.questions,
              QStringList{QStringLiteral("Replace the original picture photo.png?")});
    EXPECT_EQ(readAll(photo), original);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("other.png"), QStringLiteral("photo.png")}));

    // Yes replaces it. The original is then gone: later saves over the file do not ask.
    gui.answerYes = true;
    gui.nextSaveChoice = photo;
    clickSaveImage(gui);
    EXPECT_EQ(gui.questions.size(), 2);
    EXPECT_EQ(QImage(photo).size(), QSize(30, 40));
    gui.main().runCommand(5);
    clickSaveImage(gui);
    EXPECT_EQ(gui.questions.size(), 2);
    EXPECT_EQ(QImage(photo).size(), QSize(40, 30));
    EXPECT_TRUE(gui.errors.isEmpty()) << gui.errors.join('\n').toStdString();
}

TEST(SaveImage, APictureAsItWasLoadedGoesOverItsFileWithoutAQuestion) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString photo = writePicture(dir.path(), QStringLiteral("photo.png"), 40, 30);
    GuiFixture gui({photo}); // loaded from the command line
    gui.show();
    gui.nextSaveChoice = photo;

    // Changed, then taken back with Step Back One: the picture is the one loaded.
    gui.main().runCommand(5);
    gui.main().runCommand(10);
    clickSaveImage(gui);
    EXPECT_TRUE(gui.questions.isEmpty());
    EXPECT_EQ(QImage(photo).size(), QSize(40, 30));

    // A paste does not make the loaded file fair game: the picture is another one.
    writePicture(dir.path(), QStringLiteral("photo.png"), 40, 30);
    GuiFixture again({photo});
    again.show();
    again.main().workbench().takeBitmap(QImage(8, 8, QImage::Format_RGB32));
    again.nextSaveChoice = photo;
    const QByteArray kept = readAll(photo);
    clickSaveImage(again);
    EXPECT_EQ(again.questions.size(), 1);
    EXPECT_EQ(readAll(photo), kept);
}

// Until a choice is made in them, the open and save dialogs start in the folder of the
// picture shown when it came from a file; afterwards they remember the last choice.
TEST(SaveDialog, OpenAndSaveStartBesideThePictureShown) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("photos")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("elsewhere")));
    const QString photos = dir.filePath(QStringLiteral("photos"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    const QString photo = writePicture(photos, QStringLiteral("photo.png"), 40, 30);
    const QString second = writePicture(elsewhere, QStringLiteral("second.png"), 20, 10);
    GuiFixture gui({photo});
    gui.show();
    TForm1& form = gui.main();
    form.chooseOpenFile = nullptr; // the real dialogs
    form.chooseSaveFile = nullptr;

    // Shows the next modal file dialog, notes where it starts, and answers it.
    QString startedIn;
    const auto answerDialog = [&](const QString& choice) {
        QTimer::singleShot(0, &form, [&startedIn, choice] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            startedIn = dialog->directory().absolutePath();
            if (choice.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(choice);
            static_cast<QDialog*>(dialog)->accept();
        });
    };

    answerDialog({}); // Cancel
    form.runCommand(1);
    EXPECT_EQ(startedIn, photos);
    answerDialog(second);
    form.runCommand(1);
    EXPECT_EQ(startedIn, photos) << "no choice had been made";
    ASSERT_EQ(form.workbench().picture().width(), 20);

    // The save dialog's first use starts beside the picture shown, now second.png.
    const QString saved = dir.filePath(QStringLiteral("saved.png"));
    answerDialog(saved);
    clickSaveImage(gui);
    EXPECT_EQ(startedIn, elsewhere);
    EXPECT_TRUE(QFileInfo::exists(saved));

    // Afterwards they remember: the save dialog its last name, the open dialog the folder
    // of the last choice, which was that save.
    answerDialog({});
    clickSaveImage(gui);
    EXPECT_EQ(startedIn, dir.path());
    answerDialog({});
    form.runCommand(1);
    EXPECT_EQ(startedIn, dir.path());
}

// With "Convert to sRGB" on, a save first converts the picture from its profile: a command
// of its own, recorded and taken back by Step Back One, so every format looks the same.
TEST(SaveImage, ConvertToSrgbConvertsThePictureBeforeTheSave) {
    const QByteArray adobe = fixtures::adobeRgbProfile();
    REQUIRE_PROFILE(adobe);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage green(12, 8, QImage::Format_BGR888);
    green.fill(QColor(19, 200, 59));
    QByteArray photo;
    vellumark::writePngWithDetails(
        green, {{}, adobe, {}, {}},
        [&photo](const char* data, qsizetype size) { photo.append(data, size); });
    GuiFixture gui;
    TForm1& form = gui.main();
    form.workbench().load(fixtures::writeFile(dir, "photo.png", photo));
    form.stepRecord.restart({}, form.size());
    gui.windows->Form4->SaveSRGB->setChecked(true);

    gui.nextSaveChoice = dir.filePath(QStringLiteral("web.png"));
    clickSaveImage(gui);
    const auto saved = vellumark::readPng({fixtures::bytesOf(readAll(gui.nextSaveChoice)), {}});
    EXPECT_TRUE(saved->photoDetails().icc.isEmpty());
    const QColor expected = fixtures::referenceToSrgb(QColor(19, 200, 59), adobe);
    EXPECT_LE(fixtures::channelDifference(fixtures::imageOf(*saved).pixelColor(3, 3), expected), 2);
    EXPECT_TRUE(form.workbench().picture().photoDetails().icc.isEmpty());
    ASSERT_FALSE(form.stepRecord.plainWords().isEmpty());
    EXPECT_EQ(form.stepRecord.plainWords().last(), "Convert the picture to sRGB");

    // A second save has nothing left to convert and records nothing more.
    gui.nextSaveChoice = dir.filePath(QStringLiteral("again.png"));
    clickSaveImage(gui);
    EXPECT_EQ(form.stepRecord.plainWords().size(), 1);

    form.Restore1Click();
    EXPECT_EQ(form.workbench().picture().photoDetails().icc, adobe);
    EXPECT_EQ(form.workbench().picture().bitmap()->pixelColor(3, 3), QColor(19, 200, 59));
    EXPECT_TRUE(gui.errors.isEmpty()) << gui.errors.join('\n').toStdString();
}
