// "Label all...": the record of one labelled picture, run over others, with real windows on a
// virtual display.
#include "dialogs/label_all_dialog.h"
#include "fixtures.h"
#include "gui_support.h"
#include "windows/files_list_window.h"
#include "windows/text_box_window.h"
#include "windows/title_label.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Coordinates as two separate arguments for xdotool: (40, 25) becomes "40", "25".
QStringList at(QPoint point) {
    return {QString::number(point.x()), QString::number(point.y())};
}

// Polls about every 50 ms. qWait keeps the event loop running, so signals and timers still arrive
// while the test waits. The condition is asked once more at the end, so one that comes true during
// the last wait still counts.
template <typename Condition> bool within(int milliseconds, Condition condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < milliseconds) {
        QTest::qWait(50);
    }
    return condition();
}

class RealLabelAll : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run";
        // The pictures get a folder of their own, so files the tests save beside it, such as
        // gui.png or a recipe, do not turn up in the list of pictures.
        ASSERT_TRUE(QDir(dir.path()).mkdir("trip"));
        photo = writePicture(dir.filePath("trip"), "harbour.png", 300, 200, qRgb(30, 110, 60));
        // Built here and not as a plain member, because the picture must be on disk before its
        // path is handed over as a start argument.
        gui = std::make_unique<GuiFixture>(QStringList{photo});
        gui->show();
        gui->main().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&gui->main()));
    }
    // The pressed button is state of the X server and outlives a test. An assertion that fails
    // between mousedown and mouseup would leave it held for the next test; TearDown runs even
    // then.
    void TearDown() override { xdotool({"mouseup", "1"}); }

    TForm1& main() { return gui->main(); }
    TMovinglabel& label() { return *gui->main().movLabel1; }

    // The user's picture: a title typed, the label shown and dropped near the bottom-right
    // corner by the mouse, stamped.
    void labelOnePicture(const QString& title) {
        main().Form3()->Memo1->setPlainText(title);
        main().runCommand(14); // Show TITLE Label
        ASSERT_TRUE(eventually([&] { return label().isVisible(); }));
        // The label is held 3 pixels inside its corner. The same offset is added to the target, so
        // the label's own corner lands on the computed place.
        const QPoint grab = label().mapToGlobal(QPoint(3, 3));
        // For an 80 x 20 label the corner goes to (208, 171), which leaves 12 pixels on the right
        // and 9 below in the 300 x 200 picture. The recorded step is expected to name these same
        // two distances.
        const QPoint target =
            main().mapToGlobal(QPoint(300 - 12 - label().width(), 200 - 9 - label().height())) +
            QPoint(3, 3);
        xdotool(QStringList{"mousemove"} + at(grab));
        xdotool({"mousedown", "1"});
        // xdotool's events reach the window through the X server, so the press must have been
        // handled before the pointer moves on.
        ASSERT_TRUE(eventually([&] { return label().dragging(); }));
        // A stop halfway makes the drag more than a single jump.
        xdotool(QStringList{"mousemove"} + at((grab + target) / 2));
        xdotool(QStringList{"mousemove"} + at(target));
        xdotool({"mouseup", "1"});
        // The stamp uses the label's place, so the drop has to be finished first.
        ASSERT_TRUE(eventually([&] { return !label().dragging(); }));
        main().StampTitle1Click();
        ASSERT_TRUE(gui->messages.isEmpty()) << gui->messages.join(' ').toStdString();
    }

    // Goes the user's way: choose the folder, list its pictures, press the button. The folder
    // chooser is replaced by a function that answers at once, since a real one would wait for
    // input.
    LabelAllDialog* openLabelAll() {
        TForm2& files = *main().Form2();
        files.browseForFolder = [&](const QString&) -> std::optional<QString> {
            return dir.filePath("trip");
        };
        files.show();
        files.browseButtonClick();
        QTest::mouseClick(files.labelAllButton, Qt::LeftButton);
        auto* dialog = qobject_cast<LabelAllDialog*>(files.labelAllDialog.data());
        // ASSERT_NE returns without a value and so cannot stand in a function that returns a
        // pointer. The callers assert on the result themselves before using it.
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    QTemporaryDir dir;
    QString photo;
    std::unique_ptr<GuiFixture> gui;
};

} // namespace

TEST_F(RealLabelAll, SavedRecipeGivesWhatTheGuiSaved) {
    // A single picture's stamp draws the text as typed, so no placeholder here.
    labelOnePicture("Harbour at dusk");
    // Answers the save question in advance. The result goes outside the photo's folder, and the
    // photo itself stays unstamped for the batch run below.
    gui->nextSaveChoice = dir.filePath("gui.png");
    main().SaveImage1Click();
    ASSERT_TRUE(QFile::exists(dir.filePath("gui.png")));

    LabelAllDialog* dialog = openLabelAll();
    ASSERT_NE(dialog, nullptr);
    const QStringList shown = [&] {
        QStringList lines;
        for (int i = 0; i < dialog->stepsList->count(); ++i) {
            lines << dialog->stepsList->item(i)->text();
        }
        return lines;
    }();
    EXPECT_TRUE(shown.contains("Title text \"Harbour at dusk\"")) << shown.join('|').toStdString();
    // The 12 x 9 comes from the drop in labelOnePicture(): the place is recorded as distances from
    // the nearest corner, not as a position from the top left.
    EXPECT_TRUE(shown.contains("Title label at the bottom-right corner, 12 x 9 pixels in"))
        << shown.join('|').toStdString();
    EXPECT_EQ(shown.last(), "Stamp the title into the picture");
    const QString recipe = dir.filePath("harbour.recipe");
    dialog->chooseRecipeFile = [&] { return recipe; };
    QTest::mouseClick(dialog->saveRecipeButton, Qt::LeftButton);
    ASSERT_TRUE(QFile::exists(recipe)) << dialog->status->text().toStdString();

    QProcess batch;
    batch.setWorkingDirectory(dir.path());
    // A separate process gets just the recipe and the unstamped photo, so a match with the
    // window's result shows that the recipe holds all that is needed.
    batch.start(QStringLiteral(VELLUMARK_BATCH),
                {"--recipe", recipe, "--each", photo, "--out", dir.filePath("batch.png")});
    ASSERT_TRUE(batch.waitForFinished(60000));
    ASSERT_EQ(batch.exitCode(), 0) << batch.readAllStandardError().toStdString();
    // The two files may load in different pixel formats, which QImage would count as a difference.
    const QImage fromGui = QImage(dir.filePath("gui.png")).convertToFormat(QImage::Format_RGB32);
    const QImage fromBatch =
        QImage(dir.filePath("batch.png")).convertToFormat(QImage::Format_RGB32);
    // Without this, two unstamped copies would also be equal and the comparison below would pass.
    EXPECT_NE(fromGui, QImage(photo).convertToFormat(QImage::Format_RGB32)) << "stamped";
    QFile recipeFile(recipe);
    recipeFile.open(QIODevice::ReadOnly);
    EXPECT_EQ(fromGui, fromBatch) << recipeFile.readAll().toStdString();
}

TEST_F(RealLabelAll, StepBackTakesTheStampOutOfTheRecord) {
    labelOnePicture("{stem}");
    EXPECT_EQ(main().stepRecord.plainWords().last(), "Stamp the title into the picture");
    main().Restore1Click();
    // The whole record is searched, not just its last step, so the stamp may not linger further up
    // either.
    EXPECT_FALSE(main().stepRecord.plainWords().contains("Stamp the title into the picture"));
}

TEST_F(RealLabelAll, RunsOverTheListedPicturesInTheBackground) {
    writePicture(dir.filePath("trip"), "beach.png", 320, 200, qRgb(200, 180, 120));
    writePicture(dir.filePath("trip"), "tower.png", 200, 320, qRgb(120, 130, 200));
    writePicture(dir.filePath("trip"), "tree.png", 180, 300, qRgb(40, 160, 40));
    QFile broken(dir.filePath("trip/torn.jpg"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // FF D8 is the start marker of a JPEG; the text after it is no image data, so the file looks
    // like a JPEG but fails to decode.
    broken.write("\xFF\xD8 torn");
    broken.close();
    main().runCommand(14);
    main().Form3()->Memo1->setPlainText("{stem}");
    // The window takes the photo's size, 300 x 200, so the label sits 4 pixels from the left and
    // bottom edges of both. A label 20 high goes to y = 176.
    main().resize(300, 200);
    label().move(4, 200 - 4 - label().height());
    main().StampTitle1Click();
    ASSERT_TRUE(gui->messages.isEmpty()) << gui->messages.join(' ').toStdString();

    LabelAllDialog* dialog = openLabelAll();
    ASSERT_NE(dialog, nullptr);
    // harbour.png from SetUp, the three pictures written above and torn.jpg, which is listed
    // although it cannot be read.
    EXPECT_EQ(dialog->picturesList->count(), 5);
    EXPECT_EQ(dialog->outputFolder->text(), dir.filePath("trip/labelled"));
    EXPECT_EQ(dialog->nameTemplate->text(), "{stem}.jpg");
    // A picture or words will do; the check fails just when the preview has neither.
    EXPECT_FALSE(dialog->preview->pixmap().isNull() && dialog->preview->text().isEmpty());
    bool ended = false;
    // Connected before the click, so that even a very quick run cannot end unnoticed.
    QObject::connect(dialog, &LabelAllDialog::runEnded, [&] { ended = true; });
    QTest::mouseClick(dialog->startButton, Qt::LeftButton);
    // The main window answers while the run goes on.
    main().Form3()->Memo1->setPlainText("typed meanwhile");
    ASSERT_TRUE(within(60000, [&] { return ended; })) << dialog->status->text().toStdString();
    EXPECT_TRUE(dialog->status->text().startsWith("4 labelled, 1 failed"))
        << dialog->status->text().toStdString();
    // Must hold before item(0) is used, which is null for an empty list.
    ASSERT_EQ(dialog->failuresList->count(), 1);
    EXPECT_TRUE(dialog->failuresList->item(0)->text().contains("torn.jpg: JPEG: "));
    EXPECT_TRUE(dialog->openFolderButton->isVisible());
    QString opened;
    // Records the folder instead of opening it on the desktop.
    dialog->openFolder = [&](const QString& folder, const std::function<void()>&) {
        opened = folder;
    };
    QTest::mouseClick(dialog->openFolderButton, Qt::LeftButton);
    EXPECT_EQ(opened, dir.filePath("trip/labelled"));
    const QStringList written =
        QDir(dir.filePath("trip/labelled")).entryList(QDir::Files, QDir::Name);
    // The names come sorted. torn.jpg is missing, so the failed picture left no output file, and
    // the pictures after it were still done.
    EXPECT_EQ(written, QStringList({"beach.jpg", "harbour.jpg", "tower.jpg", "tree.jpg"}));
    EXPECT_EQ(QImage(dir.filePath("trip/labelled/tower.jpg")).size(), QSize(200, 320));

    // scripts/make-screenshots.sh asks for the README's picture of the dialog.
    if (const QString shot = qEnvironmentVariable("VELLUMARK_LABEL_ALL_SHOT"); !shot.isEmpty()) {
        dialog->raise();
        dialog->activateWindow();
        QTest::qWait(500);
        dialog->grab().save(shot);
    }
}

// A tree labelled into a mirrored tree, an existing file kept, the plan shown before the run,
// and a report and a recipe saved under names typed without an extension.
TEST_F(RealLabelAll, SubFoldersExistingFilesCheckAndReport) {
    ASSERT_TRUE(QDir(dir.path()).mkpath("trip/2024/May"));
    // A hidden folder with a picture of its own: the count of 2 after sub-folders are switched on
    // shows that it is passed over. The same count shows that labelled/harbour.jpg, an output, is
    // not taken as an input.
    ASSERT_TRUE(QDir(dir.path()).mkpath("trip/.thumbnails"));
    writePicture(dir.filePath("trip/2024/May"), "sea.png", 160, 100, qRgb(20, 60, 200));
    writePicture(dir.filePath("trip/.thumbnails"), "harbour.png", 16, 10, qRgb(0, 0, 0));
    ASSERT_TRUE(QDir(dir.path()).mkpath("trip/labelled"));
    QFile old(dir.filePath("trip/labelled/harbour.jpg"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    LabelAllDialog* dialog = openLabelAll();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->picturesList->count(), 1);
    EXPECT_EQ(dialog->existingFiles->currentText(), "Replace them");
    // On the box itself: the row is wider than the box and its words.
    QTest::mouseClick(dialog->includeSubFolders, Qt::LeftButton, {},
                      QPoint(6, dialog->includeSubFolders->height() / 2));
    ASSERT_TRUE(dialog->includeSubFolders->isChecked());
    // {reldir} carries the folder below trip into the output: 2024/May/sea.png becomes
    // labelled/2024/May/sea.jpg. Without it, pictures of the same name from different folders
    // would share one output name.
    EXPECT_EQ(dialog->nameTemplate->text(), "{reldir}/{stem}.jpg");
    EXPECT_EQ(dialog->picturesList->count(), 2);
    dialog->existingFiles->setCurrentIndex(1);
    EXPECT_EQ(dialog->existingFiles->currentText(), "Keep them, skip the picture");

    // After the check the list shows input and output in one row, and the sub-folder's picture
    // comes before the one in trip itself.
    QTest::mouseClick(dialog->checkButton, Qt::LeftButton);
    const QString trip = dir.filePath("trip");
    ASSERT_EQ(dialog->picturesList->count(), 2) << dialog->status->text().toStdString();
    EXPECT_EQ(dialog->picturesList->item(0)->text(),
              trip + "/2024/May/sea.png -> " + trip + "/labelled/2024/May/sea.jpg");
    EXPECT_EQ(dialog->picturesList->item(1)->text(),
              trip + "/harbour.png -> " + trip + "/labelled/harbour.jpg (exists: kept)");
    EXPECT_EQ(dialog->status->text(), "2 pictures, 1 with a file already there");
    EXPECT_FALSE(QFileInfo::exists(trip + "/labelled/2024")) << "Check writes nothing";
    if (const QString shot = qEnvironmentVariable("VELLUMARK_LABEL_ALL_CHECK_SHOT");
        !shot.isEmpty()) {
        dialog->raise();
        dialog->activateWindow();
        QTest::qWait(500);
        dialog->grab().save(shot);
    }

    bool ended = false;
    QObject::connect(dialog, &LabelAllDialog::runEnded, [&] { ended = true; });
    EXPECT_FALSE(dialog->saveReportButton->isVisible());
    QTest::mouseClick(dialog->startButton, Qt::LeftButton);
    ASSERT_TRUE(within(60000, [&] { return ended; })) << dialog->status->text().toStdString();
    // Only the start is compared, because the time taken differs from run to run.
    EXPECT_TRUE(dialog->status->text().startsWith("1 labelled, 1 skipped, 0 failed in "))
        << dialog->status->text().toStdString();
    EXPECT_EQ(QImage(trip + "/labelled/2024/May/sea.jpg").size(), QSize(160, 100));
    QFile kept(trip + "/labelled/harbour.jpg");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The bytes written before the run are still there, so the file was neither replaced nor
    // emptied.
    EXPECT_EQ(kept.readAll(), "old");

    ASSERT_TRUE(dialog->saveReportButton->isVisible());
    dialog->chooseReportFile = [&] { return dir.filePath("trip-report"); };
    QTest::mouseClick(dialog->saveReportButton, Qt::LeftButton);
    QFile report(dir.filePath("trip-report.csv"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly)) << dialog->status->text().toStdString();
    const QStringList rows = QString::fromUtf8(report.readAll()).split("\r\n");
    // A header, two pictures and the empty piece after the last line break, which split() keeps:
    // four in all.
    ASSERT_EQ(rows.size(), 4) << rows.join('|').toStdString();
    EXPECT_EQ(rows[0], "input,output,status,message,width,height,milliseconds");
    // The prefix stops before the milliseconds, which vary. The empty field after "labelled" is
    // the message.
    EXPECT_TRUE(rows[1].startsWith(trip + "/2024/May/sea.png," + trip +
                                   "/labelled/2024/May/sea.jpg,labelled,,160,100,"))
        << rows[1].toStdString();
    // A skipped picture has no message, width or height, hence the run of commas.
    EXPECT_TRUE(
        rows[2].startsWith(trip + "/harbour.png," + trip + "/labelled/harbour.jpg,skipped,,,,"))
        << rows[2].toStdString();
    EXPECT_EQ(rows[3], "");
    if (const QString shot = qEnvironmentVariable("VELLUMARK_LABEL_ALL_REPORT_SHOT");
        !shot.isEmpty()) {
        dialog->raise();
        dialog->activateWindow();
        QTest::qWait(500);
        dialog->grab().save(shot);
    }

    dialog->chooseRecipeFile = [&] { return dir.filePath("trip-steps"); };
    QTest::mouseClick(dialog->saveRecipeButton, Qt::LeftButton);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("trip-steps.recipe")))
        << dialog->status->text().toStdString();
    // The extension is added to the typed name before writing, so no second file appears under the
    // bare name.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("trip-steps")));
}
