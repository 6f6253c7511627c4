#include "fixtures.h"
#include "formats/picture_container.h"
#include "formats/writers.h"
#include "progress.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

using namespace vellumark;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(TaskProgress, WritersReportTheirRowsToTheThreadsTask) {
    // Tall enough for the PNG writer's pieces.
    const QImage image = fixtures::noiseImage(600, 1500, QImage::Format_BGR888);
    const struct {
        const char* name;
        void (*write)(const QImage&, const ByteSink&);
    } writers[] = {{"png", writePng}, {"bmp", writeBmp}, {"jpg", writeJpeg}};
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        TaskControl control;
        std::vector<int> seen;
        {
            TaskScope scope(&control);
            writer.write(image,
                         [&](const char*, qsizetype) { seen.push_back(control.permille()); });
        }
        EXPECT_EQ(control.permille(), 1000);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_LT(seen.front(), 1000) << "progress must come while the file is written";
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    }
    // Once its scope has ended, a task hears no more rows.
    TaskControl ended;
    { TaskScope scope(&ended); }
    encodePng(image);
    EXPECT_EQ(ended.permille(), -1);
}

TEST(TaskProgress, StagesShareTheBarAndNeverRunBack) {
    TaskControl control;
    control.beginStage(0, 800);
    control.report(1, 2);
    EXPECT_EQ(control.permille(), 400);
    control.report(1, 4);
    EXPECT_EQ(control.permille(), 400);
    control.beginStage(800, 1000);
    control.report(5, 5);
    EXPECT_EQ(control.permille(), 1000);
    control.report(3, 0); // nothing to count
    EXPECT_EQ(control.permille(), 1000);
}

TEST(TaskProgress, AStoppedPngEndsBetweenPieces) {
    const QImage image = fixtures::noiseImage(600, 3000, QImage::Format_BGR888);
    const QByteArray whole = encodePng(image);
    TaskControl control;
    QByteArray written;
    TaskScope scope(&control);
    EXPECT_THROW(writePng(image,
                          [&](const char* data, qsizetype size) {
                              written.append(data, size);
                              control.requestCancel();
                          }),
                 Cancelled);
    EXPECT_GT(written.size(), 0);
    EXPECT_LT(written.size(), whole.size() / 2);
}

TEST(TaskProgress, AStoppedSaveKeepsTheOldFileAndLeavesNoOther) {
    const QImage image = fixtures::noiseImage(300, 200, QImage::Format_BGR888);
    for (const char* extension : {"png", "bmp", "jpg", "gif"}) {
        SCOPED_TRACE(extension);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.") + QLatin1String(extension));
        const QByteArray old("the old file's bytes");
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(old);
        }
        TaskControl control;
        control.requestCancel();
        {
            TaskScope scope(&control);
            EXPECT_THROW(WritePictureFile(image, path), Cancelled);
        }
        EXPECT_EQ(readAll(path), old);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                  QStringList{QStringLiteral("old.") + QLatin1String(extension)});
    }
}

TEST(TaskProgress, AStoppedPngLoadEndsInItsRowsAndKeepsWhatWasThere) {
    const QByteArray file = encodePng(fixtures::noiseImage(400, 300, QImage::Format_BGR888));
    PictureContainer container;
    container.assignBitmap(fixtures::patternImage(7, 5, QImage::Format_RGB32));
    TaskControl control;
    control.requestCancel();
    {
        TaskScope scope(&control);
        EXPECT_THROW(container.loadFromBytes(fixtures::bytesOf(file), QStringLiteral("a.png")),
                     Cancelled);
    }
    EXPECT_EQ(container.width(), 7);
    EXPECT_LT(control.permille(), 100) << "stopped in the first rows";
    // Without the request the same bytes load.
    container.loadFromBytes(fixtures::bytesOf(file), QStringLiteral("a.png"));
    EXPECT_EQ(container.width(), 400);
}
