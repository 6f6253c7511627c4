// vellumark-batch --each: many pictures, their outputs, failures, Ctrl+C and progress.
#include "batch_support.h"
#include "fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// Hidden files are listed too, so a leftover temporary file with a leading dot shows up. A folder
// that does not exist gives an empty list, which the interrupt test relies on while it waits.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Trimming first keeps the final line break from making the last line empty.
QString lastLine(const QString& text) {
    return text.trimmed().split(u'\n').last();
}

class FolderRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir("pics"));
        // The three pictures differ in size, shape and format, so a value carried over from one to
        // the next would show. Their near-white ground holds no red, the colour searched for
        // later.
        const auto picture = [&](const char* name, int w, int h, QRgb colour) {
            QImage image(w, h, QImage::Format_RGB32);
            image.fill(colour);
            ASSERT_TRUE(image.save(dir.filePath(QString("pics/") + name)));
        };
        picture("Beach.png", 320, 200, qRgb(250, 250, 250));
        picture("cliff.jpg", 200, 320, qRgb(250, 250, 250));
        picture("dunes.bmp", 300, 300, qRgb(250, 250, 250));
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

} // namespace

// {index} counts from 1 in name order, and the numbers in the output names and in the labels must
// agree. fit is needed because two of the pictures are higher than the starting client area, and
// stamp refuses a picture that is not shown at full size.
TEST_F(FolderRun, LabelsEveryPictureWithItsOwnText) {
    const ProgramRun run =
        runBatch({"--each", "pics", "--out", "out/{index}-{stem}.png", "fit", "set",
                  "Transparent=0", "set", "BackColor=255", "text", "{stem} {index}", "label-at",
                  "bottom-right", "6", "4", "stamp", "info"},
                 dir.path());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(lastLine(run.err).startsWith("3 labelled, 0 failed in ")) << run.err.toStdString();
    // The progress line begins with a carriage return, and it is left out when the error stream is
    // a pipe, as here.
    EXPECT_FALSE(run.err.contains(u'\r'));
    EXPECT_EQ(filesIn(path("out")), QStringList({"1-Beach.png", "2-cliff.png", "3-dunes.png"}));
    // Each picture its own size and its own label, in the same corner.
    const QSize sizes[] = {{320, 200}, {200, 320}, {300, 300}};
    const char* names[] = {"out/1-Beach.png", "out/2-cliff.png", "out/3-dunes.png"};
    QList<int> labelWidths;
    for (int i = 0; i < 3; ++i) {
        const QImage image = QImage(path(names[i])).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.size(), sizes[i]);
        QRect red;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if ((image.pixel(x, y) & 0xFFFFFF) == 0xFF0000) {
                    red |= QRect(x, y, 1, 1);
                }
            }
        }
        // The stamped background reaches 2 pixels beyond the label, and QRect's right() is the
        // last column inside. For the 320-wide picture the label must end at 320 - 6 = 314, so the
        // last red column is 315, and 315 + 1 - 2 = 314.
        EXPECT_EQ(red.right() + 1 - 2, sizes[i].width() - 6) << names[i];
        EXPECT_EQ(red.bottom() + 1 - 2, sizes[i].height() - 4) << names[i];
        labelWidths << red.width();
    }
    // "Beach 1" and "dunes 3" differ in width: the text was filled in for each picture.
    EXPECT_NE(labelWidths[0], labelWidths[2]);
    EXPECT_EQ(run.out.count("\n"), 3) << "each picture's info line";
}

TEST_F(FolderRun, RefusesBeforeWritingAnything) {
    // Never read: every run here is refused before its pictures are loaded.
    ASSERT_TRUE(QFile::copy(path("pics/Beach.png"), path("pics/Beach.tga")));
    struct Case {
        QStringList arguments;
        const char* message;
    };
    // Paths are compared after they are resolved, so "./pics/../pics/Beach.png" is still found to
    // be an input. Two inputs that differ only in extension clash once {stem} drops it. {date} is
    // refused in an output name, though text may use it, and load and save are refused because
    // --each and --out take their place.
    const Case cases[] = {
        {{"--each", "pics", "--out", "pics/{name}"}, "is one of the inputs"},
        {{"--each", "pics/Beach.png", "--out", "./pics/../pics/Beach.png"}, "is one of the inputs"},
        {{"--each", "pics", "--out", "out/all.png"}, "would both be written to \"out/all.png\""},
        {{"--each", "pics/*.png", "--each", "pics/*.tga", "--out", "out/{stem}.jpg"},
         "\"pics/Beach.png\" and \"pics/Beach.tga\" would both be written to "
         "\"out/Beach.jpg\""},
        {{"--each", "pics", "--out", "out/{stem}.xyz"}, "No picture writer takes the extension"},
        {{"--each", "pics", "--out", "out/{stem}.{ext}"},
         "No picture writer takes the extension of \"out/Beach.tga\" (for \"pics/Beach.tga\")"},
        {{"--each", "pics/*.gif", "--out", "out/{stem}.png"},
         "No pictures found in \"pics/*.gif\""},
        {{"--each", "pics", "--out", "out/{date}.png"}, "Unknown placeholder \"{date}\""},
        {{"--each", "pics", "--out", "out/{stem}.png", "text", "{stem} {dtae}", "label", "0", "0",
          "stamp"},
         "Unknown placeholder \"{dtae}\" in \"{stem} {dtae}\""},
        {{"--each", "pics", "--out", "out/{stem}.png", "load", "x.png"},
         "The step \"load\" cannot be used with --each"},
        {{"--each", "pics", "--out", "out/{stem}.png", "save", "x.png"},
         "The step \"save\" cannot be used with --each"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runBatch(c.arguments, dir.path());
        const std::string what = c.arguments.join(' ').toStdString();
        EXPECT_EQ(run.status, 1) << what;
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.message))) << what << "\n"
                                                                    << run.err.toStdString();
        // Even the output folder must not be created by a refused run.
        EXPECT_FALSE(QFileInfo::exists(path("out"))) << what;
        // The three pictures and the .tga copy: nothing was written among the inputs either.
        EXPECT_EQ(filesIn(path("pics")).size(), 4) << what;
        // Clears what a wrongly accepted run may have written, so one bad row does not make the
        // rows after it fail.
        QDir(path("out")).removeRecursively();
    }
    // Options of a folder run without the run itself.
    EXPECT_EQ(runBatch({"--each", "pics", "fit"}, dir.path()).status, 2);
    EXPECT_EQ(runBatch({"--out", "x.png", "fit"}, dir.path()).status, 2);
    // A command line that makes no sense gives status 2, whereas a folder run refused for its
    // files, names or steps gives 1.
    EXPECT_EQ(
        runBatch({"--jobs", "0", "--each", "pics", "--out", "o/{stem}.png"}, dir.path()).status, 2);
}

TEST_F(FolderRun, AMistypedPlaceholderIsNamedOnceBeforeAnyPicture) {
    QFile recipe(path("label.recipe"));
    ASSERT_TRUE(recipe.open(QIODevice::WriteOnly));
    // The mistake is in the last line, after steps that are valid, so the whole recipe must be
    // checked before the first picture. With three pictures and two jobs, a check made for each
    // picture would report it more than once.
    recipe.write("text \"{stem}, {date:d MMMM yyyy}\"\nlabel 4 4\nstamp\ntext \"{dtae}\"\n");
    recipe.close();
    const ProgramRun run = runBatch(
        {"--jobs", "2", "--recipe", "label.recipe", "--each", "pics", "--out", "out/{stem}.png"},
        dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.count("Unknown placeholder"), 1) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("labelled")) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("out")));
}

TEST_F(FolderRun, ADamagedPictureFailsAloneAndIsNamed) {
    QFile damaged(path("pics/broken.jpg"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // Starts with JPEG's signature bytes, so the file is taken for a JPEG and fails while it is
    // being decoded, not because its type is unknown.
    damaged.write("\xFF\xD8\xFF\xE0 not really a picture");
    damaged.close();
    const ProgramRun run =
        runBatch({"--jobs", "2", "--each", "pics", "--out", "out/{stem}.png", "fit"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(filesIn(path("out")), QStringList({"Beach.png", "cliff.png", "dunes.png"}));
    const QStringList lines = run.err.trimmed().split(u'\n');
    // One line for the failed picture, then the summary. The status is 1 although three of the
    // four were written.
    ASSERT_EQ(lines.size(), 2) << run.err.toStdString();
    EXPECT_TRUE(lines[0].startsWith("pics/broken.jpg: JPEG: ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("3 labelled, 1 failed in ")) << lines[1].toStdString();
}

TEST_F(FolderRun, ReplacesOutputsUnlessAskedToKeepThem) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
    QFile old(path("out/Beach.png"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    ProgramRun run =
        runBatch({"--skip-existing", "--each", "pics", "--out", "out/{stem}.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // The old file is not even a picture, so what counts for skipping is that it exists. It is
    // counted apart from labelled and failed.
    EXPECT_TRUE(lastLine(run.err).startsWith("2 labelled, 1 skipped, 0 failed"));
    QFile kept(path("out/Beach.png"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "old");
    kept.close();
    run = runBatch({"--each", "pics", "--out", "out/{stem}.png"}, dir.path());
    EXPECT_EQ(run.status, 0);
    // Without the option the three old bytes give way to a whole picture.
    EXPECT_EQ(QImage(path("out/Beach.png")).size(), QSize(320, 200));
    EXPECT_EQ(filesIn(path("out")), QStringList({"Beach.png", "cliff.png", "dunes.png"}));
}

TEST_F(FolderRun, RecipeStepsRunBeforeTheCommandLinesAndErrorsNameTheLine) {
    QFile recipe(path("label.recipe"));
    ASSERT_TRUE(recipe.open(QIODevice::WriteOnly));
    // The comment line and the blank line are passed over, and double quotes keep a text with
    // spaces together as one argument. The recipe has no stamp: it comes from the command line and
    // works only if the recipe's label step ran first.
    recipe.write("# the trip's label\nfit\n\ntext \"{stem}: {width} x {height}\"\n"
                 "label-at top-left 4 4\n");
    recipe.close();
    ProgramRun run =
        runBatch({"--recipe", "label.recipe", "--each", "pics", "--out", "r/{stem}.png", "stamp"},
                 dir.path());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    run = runBatch({"--each", "pics", "--out", "c/{stem}.png", "fit", "text",
                    "{stem}: {width} x {height}", "label-at", "top-left", "4", "4", "stamp"},
                   dir.path());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    for (const QString& name : filesIn(path("c"))) {
        EXPECT_EQ(QImage(path("r/" + name)), QImage(path("c/" + name))) << name.toStdString();
        EXPECT_NE(QImage(path("c/" + name)), QImage(path("pics/" + name))) << "stamped";
    }
    // Without --each the recipe runs on the one working picture.
    run = runBatch({"--recipe", "label.recipe", "info"}, dir.path());
    EXPECT_EQ(run.status, 0);
    // fit from the recipe shows the start picture at its full 422 x 270, where info alone reports
    // 420 x 268.
    EXPECT_EQ(run.out, "422 270 32 422 270\n");

    ASSERT_TRUE(recipe.open(QIODevice::WriteOnly | QIODevice::Truncate));
    recipe.write("fit\ntext 'unclosed\n");
    recipe.close();
    run = runBatch({"--recipe", "label.recipe", "--each", "pics", "--out", "e/{stem}.png"},
                   dir.path());
    EXPECT_EQ(run.status, 1);
    // The line number counts from 1 in the recipe file. The folder check after it shows that the
    // recipe is read in full before work starts.
    EXPECT_EQ(run.err, "label.recipe:2: A quote (') is left open.\n");
    EXPECT_FALSE(QFileInfo::exists(path("e")));
}

// Ctrl+C lets the pictures at work finish and starts no other: every file in the output
// folder is a whole picture and no temporary file is left.
TEST_F(FolderRun, InterruptLeavesNoPartialOrTemporaryFile) {
    // Large noisy pictures take long to decode and encode, so the run lasts long enough to be
    // interrupted. Copying one file is much cheaper than encoding 60.
    const QImage noise = fixtures::noiseImage(1600, 1200, QImage::Format_RGB32, 7);
    ASSERT_TRUE(noise.save(path("pics/noise-00.jpg"), "JPEG", 95));
    constexpr int kCount = 60;
    for (int i = 1; i < kCount; ++i) {
        ASSERT_TRUE(QFile::copy(path("pics/noise-00.jpg"),
                                path(QString("pics/noise-%1.jpg").arg(i, 2, 10, QChar('0')))));
    }
    // Started directly and not through runBatch, because the signal has to be sent while the tool
    // is running. No shell is involved, so the tool itself expands the pattern, which leaves out
    // the fixture's three pictures.
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral(VELLUMARK_BATCH),
                  {"--jobs", "2", "--each", "pics/noise-*.jpg", "--out", "out/{stem}.png"});
    ASSERT_TRUE(process.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    // Waits for the first file, temporary ones included, so that the signal arrives while pictures
    // are being written. The loop also ends after 60 seconds or when the tool exits.
    while (filesIn(path("out")).isEmpty() && clock.elapsed() < 60000 &&
           process.state() == QProcess::Running) {
        QThread::msleep(5);
    }
    ASSERT_EQ(process.state(), QProcess::Running) << "finished before it could be interrupted";
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    // The tool catches the signal and exits by itself; dying from it would be reported as
    // CrashExit. 130 is the shell convention of 128 plus the signal number, 2 for SIGINT.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(lastLine(err).contains(" labelled, 0 failed in ")) << err.toStdString();
    const QStringList written = filesIn(path("out"));
    // Fewer files than inputs shows that the run stopped early. Pictures that were not started are
    // not counted as failed, and the first word of the summary must equal the number of files
    // present.
    EXPECT_LT(written.size(), kCount);
    EXPECT_EQ(lastLine(err).section(' ', 0, 0).toInt(), written.size());
    for (const QString& name : written) {
        EXPECT_TRUE(name.endsWith(".png")) << "left over: " << name.toStdString();
        // The size can be read only from a file that decodes, so this tells a finished picture
        // from a broken one.
        EXPECT_EQ(QImage(path("out/" + name)).size(), QSize(1600, 1200)) << name.toStdString();
    }
}

TEST_F(FolderRun, ProgressLineOnATerminalOnlyOrWhenAsked) {
    const QString script = QStandardPaths::findExecutable("script");
    ASSERT_FALSE(script.isEmpty()) << "script (util-linux) runs the tool under a terminal";
    const QString command =
        QString("'%1' --each pics --out t/{stem}.png fit").arg(QStringLiteral(VELLUMARK_BATCH));
    QProcess terminal;
    terminal.setWorkingDirectory(dir.path());
    // script runs the command under a pseudo-terminal, so the tool sees a terminal on its error
    // stream; both of its streams arrive on script's standard output. -e passes on the tool's exit
    // code, and /dev/null takes the transcript.
    terminal.start(script, {"-qec", command, "/dev/null"});
    ASSERT_TRUE(terminal.waitForFinished(60000));
    const QString shown = QString::fromUtf8(terminal.readAllStandardOutput());
    EXPECT_EQ(terminal.exitCode(), 0) << shown.toStdString();
    EXPECT_TRUE(shown.contains("\r3/3 ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("pictures a second")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("3 labelled, 0 failed in ")) << shown.toStdString();

    // A pipe gets the summary alone, unless the line is asked for.
    ProgramRun piped = runBatch({"--each", "pics", "--out", "p/{stem}.png", "fit"}, dir.path());
    EXPECT_FALSE(piped.err.contains("pictures a second"));
    EXPECT_TRUE(piped.err.startsWith("3 labelled")) << piped.err.toStdString();
    // The option forces the line even into a pipe.
    piped = runBatch({"--progress", "--each", "pics", "--out", "p/{stem}.png"}, dir.path());
    EXPECT_TRUE(piped.err.contains("\r3/3 ")) << piped.err.toStdString();

    QProcess quiet;
    quiet.setWorkingDirectory(dir.path());
    quiet.start(script, {"-qec", command + " --no-progress", "/dev/null"});
    ASSERT_TRUE(quiet.waitForFinished(60000));
    EXPECT_FALSE(QString::fromUtf8(quiet.readAllStandardOutput()).contains("pictures a second"));
}

// A recipe is what goes to other machines: GNU parallel hands each one a picture.
TEST_F(FolderRun, GnuParallelRunsARecipeOverThePictures) {
    const QString parallel = QStandardPaths::findExecutable("parallel");
    ASSERT_FALSE(parallel.isEmpty()) << "GNU parallel is installed by scripts/setup-deps.sh";
    QFile recipe(path("label.recipe"));
    ASSERT_TRUE(recipe.open(QIODevice::WriteOnly));
    recipe.write("fit\ntext \"{name}\"\nlabel-at bottom-left 3 3\nstamp\n");
    recipe.close();
    QProcess process;
    process.setWorkingDirectory(dir.path());
    // parallel replaces {} with one path after ":::" and leaves {stem} for the tool to fill in.
    // Each call is a folder run of a single picture, so {index} would be 1 each time; the recipe
    // uses {name}, which does not depend on the other pictures. The first failure stops the rest.
    process.start(parallel, {"--will-cite", "--halt", "now,fail=1", "-j", "2",
                             QStringLiteral(VELLUMARK_BATCH), "--no-progress", "--recipe",
                             "label.recipe", "--each", "{}", "--out", "spread/{stem}.png",
                             ":::", "pics/Beach.png", "pics/cliff.jpg", "pics/dunes.bmp"});
    ASSERT_TRUE(process.waitForFinished(120000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const ProgramRun one = runBatch(
        {"--recipe", "label.recipe", "--each", "pics", "--out", "together/{stem}.png"}, dir.path());
    ASSERT_EQ(one.status, 0) << one.err.toStdString();
    const QStringList names = filesIn(path("together"));
    EXPECT_EQ(names, QStringList({"Beach.png", "cliff.png", "dunes.png"}));
    EXPECT_EQ(filesIn(path("spread")), names);
    for (const QString& name : names) {
        QFile a(path("spread/" + name));
        QFile b(path("together/" + name));
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        // Compares the files byte for byte, not just their pixels: how the pictures are shared out
        // among runs must leave no trace in the output.
        EXPECT_EQ(a.readAll(), b.readAll()) << name.toStdString();
    }
}
