// vellumark-batch --each against disks and files that are not what they seem: outputs that
// are inputs by another name, special files, damaged pictures, bombs, shared recipes, signals.
#include "batch_support.h"
#include "fixtures.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lists the files directly in the folder, hidden ones included, so that a leftover temporary file
// with a leading dot is seen. A folder that does not exist gives an empty list.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The summary is the tool's last line; trimming removes the line break after it, which would
// otherwise count as an empty last line.
QString lastLine(const QString& text) {
    return text.trimmed().split(u'\n').last();
}

// A missing file reads as empty bytes, so comparing with the old contents also fails when the file
// has gone.
QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Encodes a noise picture in memory, so that a test can write the same bytes under several names
// or cut them short. The buffer writes straight into the array that is returned.
QByteArray jpegBytes(int width, int height) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    fixtures::noiseImage(width, height, QImage::Format_RGB32, 5).save(&buffer, "JPEG", 90);
    return bytes;
}

// A folder on a file system that ignores case, when the test run has one (./test.sh mounts
// an exFAT image as root and names it here).
QString caselessFolder() {
    // Unset gives an empty string, which the callers take to mean that there is no such disk.
    return qEnvironmentVariable("VELLUMARK_TEST_CASELESS_DIR");
}

// Shared by the test that is skipped without such a disk and the one that runs on with a note.
const char kNoCaselessDisk[] =
    "no case-insensitive file system here: ./test.sh mounts an exFAT image as root "
    "(exfat-fuse) and names it in VELLUMARK_TEST_CASELESS_DIR";

// Each test starts with two good pictures, p00.png and p01.png, in "in". The totals expected below
// include them: "2 labelled, 1 failed" means that both went through and the test's own file did
// not.
class NothingLost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir("in"));
        for (const char* name : {"p00.png", "p01.png"}) {
            QImage image(40, 30, QImage::Format_RGB32);
            image.fill(qRgb(200, 180, 20));
            ASSERT_TRUE(image.save(dir.filePath(QString("in/") + name)));
        }
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

} // namespace

TEST_F(NothingLost, OutputsThatAreInputsByAnotherNameAreRefused) {
    // Three ways to reach an input under another name: a link to its folder, a link to the picture
    // and a hard link. The last has no link to resolve, so comparing resolved paths would miss it.
    // QFile::link makes symbolic links on Unix, hence the system call for the hard one.
    QFile::link(path("in"), path("alias"));
    QDir(dir.path()).mkpath("out");
    QDir(dir.path()).mkpath("elsewhere");
    QFile::link(path("in/p00.png"), path("out/p00.png"));
    ASSERT_EQ(::link(QFile::encodeName(path("in/p01.png")).constData(),
                     QFile::encodeName(path("hard.png")).constData()),
              0);
    struct Case {
        QStringList arguments;
        const char* message;
    };
    // The last two templates pass through a folder and back out. "new/{index}/../all.png" becomes
    // new/1/../all.png and new/2/../all.png, different as text but both new/all.png.
    const Case cases[] = {
        {{"--each", "in", "--out", "alias/{stem}.png"},
         "The output \"alias/p00.png\" of \"in/p00.png\" is one of the inputs"},
        {{"--each", "in", "--out", "out/{stem}.png"},
         "The output \"out/p00.png\" of \"in/p00.png\" is one of the inputs"},
        {{"--each", "in/p01.png", "--out", "hard.png"},
         "The output \"hard.png\" of \"in/p01.png\" is one of the inputs"},
        {{"--each", "in", "--out", "in/{stem}/../{stem}.png"}, "is one of the inputs"},
        {{"--each", "in", "--out", "new/{index}/../all.png"},
         "\"in/p00.png\" and \"in/p01.png\" would both be written to one file: "
         "\"new/1/../all.png\" and \"new/2/../all.png\" are the same file here"},
    };
    // Kept to prove that a refused run did not touch the picture, since the list of names would
    // look the same after an overwrite.
    const QByteArray before = contentsOf(path("in/p00.png"));
    for (const Case& c : cases) {
        const ProgramRun run = runBatch(c.arguments, dir.path());
        const std::string what = c.arguments.join(' ').toStdString();
        EXPECT_EQ(run.status, 1) << what;
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.message))) << what << "\n"
                                                                    << run.err.toStdString();
        // The clash must be found before folders are made, so "new" may not exist afterwards.
        EXPECT_FALSE(QFileInfo::exists(path("new"))) << what;
        EXPECT_EQ(filesIn(path("in")), QStringList({"p00.png", "p01.png"})) << what;
        EXPECT_EQ(contentsOf(path("in/p00.png")), before) << what;
    }
}

TEST_F(NothingLost, CaseTwinsOnAMemoryCardAreOneFile) {
    const QString caseless = caselessFolder();
    if (caseless.isEmpty()) {
        GTEST_SKIP() << kNoCaselessDisk;
    }
    // The trailing XXXXXX is replaced with characters that make the name unique. The folder lies
    // on the disk that ignores case and is removed at the end of the test.
    QTemporaryDir card(caseless + "/card-XXXXXX");
    ASSERT_TRUE(card.isValid());
    QDir(card.path()).mkpath("DCIM");
    QDir(card.path()).mkpath("x");
    QDir(card.path()).mkpath("y");
    const QByteArray original = jpegBytes(48, 32);
    fixtures::writeFile(card, "DCIM/IMG_0001.JPG", original);
    fixtures::writeFile(card, "x/IMG_1.jpg", original);
    fixtures::writeFile(card, "y/img_1.jpg", original);

    // The camera's originals, replaced by outputs of another case.
    ProgramRun run = runBatch({"--each", "DCIM", "--out", "{dir}/{stem}.jpg"}, card.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("\"DCIM/IMG_0001.jpg\" of \"DCIM/IMG_0001.JPG\" is one of the "
                                 "inputs"))
        << run.err.toStdString();
    EXPECT_EQ(contentsOf(card.filePath("DCIM/IMG_0001.JPG")), original);

    // Two outputs of one name but for case, in a folder the run would make.
    run = runBatch({"--each", "x", "--each", "y", "--out", "out/{stem}.jpg"}, card.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("\"x/IMG_1.jpg\" and \"y/img_1.jpg\" would both be written to "
                                 "one file"))
        << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(card.filePath("out")));
}

TEST_F(NothingLost, NamesThatWouldLeaveTheOutputFolderFailThatPicture) {
    // The name is three dots and "png", so its stem is "..". Put into the template it gives
    // out/../labelled.png, which is a file beside "out" and not in it.
    ASSERT_TRUE(QFile::copy(path("in/p00.png"), path("in/...png")));
    const ProgramRun run =
        runBatch({"--each", "in", "--out", "out/{stem}/labelled.png"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("in/...png: {stem} of \"in/...png\" is \"..\", which would "
                                 "write outside the output folder."))
        << run.err.toStdString();
    // A name like this fails its own picture and not the run: the two ordinary pictures are still
    // labelled.
    EXPECT_TRUE(lastLine(run.err).startsWith("2 labelled, 1 failed in ")) << run.err.toStdString();
    // This is where the file would have landed had the stem been used as it is.
    EXPECT_FALSE(QFileInfo::exists(path("labelled.png")));
    EXPECT_TRUE(QFileInfo::exists(path("out/p00/labelled.png")));
}

TEST_F(NothingLost, SpecialFilesFailWithTheirNameWhateverTheInput) {
    // Opening a pipe for reading waits until something opens it for writing, and nothing here
    // does. /dev/zero, linked below, has no end. A tool that simply read either would hang or go
    // on filling memory.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("in/pipe.png")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", path("in/zero.png")));
    struct Case {
        QStringList inputs;
        QStringList failures; // the lines naming them
    };
    // A pattern or a plain name hands the special files to the tool, which must name them as
    // failures. The folder alone leads to no failures, because they are not picked up.
    const Case cases[] = {
        {{"in/*.png"},
         {"in/pipe.png: Cannot open file \"" + path("in/pipe.png") +
              "\". It is a pipe, not a file.",
          "in/zero.png: Cannot open file \"" + path("in/zero.png") +
              "\". It is a device, not a file."}},
        {{"in/p00.png", "in/pipe.png"},
         {"in/pipe.png: Cannot open file \"" + path("in/pipe.png") +
          "\". It is a pipe, not a file."}},
        {{"in"}, {}}, // a folder's scan takes regular files only
    };
    for (const Case& c : cases) {
        QStringList arguments;
        for (const QString& input : c.inputs) {
            // Each input gets an --each of its own, so the second case is one run with two inputs.
            arguments << "--each" << input;
        }
        arguments << "--out"
                  << "out/{stem}.jpg";
        QElapsedTimer clock;
        clock.start();
        const ProgramRun run = runBatch(arguments, dir.path());
        const std::string what = arguments.join(' ').toStdString();
        // A minute is far more than these small pictures need; going over it points to a read that
        // waited on the pipe or the device.
        EXPECT_LT(clock.elapsed(), 60000) << what;
        EXPECT_EQ(run.status, c.failures.isEmpty() ? 0 : 1) << what;
        for (const QString& line : c.failures) {
            EXPECT_TRUE(run.err.contains(line)) << what << "\n" << run.err.toStdString();
        }
        // The comma before the number fixes the whole count: ", 2 failed in " does not match 12
        // failures.
        EXPECT_TRUE(lastLine(run.err).contains(QString(", %1 failed in ").arg(c.failures.size())))
            << run.err.toStdString();
        // Clears the outputs, so that each case starts without files from the one before.
        QDir(path("out")).removeRecursively();
    }
}

TEST_F(NothingLost, ADamagedPictureIsWrittenNamedAndCounted) {
    const QByteArray whole = jpegBytes(64, 96);
    // The first half still holds the header, so the size of 64 x 96 is known while the lower rows
    // are missing.
    fixtures::writeFile(dir, "in/half.jpg", whole.left(whole.size() / 2));
    const ProgramRun run = runBatch({"--each", "in", "--out", "out/{stem}.png"}, dir.path());
    // A damaged picture is written and not counted as failed, yet the status is 1, so a script can
    // tell that something was wrong.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(filesIn(path("out")), QStringList({"half.png", "p00.png", "p01.png"}));
    // The output has the full size, not just the height of the rows that could be read.
    EXPECT_EQ(QImage(path("out/half.png")).size(), QSize(64, 96));
    const QStringList lines = run.err.trimmed().split(u'\n');
    // Exactly two lines: one for the damaged picture and the summary. The good pictures get none.
    ASSERT_EQ(lines.size(), 2) << run.err.toStdString();
    EXPECT_TRUE(lines[0].startsWith("in/half.jpg: damaged, written as it loaded: JPEG: the file "
                                    "is cut short: rows "))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("2 labelled, 1 damaged, 0 failed in "))
        << lines[1].toStdString();
}

// Pictures of a hundred kilobytes that decode to 36 million pixels each, at four jobs: the
// run keeps them within its budget, measured by the largest resident size of the process.
TEST_F(NothingLost, BombsAtFourJobsStayWithinTheMemoryBudget) {
    // The search is limited to /usr/bin. A real program is needed, since the "time" built into a
    // shell cannot be started this way.
    const QString timer = QStandardPaths::findExecutable("time", {"/usr/bin"});
    ASSERT_FALSE(timer.isEmpty()) << "/usr/bin/time (package time) measures the peak";
    {
        // The block frees the picture's 144 million bytes (6000 x 6000 x 4) before the tool is
        // started.
        QImage bomb(6000, 6000, QImage::Format_RGB32);
        bomb.fill(qRgb(10, 20, 30));
        ASSERT_TRUE(bomb.save(path("in/bomb0.png")));
    }
    // One flat colour packs very tightly. This confirms that the file is small, so its size on
    // disk says nothing about the memory it needs.
    ASSERT_LT(QFileInfo(path("in/bomb0.png")).size(), 400000);
    for (int i = 1; i < 4; ++i) {
        ASSERT_TRUE(QFile::copy(path("in/bomb0.png"), path(QString("in/bomb%1.png").arg(i))));
    }
    // Runs the tool under time, whose %M is the largest resident size in kilobytes, so dividing by
    // 1024 gives megabytes. It is printed to standard error after the tool's own lines, hence the
    // text after the last "peak ".
    const auto peakMegabytes = [&](const QStringList& options, ProgramRun& run) {
        QStringList arguments = {"-f", "peak %M", QStringLiteral(VELLUMARK_BATCH), "--jobs", "4"};
        arguments << options << "--each"
                  << "in"
                  << "--out"
                  << "out/{stem}.jpg";
        run = runProgram(timer, arguments, dir.path());
        return run.err.section("peak ", -1).trimmed().toLongLong() / 1024;
    };
    // Each bomb is reckoned at about 412 MB: room for one at a time.
    ProgramRun run;
    // With 450 MB one bomb of 412 fits, but two would need 824, so four jobs have to take turns.
    // The run slows down but does not fail: four bombs and two small pictures make 6.
    const qint64 bounded = peakMegabytes({"--memory", "450"}, run);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("6 labelled, 0 failed in ")) << run.err.toStdString();
    // Text that is no number converts to 0, which would pass the upper limit unnoticed.
    EXPECT_GT(bounded, 0);
    // The extra 100 MB leaves room for the program itself and what it holds besides the pictures.
    EXPECT_LT(bounded, 450 + 100) << "MB at the peak";
    QDir(path("out")).removeRecursively();

    // A budget no bomb fits in fails the bombs alone, before their pixels are allocated.
    const qint64 small = peakMegabytes({"--memory", "400"}, run);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("in/bomb0.png: PNG: the picture of 6000 x 6000 pixels needs "
                                 "about 412 MB, more than the memory budget of 400 MB."))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("2 labelled, 4 failed in ")) << run.err.toStdString();
    // The pixels of one bomb alone take over 130 MB, so a peak below 100 shows that they were not
    // allocated.
    EXPECT_LT(small, 100) << "MB at the peak";
    // A budget of 8 MB is refused as a fault of usage, with status 2, unlike the failed pictures
    // above.
    EXPECT_EQ(
        runBatch({"--memory", "8", "--each", "in", "--out", "o/{stem}.png"}, dir.path()).status, 2);
}

TEST_F(NothingLost, ARecipeNamesNoFileToReadOrWrite) {
    QDir(dir.path()).mkpath("victim");
    fixtures::writeFile(dir, "victim/holiday.jpg", "the holiday");
    fixtures::writeFile(dir, "odd%3name.recipe",
                        "# shared by someone\nfit\nsave victim/holiday.jpg\nstamp\n");
    // The refusal must be the same for a folder run and for a single command, so the recipe is
    // tried with both.
    for (const QStringList& arguments :
         {QStringList{"--recipe", "odd%3name.recipe", "--each", "in", "--out", "out/{stem}.png"},
          QStringList{"--recipe", "odd%3name.recipe", "info"}}) {
        const ProgramRun run = runBatch(arguments, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  "odd%3name.recipe:3: A recipe cannot save a file: \"save "
                  "victim/holiday.jpg\" is refused; name the files on the command line.\n");
        // The file named in the recipe keeps its contents, and the steps before the save did not
        // lead to any output either.
        EXPECT_EQ(contentsOf(path("victim/holiday.jpg")), "the holiday");
        EXPECT_FALSE(QFileInfo::exists(path("out")));
    }
    // Loading is refused as a step, with the recipe's line, and not because the picture is
    // missing.
    fixtures::writeFile(dir, "load.recipe", "load ../secret.png\n");
    const ProgramRun run = runBatch({"--recipe", "load.recipe", "info"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.startsWith("load.recipe:1: A recipe cannot load a file"))
        << run.err.toStdString();
}

TEST_F(NothingLost, SettingsAndRecipesAreReadOnlyFromSmallRegularFiles) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.ini")).constData(), 0600), 0);
    // 1048577 bytes, one more than the 1024 KB allowed, so the test sits right at the limit.
    fixtures::writeFile(dir, "huge.ini", QByteArray((1 << 20) + 1, ';'));
    struct Case {
        QStringList arguments;
        QString message;
    };
    // Settings and recipes are refused in the same words for a pipe or a device. The kind of file
    // decides and not its suffix: fifo.ini is tried as both.
    const Case cases[] = {
        {{"--settings", "/dev/zero", "info"},
         "Unable to read \"/dev/zero\". It is a device, not a file.\n"},
        {{"--settings", "fifo.ini", "info"},
         "Unable to read \"fifo.ini\". It is a pipe, not a file.\n"},
        {{"--settings", "huge.ini", "info"},
         "\"huge.ini\" is over 1024 KB, too big for a settings file.\n"},
        {{"--recipe", "fifo.ini", "info"},
         "Unable to read \"fifo.ini\". It is a pipe, not a file.\n"},
        {{"--recipe", "/dev/zero", "info"},
         "Unable to read \"/dev/zero\". It is a device, not a file.\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runBatch(c.arguments, dir.path());
        EXPECT_EQ(run.status, 1) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(run.err, c.message);
    }
}

TEST_F(NothingLost, AControlCharacterInANameCannotForgeALine) {
    // The name holds two line breaks with a made-up summary between them. Printed as it is, it
    // would look like a line from the tool reporting success.
    const QString forged = "in/x\n9 labelled, 0 failed in 0.1 s\n.jpg";
    fixtures::writeFile(dir, forged, "not a picture");
    // The output is named by {index}, so the line breaks do not reach the name of the output and
    // the test is about the message alone.
    const ProgramRun run = runBatch({"--each", "in", "--out", "out/{index}.png"}, dir.path());
    EXPECT_EQ(run.status, 1);
    const QStringList lines = run.err.trimmed().split(u'\n');
    // Raw line breaks would spread the failure over three lines and make four with the summary.
    // Two lines mean that each break was written as a backslash and an n.
    ASSERT_EQ(lines.size(), 2) << run.err.toStdString();
    EXPECT_TRUE(lines[0].startsWith("in/x\\n9 labelled, 0 failed in 0.1 s\\n.jpg: "))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("2 labelled, 1 failed in "));
}

// A save killed by SIGTERM leaves no temporary file, on the memory card as on any disk: the
// handler removes it and the old file stays.
TEST_F(NothingLost, SigtermDuringASaveLeavesNoTemporaryFile) {
    const QImage noise = fixtures::noiseImage(3000, 2400, QImage::Format_RGB32, 9);
    ASSERT_TRUE(noise.save(path("in/noise.bmp")));
    QStringList places = {dir.path()};
    const QString caseless = caselessFolder();
    // Declared outside the condition, so that the folder on the card lives until the loop is over.
    // It joins the places when such a disk is named.
    QTemporaryDir card(caseless.isEmpty() ? QString() : caseless + "/term-XXXXXX");
    if (!caseless.isEmpty()) {
        ASSERT_TRUE(card.isValid());
        places << card.path();
    } else {
        // A note instead of GTEST_SKIP, which would leave the test before the ordinary disk had
        // its turn.
        std::cout << "[   NOTE   ] the exFAT case skipped: " << kNoCaselessDisk << '\n';
    }
    for (const QString& place : places) {
        QDir(place).mkpath("out");
        const QString target = QDir(place).filePath("out/noise.png");
        fixtures::writeFile(dir, "old.txt", "old");
        // QFile::copy does not overwrite, so the target has to be out of the way first. The old
        // file must be there, because the test is about a save that replaces something.
        QFile::remove(target);
        ASSERT_TRUE(QFile::copy(path("old.txt"), target));
        QProcess process;
        process.setWorkingDirectory(dir.path());
        // Noise makes a slow PNG: the save can be caught in the middle.
        process.start(QStringLiteral(VELLUMARK_BATCH),
                      {"load", path("in/noise.bmp"), "save", target});
        ASSERT_TRUE(process.waitForStarted());
        // The temporary file lies in the target's own folder, with a leading dot. The name must
        // match the one the tool uses, since its appearance is the sign that the save has begun.
        const QString temporary = QDir(place).filePath("out/.noise.png.vellumark-tmp");
        QElapsedTimer clock;
        clock.start();
        // Looks again after a millisecond, as the time between the file appearing and the end of
        // the save may be short.
        while (!QFileInfo::exists(temporary) && clock.elapsed() < 60000 &&
               process.state() == QProcess::Running) {
            QThread::msleep(1);
        }
        // Once the save is over the old file has been replaced, and there is nothing left to
        // interrupt. The failure is recorded and the next place still gets its turn.
        if (process.state() != QProcess::Running) {
            ADD_FAILURE() << "the save finished before it could be stopped in "
                          << place.toStdString();
            continue;
        }
        ::kill(pid_t(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(60000));
        // Qt reports CrashExit when a process dies of a signal. After cleaning up, the tool must
        // therefore still end by SIGTERM and not through a normal exit, unlike the Ctrl+C of a
        // folder run.
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit) << "ended by the signal";
        // filesIn lists hidden files as well, so a temporary file left behind would appear beside
        // noise.png.
        EXPECT_EQ(filesIn(QDir(place).filePath("out")), QStringList({"noise.png"}))
            << place.toStdString();
        EXPECT_EQ(contentsOf(target), "old") << place.toStdString();
    }
}
