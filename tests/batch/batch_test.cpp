/*
 * Runs the batch tool as a separate process and checks its exit status, its two output streams and
 * the files it leaves behind. A test hands an argument list to runBatch and reads the ProgramRun
 * it returns; many expectations rest on the line printed by info: the picture's width, height and
 * bit depth, then the width and height it is shown at. The fixture's temporary folder holds the
 * input pictures and is the tool's working directory, so steps name files without a path. Some
 * tests save in one run and load in a later one, so those runs must keep their order.
 */
#include "batch_support.h"
#include "fixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <span>

namespace {

// A run of the tool and what it should print and return.
struct StepRun {
    QStringList arguments;
    int status;
    QString out;
    QString err;
};

// Runs the rows in order in one folder. The checks are EXPECT, not ASSERT, so a wrong row is
// reported and the rows after it still run.
void expectRuns(std::span<const StepRun> runs, const QString& workingDir) {
    for (const StepRun& c : runs) {
        const ProgramRun run = runBatch(c.arguments, workingDir);
        const std::string what = c.arguments.join(' ').toStdString();
        EXPECT_EQ(run.status, c.status) << what << "\n" << run.err.toStdString();
        EXPECT_EQ(run.out, c.out) << what;
        EXPECT_EQ(run.err, c.err) << what;
    }
}

// Google Test builds a new fixture object for each test, so each starts with a fresh folder, which
// QTemporaryDir deletes when the fixture is destroyed.
class BatchTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Larger than the tool's starting client area of 420 x 268 and limited by its height: 268
        // * 4000 / 3000 = 357, so it is shown at 357 x 268.
        QImage big(4000, 3000, QImage::Format_RGB32);
        big.fill(qRgb(30, 60, 90));
        ASSERT_TRUE(big.save(dir.filePath("big.png")));
        QImage tall(300, 600, QImage::Format_RGB32);
        tall.fill(qRgb(200, 10, 10));
        ASSERT_TRUE(tall.save(dir.filePath("tall.bmp")));
        // Fits the client area, so it is shown at its own 200 x 100 and not enlarged. JPEG is
        // lossy, so a check on its colour needs a margin.
        QImage small(200, 100, QImage::Format_RGB32);
        small.fill(qRgb(1, 2, 3));
        ASSERT_TRUE(small.save(dir.filePath("small.jpg"), "JPEG", 95));
    }

    QTemporaryDir dir;
};

} // namespace

// The shown size follows the client area: after client 1000 1000 the big picture is 1000 wide and
// 1000 * 3000 / 4000 = 750 high. The fit step shows the tall picture at its full 300 x 600,
// although that is higher than the starting area.
TEST_F(BatchTool, StepRunsPrintSizesAndFollowTheClientArea) {
    // A failed load ends the run before info, so out stays empty even when an earlier load
    // succeeded. With --keep-going info still runs and reports the start picture, but the status
    // is 1 all the same.
    const StepRun runs[] = {
        {{"info"}, 0, "422 270 32 420 268\n", ""},
        {{"load", "big.png", "info"}, 0, "4000 3000 24 357 268\n", ""},
        {{"load", "tall.bmp", "info"}, 0, "300 600 24 134 268\n", ""},
        {{"load", "small.jpg", "info"}, 0, "200 100 24 200 100\n", ""},
        {{"--client", "800x600", "load", "big.png", "info"}, 0, "4000 3000 24 800 600\n", ""},
        {{"load", "big.png", "client", "1000", "1000", "info"}, 0, "4000 3000 24 1000 750\n", ""},
        {{"load", "tall.bmp", "fit", "info"}, 0, "300 600 24 300 600\n", ""},
        {{"load", "missing.xyz", "info"}, 1, "", "Unknown picture file extension (.xyz)\n"},
        {{"load", "noextension", "info"}, 1, "", "Unknown picture file extension (.)\n"},
        {{"--keep-going", "load", "photo.jp", "info"},
         1,
         "422 270 32 420 268\n",
         "Unknown picture file extension (.jp)\n"},
        {{"load", "big.png", "load", "photo.jp", "info"},
         1,
         "",
         "Unknown picture file extension (.jp)\n"},
    };
    expectRuns(runs, dir.path());
}

TEST_F(BatchTool, UsageErrors) {
    const QStringList cases[] = {
        {},
        {"frobnicate"},
        {"load"},
        {"--client", "wide", "info"},
        {"--bogus", "info"},
        {"client", "10", "tall"},
    };
    // Two of the rows end in a valid info step, so the empty output shows that bad options stop
    // the run before its steps.
    for (const QStringList& arguments : cases) {
        const ProgramRun run = runBatch(arguments, dir.path());
        EXPECT_NE(run.status, 0) << arguments.join(' ').toStdString();
        EXPECT_FALSE(run.err.isEmpty()) << arguments.join(' ').toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
}

TEST_F(BatchTool, SavesTheStartPictureAsBmpAndLoadsItBack) {
    const ProgramRun save = runBatch({"save", "start.bmp"}, dir.path());
    ASSERT_EQ(save.status, 0) << save.err.toStdString();
    QFile file(dir.filePath("start.bmp"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // A BMP has a 14-byte file header and a 40-byte info header before its pixels: 54 + 422 * 270
    // * 4 = 455814 bytes. At four bytes a pixel the rows need no padding, so the loop below can
    // step evenly through the pixels.
    ASSERT_EQ(bytes.size(), 54 + 422 * 270 * 4);
    EXPECT_EQ(bytes.left(2), "BM");
    EXPECT_EQ(quint8(bytes[28]), 32); // bits a pixel
    for (qsizetype i = 54 + 3; i < bytes.size(); i += 4) {
        ASSERT_EQ(bytes[i], 0) << "fourth byte at " << i;
    }
    const ProgramRun back = runBatch({"load", "start.bmp", "info"}, dir.path());
    EXPECT_EQ(back.out, "422 270 24 420 268\n");
}

TEST_F(BatchTool, FailedSaveKeepsTheOldFile) {
    const QString target = dir.filePath("keep.bmp");
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents");
    // Closing writes the buffered bytes to disk before the tool runs, and lets the same QFile be
    // opened again for reading.
    old.close();
    // An extension no writer takes, then a folder that does not exist.
    for (const QString& name : {QStringLiteral("keep.heic"), QStringLiteral("no/such/dir/x.bmp")}) {
        const ProgramRun run = runBatch({"save", name}, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_FALSE(run.err.isEmpty());
    }
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old contents");
}

// Each row is a process of its own, so no setting or undo state passes to the next. resize makes
// the picture as large as it is shown, resize-whitespace makes it one pixel smaller than the
// client area each way (419 x 267), and crop takes two corners: 10 20 110 70 leaves 110 - 10 = 100
// by 70 - 20 = 50.
TEST_F(BatchTool, EditingStepsChangeThePictureAndTheWindowAsTheCommandsDo) {
    // resize-surround adds SurroundSize on each side: 80 is held at 50, so 200 + 2 * 50 = 300 and
    // 100 + 2 * 50 = 200. A client width of 1 leaves 1 - 1 = 0 columns for resize-whitespace,
    // which is refused. A number outside its range is corrected with a message and status 0, while
    // text that is no number, or an unknown key, ends the run with status 1. $64 is 100, hence
    // above 90.
    const StepRun runs[] = {
        {{"load", "big.png", "resize", "info"}, 0, "357 268 24 357 268\n", ""},
        {{"load", "small.jpg", "resize-whitespace", "info"}, 0, "419 267 24 419 267\n", ""},
        {{"load", "small.jpg", "set", "space=1", "resize-surround", "info"},
         0,
         "220 140 24 220 140\n",
         ""},
        // A value out of its range is pulled in, and the user is told.
        {{"load", "small.jpg", "set", "SurroundSize=80", "resize-surround", "info"},
         0,
         "300 200 24 300 200\n",
         "SurroundSize=80 is above 50; 50 is used\n"},
        // The rotated picture is shown scaled down; the window keeps its size.
        {{"load", "tall.bmp", "rotate-right", "info"}, 0, "600 300 24 420 210\n", ""},
        {{"load", "small.jpg", "crop", "10", "20", "110", "70", "info"},
         0,
         "100 50 24 100 50\n",
         ""},
        {{"load", "small.jpg", "clear", "info", "step-back", "info"},
         0,
         "0 0 0 0 0\n200 100 24 200 100\n",
         ""},
        // Resize, crop, step back: the crop saved nothing.
        {{"load", "small.jpg", "resize-whitespace", "crop", "0", "0", "5", "5", "step-back",
          "info"},
         0,
         "200 100 24 200 100\n",
         ""},
        {{"--client", "1x268", "load", "small.jpg", "resize-whitespace", "info"},
         1,
         "",
         "Cannot resize: the new picture would be 0 x 267 pixels.\n"},
        {{"set", "Border=yes"}, 1, "", "Border must be a number, not \"yes\"\n"},
        {{"set", "Colour=1"},
         1,
         "",
         "Unknown setting \"Colour\"; the settings are Border, Space, SurroundSize, FormColor, "
         "Gradients, KeepMetadata, KeepLocation, SaveSRGB, Name, CharSet, Color, Size, Style, "
         "Decor, Transparent, BackColor, Water, SizePercent, Outline, OutlineColor, Shadow, "
         "ShadowColor, AutoColor.\n"},
        // In range, at the limits, and out of them on either side; hexadecimal as typed.
        {{"set", "Water=90", "set", "water=95", "set", "Water=-1", "set", "Water=$64"},
         0,
         "",
         "Water=95 is above 90; 90 is used\nWater=-1 is below 0; 0 is used\n"
         "Water=$64 is above 90; 90 is used\n"},
        {{"set", "Decor=-1", "set", "Decor=3", "set", "Gradients=-2", "set", "SurroundSize=0"},
         0,
         "",
         "Decor=3 is above 2; 2 is used\nGradients=-2 is below -1; -1 is used\n"
         "SurroundSize=0 is below 1; 1 is used\n"},
    };
    expectRuns(runs, dir.path());
}

TEST_F(BatchTool, CopyWindowShowsTheGradientAndThePicture) {
    const ProgramRun run =
        runBatch({"load", "small.jpg", "set", "FormColor=0", "set", "Gradients=2", "set",
                  "Border=1", "copy-window", "save", "window.bmp"},
                 dir.path());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QImage window(dir.filePath("window.bmp"));
    ASSERT_EQ(window.size(), QSize(420, 268));
    // Left to right from the deep tone of black; the picture sits at the top left.
    EXPECT_EQ(window.pixel(0, 200) & 0xFFFFFF, 0x4C4C4Cu);
    // Row 200 lies below the 100 rows of the picture, so both pixels are background, which gets
    // lighter towards the right.
    EXPECT_GT(qRed(window.pixel(419, 200)), qRed(window.pixel(300, 200)));
    EXPECT_LT(qAbs(qRed(window.pixel(5, 5)) - 1), 3);
    const ProgramRun back =
        runBatch({"load", "small.jpg", "copy-window", "step-back", "info"}, dir.path());
    EXPECT_EQ(back.out, "200 100 24 200 100\n");
}

TEST_F(BatchTool, SettingsFileGivesTheOptionsFirst) {
    // SurroundSize=5 sits in another section and must be passed over, or the first case would give
    // 210 x 110. Keys match whatever their letter case, and $2 is hexadecimal. Border=yes is no
    // number, yet the run succeeds, whereas the same text in a set step is an error.
    fixtures::writeFile(dir, "options.ini",
                        "[Other]\r\nSurroundSize=5\r\n[45]\r\nsurroundsize=80\r\n"
                        "FormColor=0\r\nGradients=$2\r\nBorder=yes\r\n");
    struct Case {
        QStringList arguments;
        QString out;
    };
    const Case cases[] = {
        // 80 is held at 50.
        {{"--settings", "options.ini", "load", "small.jpg", "resize-surround", "info"},
         "300 200 24 300 200\n"},
        // A step's setting comes after the file's.
        {{"--settings", "options.ini", "load", "small.jpg", "set", "SurroundSize=10",
          "resize-surround", "info"},
         "220 120 24 220 120\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runBatch(c.arguments, dir.path());
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, c.out) << c.arguments.join(' ').toStdString();
    }

    // The file's colour and shading reach the background: left to right from black.
    const ProgramRun window =
        runBatch({"--settings", "options.ini", "load", "small.jpg", "copy-window", "save", "w.bmp"},
                 dir.path());
    ASSERT_EQ(window.status, 0) << window.err.toStdString();
    const QImage shot(dir.filePath("w.bmp"));
    EXPECT_EQ(shot.pixel(0, 200) & 0xFFFFFF, 0x4C4C4Cu);

    const ProgramRun missing = runBatch({"--settings", "missing.ini", "info"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Unable to read \"missing.ini\". No such file or directory.\n");
    EXPECT_EQ(missing.out, "");
}

// A save leaves the working picture as it was, so one run can write it in five formats. The
// mixed-case names show that letter case does not matter when the extension picks the writer.
TEST_F(BatchTool, SavesAllFiveFormats) {
    struct Case {
        const char* name;
        qsizetype magicAt;
        QByteArray magic;
    };
    const Case cases[] = {
        {"out.bmp", 0, "BM"},
        {"out.JPG", 0, QByteArray("\xff\xd8\xff\xe0", 4)},
        {"out.png", 0, QByteArray("\x89PNG\r\n\x1a\n", 8)},
        {"out.Gif", 0, "GIF87a"},
        {"out.emf", 40, " EMF"},
    };
    QStringList steps = {"load", "tall.bmp"};
    for (const Case& c : cases) {
        steps << "save" << c.name;
    }
    const ProgramRun save = runBatch(steps, dir.path());
    ASSERT_EQ(save.status, 0) << save.err.toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(dir.filePath(c.name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().mid(c.magicAt, c.magic.size()), c.magic);
    }
    // Each raster file loads back as the picture it was, and another decoder agrees.
    for (const char* name : {"out.bmp", "out.JPG", "out.png", "out.Gif"}) {
        SCOPED_TRACE(name);
        const ProgramRun back = runBatch({"load", name, "info"}, dir.path());
        EXPECT_EQ(back.out, "300 600 24 134 268\n") << back.err.toStdString();
        const QImage image(dir.filePath(name));
        ASSERT_EQ(image.size(), QSize(300, 600));
        const QRgb pixel = image.pixel(150, 300);
        EXPECT_NEAR(qRed(pixel), 200, 2);
        EXPECT_NEAR(qGreen(pixel), 10, 2);
        EXPECT_NEAR(qBlue(pixel), 10, 2);
    }
    // The EMF frame is read back at the resolution it was written at: the same size.
    const ProgramRun emf = runBatch({"load", "out.emf", "info"}, dir.path());
    EXPECT_EQ(emf.out, "300 600 24 134 268\n") << emf.err.toStdString();
}

TEST_F(BatchTool, RunsWithoutTextNeedNoQtPlatform) {
    // Such runs start without the platform, to start faster: a platform that cannot load
    // must not matter to them.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    const ProgramRun raster =
        runBatch({"--client", "200x200", "load", "tall.bmp", "rotate-right", "resize", "crop", "10",
                  "10", "60", "60", "save", "out.png", "load", "out.png", "info"},
                 dir.path(), environment);
    EXPECT_EQ(raster.status, 0) << raster.err.toStdString();
    // The sizes step by step: 300 x 600 is turned to 600 x 300, shown in the 200 x 200 area at 200
    // x 100, resized to that, then cropped from 10 10 to 60 60, which leaves 50 x 50.
    EXPECT_EQ(raster.out, "50 50 24 50 50\n");
}

// libheif and libjxl, with the codec libraries they bring, are loaded only by a run that
// meets their pictures: the dynamic loader's own account says which it loaded.
TEST_F(BatchTool, CodecLibrariesAreLoadedOnlyForTheirPictures) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Makes the glibc loader report each library it opens on the error stream, so err is long even
    // when a run succeeds; hence the failure message below takes just its last 2000 characters.
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    struct Case {
        QStringList steps;
        bool heif;
        bool jxl;
    };
    // The order matters: out.avif and out.jxl are each written by one row and loaded by the next.
    const Case cases[] = {
        {{"load", "small.jpg", "text", "Harbour", "label", "5", "5", "stamp", "save", "out.png"},
         false,
         false},
        {{"load", "small.jpg", "save", "out.avif"}, true, false},
        {{"load", "out.avif", "info"}, true, false},
        {{"load", "small.jpg", "save", "out.jxl"}, false, true},
        {{"load", "out.jxl", "info"}, false, true},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runBatch(c.steps, dir.path(), environment);
        const std::string what = c.steps.join(' ').toStdString();
        EXPECT_EQ(run.status, 0) << what << "\n" << run.err.right(2000).toStdString();
        EXPECT_EQ(run.err.contains("file=libheif.so"), c.heif) << what;
        EXPECT_EQ(run.err.contains("file=libjxl.so"), c.jxl) << what;
    }
}

TEST_F(BatchTool, SavingUnderAnExtensionNoWriterTakesFails) {
    for (const char* name : {"out.heic", "out.tga", "out.bmp2", "out"}) {
        const ProgramRun run = runBatch({"save", name}, dir.path());
        EXPECT_EQ(run.status, 1) << name;
        // Takes what follows the first dot: "out.bmp2" gives "bmp2", and "out" gives an empty
        // string, so its message ends in (.).
        const QString extension = QString::fromLatin1(name).section(u'.', 1);
        EXPECT_EQ(run.err, QStringLiteral("Unknown picture file extension (.%1)\n").arg(extension));
        EXPECT_FALSE(QFile::exists(dir.filePath(name))) << name;
    }
}
