#include "fixtures.h"
#include "steps/folder_run.h"
#include "steps/placeholders.h"
#include "steps/recipe.h"
#include "steps/run_report.h"
#include "steps/steps.h"
#include "title/label_anchor.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellumark;
using namespace vellumark::steps;

namespace {

// The bounding box of the pixels of one colour.
QRect boxOf(const QImage& image, QRgb colour) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QRect box;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == (colour & 0xFFFFFF)) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

QImage runWords(StepState& state, const QStringList& words) {
    QString printed;
    QTextStream out(&printed);
    for (const PlannedStep& step : parseStepWords(words)) {
        runStep(state, step, out);
    }
    return *state.workbench.picture().bitmap();
}

} // namespace

// The label's background, drawn 2 pixels beyond the label on every side, shows where the
// label lay when it was stamped.
TEST(AnchoredLabel, EachCornerOnLandscapeAndPortraitPictures) {
    struct Case {
        const char* corner;
        int dx, dy;
    };
    const Case cases[] = {
        {"top-left", 10, 20},     {"top-right", 10, 20}, {"bottom-left", 7, 3},
        {"bottom-right", 24, 24}, {"centre", 0, 0},      {"centre", -15, 9},
    };
    for (const QSize size : {QSize(320, 200), QSize(180, 310)}) {
        for (const Case& c : cases) {
            StepState state;
            QImage white(size, QImage::Format_RGB32);
            white.fill(Qt::white);
            state.workbench.takeBitmap(white);
            const QImage stamped =
                runWords(state, {"fit", "set", "Transparent=0", "set", "BackColor=255", "text",
                                 "Label", "label-at", c.corner, QString::number(c.dx),
                                 QString::number(c.dy), "stamp"});
            const QRect label = boxOf(stamped, qRgb(255, 0, 0)).adjusted(2, 2, -2, -2);
            const std::string what = std::string(c.corner) + " on " + std::to_string(size.width()) +
                                     "x" + std::to_string(size.height());
            ASSERT_FALSE(label.isEmpty()) << what;
            const QString corner = QString::fromLatin1(c.corner);
            if (corner == "centre") {
                // Centred to within the half pixel an odd difference leaves.
                EXPECT_LE(std::abs(label.left() + label.right() + 1 - size.width() - 2 * c.dx), 1)
                    << what;
                EXPECT_LE(std::abs(label.top() + label.bottom() + 1 - size.height() - 2 * c.dy), 1)
                    << what;
                continue;
            }
            if (corner.endsWith("left")) {
                EXPECT_EQ(label.left(), c.dx) << what;
            } else {
                EXPECT_EQ(label.right() + 1, size.width() - c.dx) << what;
            }
            if (corner.startsWith("top")) {
                EXPECT_EQ(label.top(), c.dy) << what;
            } else {
                EXPECT_EQ(label.bottom() + 1, size.height() - c.dy) << what;
            }
        }
    }
}

TEST(AnchoredLabel, KeepsItsCornerWhenTheTextAndPictureChange) {
    StepState state;
    QImage white(400, 300, QImage::Format_RGB32);
    white.fill(Qt::white);
    state.workbench.takeBitmap(white);
    runWords(state, {"fit", "text", "short", "label-at", "bottom-right", "5", "6"});
    runWords(state, {"text", "a much longer line of text", "rotate-right", "fit"});
    const QSize label = measureCaption(state.title.caption, state.title.font);
    EXPECT_EQ(labelTopLeft(state), QPoint(300 - 5 - label.width(), 400 - 6 - label.height()));
    // A placed label lets go of the anchor.
    runWords(state, {"label", "3", "4", "text", "other"});
    EXPECT_EQ(labelTopLeft(state), QPoint(3, 4));
}

TEST(AnchoredLabel, RefusesAnUnknownCorner) {
    StepState state;
    try {
        runWords(state, {"label-at", "middle", "1", "2"});
        FAIL() << "accepted";
    } catch (const Error& error) {
        EXPECT_TRUE(error.message().contains("not \"middle\"")) << error.message().toStdString();
    }
}

// A label dropped by hand is recorded by the corner nearest it and comes back to the same
// place on the same picture.
TEST(AnchoredLabel, NearestCornerOfADroppedLabel) {
    const PixelRect shown{0, 0, 400, 300};
    const QSize label(60, 20);
    struct Case {
        QPoint topLeft;
        LabelAnchor anchor;
    };
    const Case cases[] = {
        {{10, 10}, {LabelCorner::TopLeft, 10, 10}},
        {{330, 5}, {LabelCorner::TopRight, 10, 5}},
        {{0, 270}, {LabelCorner::BottomLeft, 0, 10}},
        {{340, 280}, {LabelCorner::BottomRight, 0, 0}},
        {{170, 140}, {LabelCorner::TopLeft, 170, 140}}, // dead centre counts as top-left
        {{171, 141}, {LabelCorner::BottomRight, 169, 139}},
        {{-20, -5}, {LabelCorner::TopLeft, -20, -5}}, // partly off the picture
    };
    for (const Case& c : cases) {
        const LabelAnchor anchor = nearestLabelAnchor(c.topLeft, label, shown);
        EXPECT_EQ(anchor, c.anchor) << c.topLeft.x() << "," << c.topLeft.y();
        EXPECT_EQ(anchoredLabelPosition(anchor, shown, label), c.topLeft);
    }
}

TEST(Placeholders, TextOfEachPicture) {
    PictureFacts facts;
    facts.stem = "IMG_0042";
    facts.name = "IMG_0042.JPG";
    facts.index = 7;
    facts.count = 120;
    facts.width = 4000;
    facts.height = 3000;
    facts.date = "2021-07-04";
    facts.time = "13:45";
    struct Case {
        const char* typed;
        const char* filled;
    };
    const Case cases[] = {
        {"{stem}", "IMG_0042"},
        {"{name}", "IMG_0042.JPG"},
        {"{index} of {count}", "007 of 120"},
        {"{width} x {height}", "4000 x 3000"},
        {"{date} {time}", "2021-07-04 13:45"},
        {"{{stem}}", "{stem}"},
        {"{{{stem}}}", "{IMG_0042}"},
        {"}} {{", "} {"},
        {"{unknown} {ext}", "{unknown} {ext}"}, // left as typed
        {"open {stem", "open {stem"},
        {"{", "{"},
        {"", ""},
        {"no placeholders", "no placeholders"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fillTextPlaceholders(QString::fromUtf8(c.typed), facts),
                  QString::fromUtf8(c.filled))
            << c.typed;
    }
    facts.count = 9;
    EXPECT_EQ(fillTextPlaceholders("{index}", facts), "7");
}

TEST(Placeholders, OutputPaths) {
    struct Case {
        const char* outputTemplate;
        const char* input;
        int index, count;
        const char* output;
    };
    const Case cases[] = {
        {"out/{stem}.jpg", "pics/a.b.png", 1, 3, "out/a.b.jpg"},
        {"{dir}/small/{name}", "pics/x.JPG", 1, 1, "pics/small/x.JPG"},
        {"{stem}-{index}-of-{count}.{ext}", "/p/cat.gif", 12, 150, "cat-012-of-150.gif"},
        {"{{{stem}}}.png", "q.bmp", 1, 1, "{q}.png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outputPathFor(QString::fromUtf8(c.outputTemplate), QString::fromUtf8(c.input),
                                c.index, c.count),
                  QString::fromUtf8(c.output))
            << c.outputTemplate;
    }
    EXPECT_THROW(outputPathFor("{date}.png", "a.png", 1, 1), Error);
}

TEST(Placeholders, DateOfTakingFromExifElseTheFileTime) {
    const QString exiftool = QStandardPaths::findExecutable("exiftool");
    ASSERT_FALSE(exiftool.isEmpty()) << "exiftool is installed by scripts/setup-deps.sh";
    QTemporaryDir dir;
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    const QString taken = dir.filePath("taken.jpg");
    const QString plain = dir.filePath("plain.jpg");
    ASSERT_TRUE(picture.save(taken, "JPEG"));
    ASSERT_TRUE(picture.save(plain, "JPEG"));
    ASSERT_EQ(QProcess::execute(exiftool, {"-q", "-overwrite_original",
                                           "-DateTimeOriginal=2019:12:31 23:59:58", taken}),
              0);
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QDateTime modified(QDate(2003, 2, 1), QTime(8, 5));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();

    TakenAt fromFile = dateOfTaking(taken, {});
    EXPECT_EQ(fromFile.date, "2019-12-31");
    EXPECT_EQ(fromFile.time, "23:59");
    TakenAt fallback = dateOfTaking(plain, {});
    EXPECT_EQ(fallback.date, "2003-02-01");
    EXPECT_EQ(fallback.time, "08:05");

    // A block a reader kept wins over the file.
    QProcess extract;
    extract.start(exiftool, {"-b", "-exif", taken});
    ASSERT_TRUE(extract.waitForFinished(30000));
    const QByteArray block = extract.readAllStandardOutput();
    ASSERT_TRUE(block.startsWith("MM") || block.startsWith("II"));
    TakenAt fromBlock = dateOfTaking(plain, block);
    EXPECT_EQ(fromBlock.date, "2019-12-31");
    // A damaged block is no date: the file time stands.
    TakenAt damaged = dateOfTaking(plain, block.left(12));
    EXPECT_EQ(damaged.date, "2003-02-01");
}

TEST(Recipe, LinesSplitAsOnTheCommandLine) {
    struct Case {
        const char* line;
        QStringList words;
    };
    const Case cases[] = {
        {"stamp", {"stamp"}},
        {"  label-at   bottom-right 24  24 ", {"label-at", "bottom-right", "24", "24"}},
        {"text \"Trip to the sea\"", {"text", "Trip to the sea"}},
        {"text 'say \"hi\"'", {"text", "say \"hi\""}},
        {"text \"it's {stem}\\nline two\"", {"text", "it's {stem}\\nline two"}},
        {"set \"Name=DejaVu Sans\"", {"set", "Name=DejaVu Sans"}},
        {"text \"\"", {"text", ""}},
        {"set Name=\"DejaVu Sans\"", {"set", "Name=DejaVu Sans"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(splitRecipeLine(QString::fromUtf8(c.line)), c.words) << c.line;
        EXPECT_EQ(splitRecipeLine(joinRecipeWords(c.words)), c.words) << c.line;
    }
    const QStringList awkward = {"text", "both \" and ' quotes", "#not a comment", ""};
    EXPECT_EQ(splitRecipeLine(joinRecipeWords(awkward)), awkward);
}

TEST(Recipe, ErrorsNameTheFileAndLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"fit\n\nsharpen\n", "r.txt:3: Unknown step \"sharpen\""},
        {"# a comment\nlabel-at bottom-right 24\n",
         "r.txt:2: The step \"label-at\" takes 3 argument(s), not 2"},
        {"stamp now\n", "r.txt:1: The step \"stamp\" takes 0 argument(s), not 1"},
        {"fit\r\ntext \"open\r\n", "r.txt:2: A quote (\") is left open"},
    };
    for (const Case& c : cases) {
        try {
            parseRecipe(QString::fromUtf8(c.text), "r.txt");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const Error& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        }
    }
    const std::vector<PlannedStep> steps =
        parseRecipe("# labels\n\nfit\r\n  # indented comment\ntext \"a b\"\nstamp\n", "r.txt");
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_STREQ(steps[1].definition->name, "text");
    EXPECT_EQ(steps[1].arguments, QStringList{"a b"});
}

TEST(FolderInputs, FilesFoldersAndGlobsTakenOnceInNameOrder) {
    QTemporaryDir dir;
    for (const char* name : {"b.png", "A.png", "c.txt", "d.JPG"}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub.png"));
    QFile inner(dir.filePath("sub.png/e.png"));
    ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
    const QString p = dir.path() + "/";
    EXPECT_EQ(expandInputs({dir.path()}), QStringList({p + "A.png", p + "b.png", p + "d.JPG"}));
    EXPECT_EQ(expandInputs({p + "*.png", p + "b.png", p + "[cd].*"}),
              QStringList({p + "A.png", p + "b.png", p + "c.txt", p + "d.JPG"}));
    EXPECT_EQ(expandInputs({p + "?.png"}), QStringList({p + "A.png", p + "b.png"}));
    EXPECT_TRUE(expandInputs({p + "*.gif"}).isEmpty());
}

// A photo library is a tree: its pictures are found in every folder but the hidden ones and
// those reached through a link, and {reldir} mirrors where each was found.
TEST(FolderInputs, SubFoldersMirroredWithoutHiddenOrLinkedFolders) {
    QTemporaryDir dir;
    const QDir root(dir.path());
    for (const char* folder : {"lib/2023/May", "lib/2024", "lib/.thumbnails", "elsewhere"}) {
        ASSERT_TRUE(root.mkpath(folder));
    }
    for (const char* name : {"lib/top.jpg", "lib/2023/May/beach.png", "lib/2024/snow.JPG",
                             "lib/.thumbnails/top.jpg", "elsewhere/far.png"}) {
        QFile file(root.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(root.filePath("elsewhere"), root.filePath("lib/link")));
    ASSERT_TRUE(QFile::link(root.filePath("lib"), root.filePath("lib/2024/loop")));
    const QString lib = root.filePath("lib");

    QStringList found;
    for (const FoundPicture& picture : findInputPictures({lib}, true)) {
        found << QDir(lib).relativeFilePath(picture.path) + " in [" + picture.relativeFolder +
                     "] -> " +
                     outputPathFor("out/{reldir}/{stem}.jpg", picture.path, 1, 1,
                                   picture.relativeFolder);
    }
    EXPECT_EQ(found, QStringList({"2023/May/beach.png in [2023/May] -> out/2023/May/beach.jpg",
                                  "2024/snow.JPG in [2024] -> out/2024/snow.jpg",
                                  "top.jpg in [] -> out/top.jpg"}));
    // Without the sub-folders, a folder's own pictures only; a file argument has no folder.
    ASSERT_EQ(findInputPictures({lib}, false).size(), 1u);
    const std::vector<FoundPicture> file = findInputPictures({lib + "/2024/snow.JPG"}, true);
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].relativeFolder, "");
    // An empty {reldir} takes no other "/" with it.
    EXPECT_EQ(outputPathFor("{reldir}/{stem}.png", "a.jpg", 1, 1, ""), "a.png");
    EXPECT_EQ(outputPathFor("/out//{stem}.png", "a.jpg", 1, 1, ""), "/out//a.png");
    EXPECT_EQ(outputPathFor("o/{reldir}-{stem}.png", "a.jpg", 1, 1, "x/y"), "o/x/y-a.png");
}

TEST(FolderInputs, AMissingInputIsNamedAsSuch) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("no such folder");
    try {
        findInputPictures({missing}, false);
        ADD_FAILURE() << "a missing input was taken";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), "The input \"" + missing + "\" does not exist");
    }
}

TEST(FolderRunReport, FieldsQuotedOnlyWhenTheyMustBe) {
    EXPECT_EQ(csvField("pics/a.jpg"), "pics/a.jpg");
    EXPECT_EQ(csvField("a, b.jpg"), "\"a, b.jpg\"");
    EXPECT_EQ(csvField("say \"hi\".jpg"), "\"say \"\"hi\"\".jpg\"");
    EXPECT_EQ(csvField("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(csvField(""), "");
}

TEST(FolderRunSummaryLine, SkippedAndDamagedOnlyWhenThereAreAny) {
    FolderRunSummary summary;
    summary.labelled = 3;
    summary.seconds = 1.24;
    EXPECT_EQ(summaryLine(summary), "3 labelled, 0 failed in 1.2 s");
    summary.kept = 2;
    summary.failures.push_back({"a", "b"});
    EXPECT_EQ(summaryLine(summary), "3 labelled, 2 skipped, 1 failed in 1.2 s");
    summary.damaged = 1;
    summary.kept = 0;
    EXPECT_EQ(summaryLine(summary), "3 labelled, 1 damaged, 1 failed in 1.2 s");
}
