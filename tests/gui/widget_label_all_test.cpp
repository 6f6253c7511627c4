// "Label all...": the dialog's step list and its "Open folder" button, offscreen.
#include "dialogs/label_all_dialog.h"
#include "gui_support.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::steps;

namespace {

// A record whose title step is far longer than the list is wide.
StepRecord recordWithALongTitle(const QString& title) {
    // The title enters only through the context of the "stamp" step: restart() begins with default
    // settings, and add() is handed the changed text together with the window size and the four
    // words that place the label.
    StepRecord record;
    record.restart(Settings{}, QSize(420, 268));
    StepRecord::Context context;
    context.settings.text = title;
    context.client = QSize(420, 268);
    context.labelWords = {QStringLiteral("label-at"), QStringLiteral("bottom-right"),
                          QStringLiteral("12"), QStringLiteral("9")};
    record.add({QStringLiteral("stamp")}, context);
    return record;
}

} // namespace

// The dialog is used with a real window because wrapping depends on the laid-out width of the
// lists. The picture lies in a deep folder under a long name so that its plan line, too, is wider
// than the list.
TEST(LabelAllDialog, LongStepAndPlanLinesAreWrappedNotCut) {
    const QString title = QStringLiteral(
        "Harbour at dusk, seen from the old lighthouse on the northern pier after the storm");
    QTemporaryDir dir;
    const QString deep = dir.filePath(
        "photographs-of-the-harbour-in-every-season/two-thousand-and-twenty-six/late-autumn");
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString picture = writePicture(deep, "a-long-name-for-the-evening-ferry.png", 40, 30);
    LabelAllDialog dialog(recordWithALongTitle(title), {picture});
    dialog.show();
    // Geometry is final only once the window is exposed; measuring earlier would compare against a
    // provisional width.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(dialog.checkButton, Qt::LeftButton);

    const struct Case {
        const char* what;
        QListWidget* list;
        QString text; // a part of the long line
    } cases[] = {
        {"a step", dialog.stepsList, title},
        {"the plan of a picture", dialog.picturesList, QStringLiteral("-> ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QListWidget* list = c.list;
        QListWidgetItem* line = nullptr;
        // The loop does not stop at a hit, so with several matches the last row is the one
        // measured.
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->text().contains(c.text)) {
                line = list->item(row);
            }
        }
        ASSERT_NE(line, nullptr);
        const int lineHeight = list->fontMetrics().height();
        // Both checks below would pass for a short line, so the unwrapped text must first prove
        // wider than the viewport.
        ASSERT_GT(list->fontMetrics().horizontalAdvance(line->text()), list->viewport()->width())
            << "the fixture's line fits; it shows nothing";

        // The whole text shows on several lines within the list's width.
        const QRect shown = list->visualItemRect(line);
        EXPECT_GE(shown.height(), 2 * lineHeight);
        // QRect::right() is left + width - 1, so a line that starts at 0 and fills the viewport
        // still passes.
        EXPECT_LE(shown.right(), list->viewport()->width());
        EXPECT_EQ(list->textElideMode(), Qt::ElideNone);
    }
}

TEST(LabelAllDialog, OpenFolderSaysSoWhenNoFileManagerStarts) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LabelAllDialog dialog(recordWithALongTitle(QStringLiteral("Harbour")), {});
    dialog.outputFolder->setText(dir.path());

    // The desktop's opener is there but finds no program for folders: it ends with an error.
    const QString bin = dir.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    QFile opener(bin + QStringLiteral("/xdg-open"));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nexit 3\n");
    // Closing writes out the buffered script, and Linux refuses to run a file that is still open
    // for writing.
    opener.close();
    // A newly created file has no execute bit, and a lookup through PATH passes over files that
    // cannot be executed.
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // Put in front, the folder wins over an installed xdg-open, while other programs stay
    // reachable.
    qputenv("PATH", bin.toLocal8Bit() + ':' + path);
    dialog.openFolderButton->click();
    // The opener is a process of its own, so its exit status can arrive after click() has
    // returned; the text is waited for.
    const bool said = eventually([&] {
        return dialog.status->text() ==
               QStringLiteral("No file manager could be started to open %1").arg(dir.path());
    });
    // PATH belongs to the whole process, so it is restored before the outcome is judged and before
    // another test runs.
    qputenv("PATH", path);
    EXPECT_TRUE(said) << dialog.status->text().toStdString();

    // One that opens it says nothing.
    dialog.status->clear();
    QString opened;
    dialog.openFolder = [&](const QString& folder, const std::function<void()>&) {
        opened = folder;
    };
    dialog.openFolderButton->click();
    EXPECT_EQ(opened, dir.path());
    EXPECT_TRUE(dialog.status->text().isEmpty());
}
