// vellumark-batch folder runs: checks before the first picture, sub-folders, the dry run,
// existing outputs, the report and what is flushed to disk.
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

// Walks the folder depth first, in name order, and returns paths relative to it, such as
// "2024/snow.jpg". Folders themselves are not listed, so an empty one goes unseen. A folder that
// does not exist gives an empty list, which the interrupted run below relies on while it waits for
// "out" to appear.
QStringList filesUnder(const QString& folder) {
    QStringList found;
    QDir root(folder);
    // A std::function, because a lambda held in auto cannot call itself by name. It adds to the
    // one list by reference, so the order of the calls is the order of the result.
    const std::function<void(const QString&)> walk = [&](const QString& relative) {
        const QDir here(root.filePath(relative));
        // Hidden entries are asked for too, so a dot file left behind by the tool shows up in the
        // comparisons.
        for (const QFileInfo& entry : here.entryInfoList(
                 QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
            const QString name =
                relative.isEmpty() ? entry.fileName() : relative + "/" + entry.fileName();
            // A link to a folder is listed by its own name and not entered. Links that form a loop
            // therefore cannot make the walk endless.
            if (entry.isDir() && !entry.isSymLink()) {
                walk(name);
            } else {
                found << name;
            }
        }
    };
    walk(QString());
    return found;
}

// A file that is missing or cannot be opened gives empty bytes, the same as an empty file, so
// callers compare with contents that are not empty.
QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is closed when the function returns, so its bytes are there before the tool is started.
// A failed ASSERT leaves this helper and marks the test as failed, but does not stop the caller.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Trimming first keeps the final line break from producing an empty last piece. Text with nothing
// in it still splits into one piece, so last() has something to return.
QString lastLine(const QString& text) {
    return text.trimmed().split(u'\n').last();
}

// The rows of a report written by the tool: CR LF lines, fields split at commas outside
// double quotes.
QList<QStringList> csvRows(const QByteArray& bytes) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    const QString text = QString::fromUtf8(bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Two quotes inside a quoted field stand for one. In "pics/a, ""quoted"".png" each
            // pair adds one quote and the extra step skips its second half, while the comma before
            // them stays in the field.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            // A field ends here even when nothing was collected, so two commas in a row yield an
            // empty field and the later columns keep their places.
            row << field;
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            // A row ends at the pair CR LF alone. A single CR or LF falls through to the last
            // branch and becomes part of the field, so a report with bare LF endings would not
            // split into rows.
            row << field;
            rows << row;
            row.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // After a closing CR LF both collectors are empty; a line cut short leaves something in one of
    // them. Empty input passes this check with no rows, so the callers compare the number of rows
    // themselves.
    EXPECT_TRUE(field.isEmpty() && row.isEmpty()) << "the last line ends with CR LF";
    return rows;
}

// Gives each test a new temporary folder with three pictures in "pics". Their formats and sizes
// differ, so an output can be matched to its input by size. Beach, cliff, dunes is also the order
// in which the runs below list them.
class FolderTrust : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure during SetUp keeps GoogleTest from running the test body, so no test
        // starts with pictures missing.
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir("pics"));
        picture("pics/Beach.png", 320, 200);
        picture("pics/cliff.jpg", 200, 320);
        picture("pics/dunes.bmp", 300, 300);
    }

    // QImage picks the format from the suffix of the name. Saving creates no folders, so the
    // parent folder must be there first.
    void picture(const QString& name, int w, int h) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(qRgb(250, 250, 250));
        ASSERT_TRUE(image.save(path(name)));
    }

    // Absolute paths are for the test's own reading and writing. The tool is given relative names,
    // which it resolves against the folder passed to runBatch.
    QString path(const QString& name) const { return dir.filePath(name); }

    // Removes itself and its contents when the fixture is destroyed at the end of each test.
    QTemporaryDir dir;
};

} // namespace

// Whatever is wrong regardless of the picture is said once, before any picture is loaded:
// standard error holds the refusal alone, and nothing is written.
TEST_F(FolderTrust, EverythingKnowableIsRefusedOnceBeforeThePictures) {
    // These files lie beside "pics" and not in it, so the folder run does not take them as inputs.
    // The fault in broken.recipe is on its second line, which the expected "broken.recipe:2:"
    // names.
    writeFile(path("typo.recipe"), "fit\nset Colr=255\n");
    writeFile(path("broken.recipe"), "fit\nsharpen\n");
    writeFile(path("notes.png"), "a note, not a picture");
    struct Case {
        QStringList arguments;
        int status;
        const char* message; // the whole of standard error's first lines
    };
    // An unknown step on the command line ends with status 2, while the same word inside a recipe
    // ends with 1 and carries the file and line. Messages that end in a line break fix the whole
    // line; the others fix its beginning, up to where a list or a reader's own words follow.
    const Case cases[] = {
        {{"set", "Colr=255"},
         1,
         "Unknown setting \"Colr\"; the settings are Border, Space, SurroundSize, FormColor, "
         "Gradients, KeepMetadata, KeepLocation, SaveSRGB, Name, CharSet, Color, Size, Style, "
         "Decor, Transparent, BackColor, Water, SizePercent, Outline, OutlineColor, Shadow, "
         "ShadowColor, AutoColor.\n"},
        {{"--recipe", "typo.recipe"}, 1, "Unknown setting \"Colr\"; the settings are "},
        {{"--recipe", "broken.recipe"}, 1, "broken.recipe:2: Unknown step \"sharpen\"\n"},
        {{"sharpen"}, 2, "Unknown step \"sharpen\"\n"},
        {{"set", "Size=big"}, 1, "Size must be a number, not \"big\"\n"},
        {{"set", "Size=0"}, 1, "Size must be at least 1 point, not 0.\n"},
        {{"set", "Border"}, 1, "A setting is written KEY=VALUE, not \"Border\"\n"},
        {{"label-at", "top-middle", "3", "3"},
         1,
         "A label corner is top-left, top-right, bottom-left, bottom-right or centre, not "
         "\"top-middle\"\n"},
        {{"label-at", "centre", "3", "x"}, 1, "A label position is a whole number, not \"x\"\n"},
        {{"crop", "1", "2", "3", "four"}, 1, "Y2 must be a whole number, not \"four\"\n"},
        {{"logo", "missing.png", "top-left", "2", "2"},
         1,
         "Cannot read the logo \"missing.png\"\n"},
        {{"logo", "notes.png", "top-left", "2", "2"}, 1, "Cannot read the logo \"notes.png\": "},
        {{"text", "{stem} on {dat}"},
         1,
         "Unknown placeholder \"{dat}\" in \"{stem} on {dat}\"; the placeholders are "
         "{stem}, {name}, {index}, {count}, {width}, {height}, {date}, {time}, {date:FORMAT}, "
         "{time:FORMAT}, {camera}, {lens}, {exposure}, {aperture}, {iso}, {focal}, {caption}, "
         "{title}, {artist}, {copyright}, {gps}.\n"},
        {{"set", "Colr=1", "text", "{x}", "set", "Colr=1"},
         1,
         "Unknown setting \"Colr\"; the settings are Border, Space, SurroundSize, FormColor, "
         "Gradients, KeepMetadata, KeepLocation, SaveSRGB, Name, CharSet, Color, Size, Style, "
         "Decor, Transparent, BackColor, Water, SizePercent, Outline, OutlineColor, Shadow, "
         "ShadowColor, "
         "AutoColor.\nUnknown placeholder \"{x}\" in \"{x}\"; the placeholders are "
         "{stem}, {name}, {index}, {count}, {width}, {height}, {date}, {time}, {date:FORMAT}, "
         "{time:FORMAT}, {camera}, {lens}, {exposure}, {aperture}, {iso}, {focal}, {caption}, "
         "{title}, {artist}, {copyright}, {gps}.\n"},
    };
    for (const Case& c : cases) {
        QStringList arguments = {"--each", "pics", "--out", "out/{stem}.png"};
        // Options such as --recipe go in front of --each, while steps such as "set" must follow
        // the output template. The first word of the case tells which kind it is.
        if (c.arguments.first().startsWith("--")) {
            arguments = c.arguments + arguments;
        } else {
            arguments += c.arguments;
        }
        const ProgramRun run = runBatch(arguments, dir.path());
        const std::string what = arguments.join(' ').toStdString();
        EXPECT_EQ(run.status, c.status) << what;
        EXPECT_TRUE(run.err.startsWith(QString::fromUtf8(c.message))) << what << "\n"
                                                                      << run.err.toStdString();
        if (c.status == 1) {
            // Said once, with nothing after it: no picture was started.
            EXPECT_FALSE(run.err.contains("labelled")) << what;
            // Counts the first line of the message in the whole of standard error. The last case
            // sets Colr twice with a bad placeholder between, and the count of 1 shows that the
            // repeated fault is not repeated in the output.
            EXPECT_EQ(run.err.count(QString::fromUtf8(c.message).section('\n', 0, 0)), 1) << what;
        }
        // A refused run does not even create the output folder.
        EXPECT_FALSE(QFileInfo::exists(path("out"))) << what;
    }
    // The output template and the inputs are checked alike.
    struct Plain {
        QStringList arguments;
        QString message;
    };
    // With "pics/{name}" each picture would land on itself, yet a single clash, the first in
    // order, is reported. In the last case a folder with usable pictures does not make up for the
    // missing file: the whole run is refused.
    const Plain plain[] = {
        {{"--each", "pics", "--out", "out/{stme}.png"},
         "Unknown placeholder \"{stme}\" in \"out/{stme}.png\"; the output's placeholders are "
         "{stem}, {name}, {ext}, {dir}, {reldir}, {index}, {count}.\n"},
        {{"--each", "pics", "--out", "pics/{name}"},
         "The output \"pics/Beach.png\" of \"pics/Beach.png\" is one of the inputs.\n"},
        {{"--each", "pictures", "--out", "out/{stem}.png"},
         "The input \"pictures\" does not exist.\n"},
        {{"--each", "pics/none.jpg", "--each", "pics", "--out", "out/{stem}.png"},
         "The input \"pics/none.jpg\" does not exist.\n"},
    };
    for (const Plain& c : plain) {
        const ProgramRun run = runBatch(c.arguments, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_FALSE(QFileInfo::exists(path("out")));
    }
}

TEST_F(FolderTrust, ATreeOfFoldersIsMirrored) {
    // The hidden folder and the link made below are traps. Entering .cache would add one output,
    // and following the link to "pics" would add three, so the expected count of 3 rules out both.
    for (const char* folder : {"lib/2023/05 beach", "lib/2024", "lib/.cache"}) {
        ASSERT_TRUE(QDir(dir.path()).mkpath(folder));
    }
    picture("lib/top.png", 40, 30);
    picture("lib/2023/05 beach/sea.png", 50, 40);
    picture("lib/2024/snow.bmp", 60, 50);
    picture("lib/.cache/thumb.png", 10, 10);
    ASSERT_TRUE(QFile::link(path("pics"), path("lib/2024/linked")));
    // {reldir} is the folder below the one given to --each: "2023/05 beach" for sea.png, so the
    // output keeps that path under "out". A picture directly in "lib" lands directly in "out".
    const ProgramRun run = runBatch(
        {"--recursive", "--each", "lib", "--out", "out/{reldir}/{stem}.jpg", "fit"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(filesUnder(path("out")),
              QStringList({"2023/05 beach/sea.jpg", "2024/snow.jpg", "top.jpg"}));
    // JPEG changes pixel values, so the size is compared. It also shows that "fit" leaves a
    // picture of 60 x 50 at its size.
    EXPECT_EQ(QImage(path("out/2024/snow.jpg")).size(), QSize(60, 50));
    EXPECT_TRUE(run.err.startsWith("3 labelled, 0 failed in ")) << run.err.toStdString();

    // Outputs inside the tree are not taken as pictures by the next run.
    for (const char* expected : {"3 labelled, 0 failed in ", "0 labelled, 3 skipped, 0 failed"}) {
        const ProgramRun inside = runBatch({"--recursive", "--existing", "skip", "--each", "lib",
                                            "--out", "lib/labelled/{reldir}/{stem}.jpg"},
                                           dir.path());
        EXPECT_EQ(inside.status, 0) << inside.err.toStdString();
        EXPECT_TRUE(inside.err.startsWith(expected)) << inside.err.toStdString();
    }
    // Outputs taken as inputs would also show here, as a second "labelled" folder nested in the
    // first.
    EXPECT_EQ(filesUnder(path("lib/labelled")),
              QStringList({"2023/05 beach/sea.jpg", "2024/snow.jpg", "top.jpg"}));
}

// The dry run says where each picture would go and what becomes of a file already there,
// and touches nothing.
TEST_F(FolderTrust, DryRunShowsThePlanAndWritesNothing) {
    // Sets up the three situations: Beach has its output name taken, cliff has that name and "(2)"
    // taken, and dunes has its name free. Renaming must therefore give "(2)" to Beach and "(3)" to
    // cliff.
    ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
    writeFile(path("out/Beach.png"), "old");
    writeFile(path("out/cliff.png"), "old");
    writeFile(path("out/cliff (2).png"), "older");
    struct Case {
        const char* existing;
        const char* lines;
    };
    const Case cases[] = {
        {"replace", "pics/Beach.png -> out/Beach.png (exists: replaced)\n"
                    "pics/cliff.jpg -> out/cliff.png (exists: replaced)\n"
                    "pics/dunes.bmp -> out/dunes.png\n"},
        {"skip", "pics/Beach.png -> out/Beach.png (exists: kept)\n"
                 "pics/cliff.jpg -> out/cliff.png (exists: kept)\n"
                 "pics/dunes.bmp -> out/dunes.png\n"},
        {"rename", "pics/Beach.png -> out/Beach.png (exists: as Beach (2).png)\n"
                   "pics/cliff.jpg -> out/cliff.png (exists: as cliff (3).png)\n"
                   "pics/dunes.bmp -> out/dunes.png\n"},
    };
    // Taken over the whole temporary folder, not just "out", so that a report written by mistake
    // would be noticed as well.
    const QStringList before = filesUnder(dir.path());
    for (const Case& c : cases) {
        // A report is asked for on purpose: the dry run must leave that file unwritten too.
        const ProgramRun run =
            runBatch({"--dry-run", "--existing", c.existing, "--report", "report.csv", "--each",
                      "pics", "--out", "out/{stem}.png", "text", "{stem}", "stamp"},
                     dir.path());
        EXPECT_EQ(run.status, 0) << c.existing << run.err.toStdString();
        EXPECT_EQ(run.out, QString::fromUtf8(c.lines)) << c.existing;
        // The plan goes to standard output alone. Standard error stays empty, without the usual
        // summary line.
        EXPECT_EQ(run.err, "") << c.existing;
        EXPECT_EQ(filesUnder(dir.path()), before) << c.existing;
    }
    // The list of names cannot reveal a file overwritten in place, so the contents are compared
    // too.
    EXPECT_EQ(contentsOf(path("out/Beach.png")), "old");
    // A run that would be refused is a dry run that fails.
    const ProgramRun refused = runBatch(
        {"--dry-run", "--each", "pics", "--out", "out/{stem}.png", "set", "X=1"}, dir.path());
    EXPECT_EQ(refused.status, 1);
    // The settings are checked before the plan is printed, so a refused dry run shows no part of
    // it.
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(refused.err.startsWith("Unknown setting \"X\"")) << refused.err.toStdString();
}

TEST_F(FolderTrust, SkippedAndRenamedOutputsAreCountedAndKept) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
    writeFile(path("out/Beach.png"), "old");
    ProgramRun run =
        runBatch({"--existing", "skip", "--each", "pics", "--out", "out/{stem}.png"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_TRUE(lastLine(run.err).startsWith("2 labelled, 1 skipped, 0 failed in "))
        << run.err.toStdString();
    EXPECT_EQ(contentsOf(path("out/Beach.png")), "old");
    // A second run keeps everything and says so.
    run = runBatch({"--skip-existing", "--each", "pics", "--out", "out/{stem}.png"}, dir.path());
    EXPECT_TRUE(lastLine(run.err).startsWith("0 labelled, 3 skipped, 0 failed in "))
        << run.err.toStdString();

    // The same command runs twice. The first pass finds Beach.png taken and uses "(2)"; the second
    // finds that taken as well and moves on to "(3)".
    for (const char* first : {"Beach (2).png", "Beach (3).png"}) {
        run = runBatch(
            {"--existing", "rename", "--each", "pics/Beach.png", "--out", "out/{stem}.png"},
            dir.path());
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(lastLine(run.err).startsWith("1 labelled, 0 failed in "));
        // Reading the size back shows that the new name holds the labelled picture, not the three
        // bytes of the old file.
        EXPECT_EQ(QImage(path(QString("out/") + first)).size(), QSize(320, 200)) << first;
    }
    EXPECT_EQ(contentsOf(path("out/Beach.png")), "old");
    // A space sorts before a full stop, which puts "Beach (2).png" ahead of "Beach.png".
    EXPECT_EQ(filesUnder(path("out")), QStringList({"Beach (2).png", "Beach (3).png", "Beach.png",
                                                    "cliff.png", "dunes.png"}));
    // "keep" is not a value of --existing, and a wrong option value ends with status 2 like other
    // faults of usage.
    EXPECT_EQ(
        runBatch({"--existing", "keep", "--each", "pics", "--out", "o/{stem}.png"}, dir.path())
            .status,
        2);
}

TEST_F(FolderTrust, ReportHasARowForEveryPicture) {
    // The text opens with the bytes that start a JPEG, so the failure comes from the JPEG reader
    // and its message starts with "JPEG: ". The space after \xE0 also ends the hex escape, which
    // would otherwise go on taking hex digits.
    writeFile(path("pics/broken.jpg"), "\xFF\xD8\xFF\xE0 not really a picture");
    // The comma and the quotes in this name force the report to quote the field, which csvRows
    // then has to undo.
    picture("pics/a, \"quoted\".png", 16, 12);
    ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
    writeFile(path("out/dunes.png"), "old");
    const ProgramRun run = runBatch({"--jobs", "2", "--existing", "skip", "--report", "report.csv",
                                     "--each", "pics", "--out", "out/{stem}.png", "fit", "resize"},
                                    dir.path());
    // One failed picture is enough for status 1, although the others were labelled or skipped.
    EXPECT_EQ(run.status, 1);
    const QList<QStringList> rows = csvRows(contentsOf(path("report.csv")));
    // The header and five pictures: the three of the fixture, the broken one and the one with
    // quotes in its name.
    ASSERT_EQ(rows.size(), 6) << contentsOf(path("report.csv")).toStdString();
    EXPECT_EQ(rows[0], QStringList({"input", "output", "status", "message", "width", "height",
                                    "milliseconds"}));
    // The time differs from run to run, so it is checked to be a number and then dropped. The row
    // is taken by value, which leaves the parsed report as it was.
    const auto withoutTime = [](QStringList row) {
        EXPECT_EQ(row.size(), 7);
        bool number = false;
        row.takeLast().toLongLong(&number);
        EXPECT_TRUE(number);
        return row;
    };
    // Two jobs may finish in any order, but the rows follow the order of the inputs. That order
    // ignores case: "a" comes before "Beach", and "Beach" before "broken".
    EXPECT_EQ(withoutTime(rows[1]), QStringList({"pics/a, \"quoted\".png", "out/a, \"quoted\".png",
                                                 "labelled", "", "16", "12"}));
    EXPECT_EQ(withoutTime(rows[2]),
              QStringList({"pics/Beach.png", "out/Beach.png", "labelled", "", "320", "200"}));
    const QStringList broken = withoutTime(rows[3]);
    EXPECT_EQ(broken.mid(0, 3), QStringList({"pics/broken.jpg", "out/broken.png", "failed"}));
    EXPECT_TRUE(broken[3].startsWith("JPEG: ")) << broken[3].toStdString();
    // A failed picture still names the output it was meant for, but has no width or height to
    // give. The skipped one further down has none either.
    EXPECT_EQ(broken.mid(4), QStringList({"", ""}));
    EXPECT_EQ(withoutTime(rows[4]),
              QStringList({"pics/cliff.jpg", "out/cliff.png", "labelled", "", "200", "320"}));
    EXPECT_EQ(withoutTime(rows[5]),
              QStringList({"pics/dunes.bmp", "out/dunes.png", "skipped", "", "", ""}));
    EXPECT_FALSE(QFileInfo::exists(path("report.csv~")));
    // Neither the report nor the run leaves a working file beside it in the folder it was started
    // from.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"report.csv"}));
}

// Ctrl+C ends the run early; the report still says what became of each picture started.
TEST_F(FolderTrust, InterruptedRunStillLeavesItsReport) {
    // Noise compresses badly, so each picture takes a while to decode and encode. Sixty of them
    // give the test time to interrupt the run.
    const QImage noise = fixtures::noiseImage(1600, 1200, QImage::Format_RGB32, 7);
    ASSERT_TRUE(noise.save(path("pics/noise-00.jpg"), "JPEG", 95));
    constexpr int kCount = 60;
    for (int i = 1; i < kCount; ++i) {
        // The number is padded to two digits, 7 becoming "07", so that name order equals number
        // order. The check of the rows at the end depends on it.
        ASSERT_TRUE(QFile::copy(path("pics/noise-00.jpg"),
                                path(QString("pics/noise-%1.jpg").arg(i, 2, 10, QChar('0')))));
    }
    // Started directly rather than through runBatch, because the test needs the process id while
    // the tool is still working.
    QProcess process;
    process.setWorkingDirectory(dir.path());
    // QProcess involves no shell, so the tool receives the pattern as written and expands it
    // itself. The pattern also keeps the three pictures of the fixture out of the run.
    process.start(QStringLiteral(VELLUMARK_BATCH),
                  {"--jobs", "2", "--report", "report.csv", "--each", "pics/noise-*.jpg", "--out",
                   "out/{stem}.png"});
    ASSERT_TRUE(process.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    // Waits for the first file in "out", so that the signal arrives with work both done and left
    // to do. It gives up after a minute or when the process ends.
    while (filesUnder(path("out")).isEmpty() && clock.elapsed() < 60000 &&
           process.state() == QProcess::Running) {
        QThread::msleep(5);
    }
    ASSERT_EQ(process.state(), QProcess::Running) << "finished before it could be interrupted";
    ::kill(pid_t(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl+C. The
    // tool exits with this code itself, which gives it the chance to write the report.
    EXPECT_EQ(process.exitCode(), 130);
    const QList<QStringList> rows = csvRows(contentsOf(path("report.csv")));
    const QStringList written = filesUnder(path("out"));
    // One row for each file written, plus the header. Hidden files are counted among those
    // written, so a leftover partial file would upset the sum.
    ASSERT_EQ(rows.size(), written.size() + 1);
    // Row 0 is the header, so row i belongs to picture i - 1. The names must run on from noise-00
    // without a gap: pictures are started in order, and those started are finished.
    for (int i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i][0], QString("pics/noise-%1.jpg").arg(i - 1, 2, 10, QChar('0')));
        EXPECT_EQ(rows[i][2], "labelled");
        EXPECT_EQ(rows[i][4], "1600");
    }
}

// A save to a new name is not flushed on its own; one that replaces a file is flushed before
// it takes the old one's place; a folder run flushes each file system it wrote to once, at
// its end. Counted in the system calls the tool makes.
TEST_F(FolderTrust, FlushesOnlyWhatAnOldFileDependsOn) {
    const QString strace = QStandardPaths::findExecutable("strace");
    ASSERT_FALSE(strace.isEmpty()) << "strace is installed by scripts/setup-deps.sh";
    // The two kinds are counted apart because one waits for a single file and the other for a
    // whole file system.
    struct Flushes {
        int files = 0;       // fsync, fdatasync
        int fileSystems = 0; // syncfs, sync
    };
    // Runs the tool under strace and counts its flushes. -f follows its threads as well, and -o
    // sends the trace to a file so that it does not mix with the tool's own standard error.
    const auto flushesOf = [&](const QStringList& arguments) {
        const QString log = path("strace.log");
        const ProgramRun run =
            runProgram(strace,
                       QStringList{"-f", "-qq", "-e", "trace=fsync,fdatasync,syncfs,sync", "-o",
                                   log, QStringLiteral(VELLUMARK_BATCH)} +
                           arguments,
                       dir.path());
        EXPECT_EQ(run.status, 0) << arguments.join(' ').toStdString() << run.err.toStdString();
        Flushes flushes;
        for (const QString& line : QString::fromUtf8(contentsOf(log)).split(u'\n')) {
            // With -f each line begins with a process id, which is cut off here: "1234 fsync(5) =
            // 0" becomes "fsync(5) = 0". A call that strace splits in two resumes with "<...", so
            // it is counted once.
            const QString call = line.section(' ', 1).trimmed();
            if (call.startsWith("fsync(") || call.startsWith("fdatasync(")) {
                ++flushes.files;
            } else if (call.startsWith("syncfs(") || call.startsWith("sync(")) {
                ++flushes.fileSystems;
            }
        }
        QFile::remove(log);
        return flushes;
    };
    // The same command is used twice. The first run creates single.bmp and the second replaces it,
    // which is the one difference between the counts.
    const QStringList single = {"load", "pics/Beach.png", "save", "single.bmp"};
    Flushes flushes = flushesOf(single);
    EXPECT_EQ(flushes.files, 0) << "a new name";
    EXPECT_EQ(flushes.fileSystems, 0);
    flushes = flushesOf(single);
    EXPECT_EQ(flushes.files, 1) << "replacing";
    EXPECT_EQ(flushes.fileSystems, 0);

    // Again run twice: three new names, then three replaced files, since no --existing option is
    // given. The outputs share one folder and so one file system, hence a single file system flush
    // each time.
    const QStringList folderRun = {"--jobs", "2", "--each", "pics", "--out", "out/{stem}.bmp"};
    flushes = flushesOf(folderRun);
    EXPECT_EQ(flushes.files, 0) << "new names";
    EXPECT_EQ(flushes.fileSystems, 1);
    flushes = flushesOf(folderRun);
    EXPECT_EQ(flushes.files, 3) << "each replaced file";
    EXPECT_EQ(flushes.fileSystems, 1);
}
