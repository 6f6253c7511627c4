#include "gui_support.h"
#include "windows/files_list_window.h"
#include "windows/text_box_window.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The Files list window with its folder browser replaced: each browse takes the next answer
// (a folder, or nothing for Cancel) and notes the folder it was preset with.
struct FilesList {
    explicit FilesList(GuiFixture& gui) : form(*gui.windows->Form2) {
        form.browseForFolder = [this](const QString& preset) {
            presets.append(preset);
            std::optional<QString> answer = answers.value(0);
            answers.removeFirst();
            return answer;
        };
    }
    void browse(std::optional<QString> answer) {
        answers.append(answer);
        QTest::mouseClick(form.browseButton, Qt::LeftButton);
    }
    QStringList listed() const {
        QStringList rows;
        for (int i = 0; i < form.ListBox1->count(); ++i) {
            rows.append(form.ListBox1->item(i)->text());
        }
        return rows;
    }

    TForm2& form;
    QList<std::optional<QString>> answers;
    QStringList presets;
};

QSet<QString> asSet(const QStringList& list) {
    return QSet<QString>(list.begin(), list.end());
}

} // namespace

TEST(FilesList, ChosenFoldersAddUpAndTheStatusCountsThem) {
    QTemporaryDir first;
    QTemporaryDir second;
    writePicture(first.path(), "a.png", 4, 4);
    writePicture(first.path(), ".hidden.bmp", 4, 4);
    QDir(first.path()).mkdir("sub");
    writePicture(first.path() + "/sub", "inside.png", 4, 4);
    QFile(first.filePath("readme")).open(QIODevice::WriteOnly);
    writePicture(second.path(), "b.bmp", 4, 4);

    GuiFixture gui;
    FilesList files(gui);
    const QString root = QDir::toNativeSeparators(QDir::rootPath());

    // Cancelled at first with an empty field: the browser started at the root, nothing
    // happens.
    files.browse(std::nullopt);
    EXPECT_EQ(files.presets.last(), root);
    EXPECT_EQ(files.form.Panel1->text(), "");
    EXPECT_EQ(files.form.folderField->text(), "");

    files.browse(first.path());
    EXPECT_EQ(files.form.folderField->text(), first.path());
    EXPECT_EQ(asSet(files.listed()),
              QSet<QString>({first.filePath("a.png"), first.filePath(".hidden.bmp")}));
    EXPECT_EQ(files.form.Panel1->text(), "2 files listed");
    QListWidget* list = files.form.ListBox1;
    EXPECT_EQ(list->visualItemRect(list->item(1)).top() - list->visualItemRect(list->item(0)).top(),
              13)
        << "rows 13 pixels high";

    // The same folder again adds nothing.
    files.browse(first.path());
    EXPECT_EQ(files.presets.last(), first.path());
    EXPECT_EQ(files.form.Panel1->text(), "2 files listed");

    files.browse(second.path());
    EXPECT_EQ(files.listed().size(), 3);
    EXPECT_EQ(files.listed().last(), second.filePath("b.bmp"));
    EXPECT_EQ(files.form.Panel1->text(), "3 files listed");

    // Cancelling later scans the field's folder again and adds what appeared since.
    writePicture(second.path(), "c.jpg", 4, 4);
    files.browse(std::nullopt);
    EXPECT_EQ(files.presets.last(), second.path());
    EXPECT_EQ(files.listed().last(), second.filePath("c.jpg"));
    EXPECT_EQ(files.form.Panel1->text(), "4 files listed");
    EXPECT_EQ(files.form.folderField->text(), second.path()) << "cancel keeps the field";

    // An emptied field presets the folder confirmed last; one naming no folder the root.
    files.form.folderField->clear();
    files.browse(std::nullopt);
    EXPECT_EQ(files.presets.last(), second.path());
    files.form.folderField->setText(first.filePath("no such folder"));
    files.browse(std::nullopt);
    EXPECT_EQ(files.presets.last(), root);
    EXPECT_EQ(files.form.Panel1->text(), "4 files listed");
    EXPECT_EQ(files.listed().size(), 4);
}

TEST(FilesList, AClickLoadsThePictureAndFillsTheFileNameField) {
    QTemporaryDir dir;
    const QString wide = writePicture(dir.path(), "wide.png", 64, 8);
    QFile(dir.filePath("notes.t")).open(QIODevice::WriteOnly);
    GuiFixture gui;
    gui.show();
    FilesList files(gui);
    files.browse(dir.path());
    const QStringList listed = files.listed();
    ASSERT_EQ(listed.size(), 2);
    QListWidget* list = files.form.ListBox1;
    const auto& picture = gui.main().workbench().picture();

    auto clickEntry = [&](const QString& path) {
        const int row = int(listed.indexOf(path));
        const QRect cell = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    };
    clickEntry(wide);
    EXPECT_EQ(picture.width(), 64);
    ASSERT_NE(picture.bitmap(), nullptr);
    EXPECT_EQ(picture.bitmap()->format(), QImage::Format_BGR888);
    EXPECT_EQ(gui.windows->Form3->Edit1->text(), wide);
    EXPECT_EQ(gui.main().windowTitle(), "Image size: 64 x 8 pixels");

    // A click on the selected entry loads it again.
    writePicture(dir.path(), "wide.png", 32, 8);
    clickEntry(wide);
    EXPECT_EQ(picture.width(), 32);
    EXPECT_EQ(gui.main().windowTitle(), "Image size: 32 x 8 pixels");

    // A name listed by the partial extension .t fails with the container's error, shown once;
    // the picture and the field stay.
    clickEntry(dir.filePath("notes.t"));
    EXPECT_EQ(gui.errors, QStringList{"Unknown picture file extension (.t)"});
    EXPECT_EQ(picture.width(), 32);
    EXPECT_EQ(gui.windows->Form3->Edit1->text(), wide);
}

TEST(FilesList, TheKeyboardSelectsAndLoadsToo) {
    QTemporaryDir dir;
    writePicture(dir.path(), "one.png", 10, 10);
    writePicture(dir.path(), "two.png", 20, 20);
    GuiFixture gui;
    FilesList files(gui);
    files.browse(dir.path());
    QListWidget* list = files.form.ListBox1;
    list->setCurrentRow(0);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    const QString second = list->item(1)->text();
    EXPECT_EQ(gui.windows->Form3->Edit1->text(), second);
    EXPECT_EQ(gui.main().workbench().picture().width(), second.endsWith("two.png") ? 20 : 10);
}
