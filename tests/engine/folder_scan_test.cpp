#include "files/file_identity.h"
#include "files/folder_scan.h"
#include "fixtures.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace vellumark;

namespace {

QSet<QString> asSet(const QStringList& paths) {
    return QSet<QString>(paths.begin(), paths.end());
}

} // namespace

TEST(ScanFolder, ListsPictureFilesOfTheFolderOnly) {
    QTemporaryDir dir;
    for (const char* name : {"a.png", "B.JPG", ".hidden.bmp", "notes.t", "readme", "notes.txt",
                             "archive.tar.gz", "photo.jpeg"}) {
        fixtures::writeFile(dir, name, "x");
    }
    QDir(dir.path()).mkpath("sub");
    fixtures::writeFile(dir, "sub/inside.png", "x");
    QDir(dir.path()).mkpath("folder.png"); // a folder that looks like a picture
    QFile::link(dir.filePath("a.png"), dir.filePath("link.png"));
    QFile::link(dir.filePath("vanished.png"), dir.filePath("broken.png"));

    PictureFileList list;
    ScanFolder(dir.path(), list);
    const QString base = dir.path() + '/';
    // Hidden files are listed; .t passes because it occurs in the filter text.
    EXPECT_EQ(asSet(list.paths()),
              QSet<QString>({base + "a.png", base + "B.JPG", base + ".hidden.bmp", base + "notes.t",
                             base + "photo.jpeg", base + "link.png"}));
}

TEST(ScanFolder, FoldersAddUpAndNoPathIsListedTwice) {
    QTemporaryDir first;
    QTemporaryDir second;
    fixtures::writeFile(first, "one.png", "x");
    fixtures::writeFile(first, "two.gif", "x");
    fixtures::writeFile(second, "three.bmp", "x");

    PictureFileList list;
    ScanFolder(first.path() + '/', list); // a trailing separator is not doubled
    ASSERT_EQ(list.size(), 2);
    ScanFolder(first.path(), list);
    EXPECT_EQ(list.size(), 2) << "the same folder twice adds nothing";

    ScanFolder(second.path(), list);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.paths()[2], second.path() + "/three.bmp") << "appended after the first";
    EXPECT_EQ(asSet(list.paths().mid(0, 2)),
              QSet<QString>({first.path() + "/one.png", first.path() + "/two.gif"}));

    // Files that appeared since are added on a second scan, after the others.
    fixtures::writeFile(first, "four.png", "x");
    ScanFolder(first.path(), list);
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list.paths()[3], first.path() + "/four.png");
}

TEST(ScanFolder, ListsAFolderInNameOrderWithoutRegardToCase) {
    QTemporaryDir dir;
    // Made in an order of their own, so the file system's order cannot pass by chance.
    for (const char* name : {"zebra.png", "B.jpg", "a_b.png", "Apple.gif", "ab.png", "b.bmp",
                             "10.png", "2.png", "apple.png"}) {
        fixtures::writeFile(dir, name, "x");
    }
    PictureFileList list;
    ScanFolder(dir.path(), list);
    QStringList names;
    for (const QString& path : list.paths()) {
        names.append(path.section(u'/', -1));
    }
    // In capitals "_" comes after the letters; digits compare as characters, not numbers.
    EXPECT_EQ(names, QStringList({"10.png", "2.png", "ab.png", "Apple.gif", "apple.png", "a_b.png",
                                  "b.bmp", "B.jpg", "zebra.png"}));
}

TEST(ScanFolder, PathsCompareWithoutRegardToCase) {
    QTemporaryDir dir;
    fixtures::writeFile(dir, "Photo.PNG", "x");
    fixtures::writeFile(dir, "other.png", "x");
    PictureFileList list;
    EXPECT_TRUE(list.append(dir.path() + "/photo.png"));
    EXPECT_FALSE(list.append(dir.path() + "/PHOTO.png"));
    ScanFolder(dir.path(), list);
    EXPECT_EQ(list.paths(), QStringList({dir.path() + "/photo.png", dir.path() + "/other.png"}));
    EXPECT_TRUE(list.contains(dir.path() + "/OTHER.PNG"));
}

TEST(ScanFolder, AFolderThatCannotBeReadAddsNothing) {
    QTemporaryDir dir;
    const QString file = fixtures::writeFile(dir, "plain.png", "x");
    PictureFileList list;
    list.append("/kept/earlier.png");
    ScanFolder(dir.filePath("missing"), list);
    ScanFolder(file, list); // a file, not a folder
    EXPECT_EQ(list.paths(), QStringList{"/kept/earlier.png"});
}

TEST(FileIdentity, NamesOneFileWhateverThePathOrLinks) {
    QTemporaryDir dir;
    fixtures::writeFile(dir, "a.png", "x");
    fixtures::writeFile(dir, "b.png", "x");
    QDir(dir.path()).mkpath("sub");
    QFile::link(dir.path(), dir.filePath("sub/alias"));
    QFile::link(dir.filePath("a.png"), dir.filePath("link.png"));
    ASSERT_EQ(::link(QFile::encodeName(dir.filePath("a.png")).constData(),
                     QFile::encodeName(dir.filePath("hard.png")).constData()),
              0);

    const QString a = dir.filePath("a.png");
    EXPECT_TRUE(isSameFile(a, dir.filePath("sub/alias/a.png")));
    EXPECT_TRUE(isSameFile(a, dir.filePath("sub/../a.png")));
    EXPECT_TRUE(isSameFile(a, dir.filePath("link.png")));
    EXPECT_TRUE(isSameFile(a, dir.filePath("hard.png")));
    EXPECT_FALSE(isSameFile(a, dir.filePath("b.png")));
    EXPECT_FALSE(isSameFile(a, dir.filePath("missing.png")));
    EXPECT_FALSE(isSameFile(dir.filePath("missing.png"), dir.filePath("missing.png")));
    EXPECT_FALSE(fileIdentity(QString()).has_value());
}
