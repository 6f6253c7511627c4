/*
 * Checks the titles the batch tool draws, by comparing the pixels it saves with pictures painted
 * in the test process or made by a different list of steps. A title needs its steps in order: text
 * and settings, then a label step that places and shows it, then stamp, which draws it into the
 * picture and hides the label. The pictures start as one flat ground colour, so a pixel that
 * differs was drawn by the tool. The remaining tests check the messages for refused stamps,
 * settings and placeholders, and that a refused run saves no picture.
 */
#include "batch_support.h"
#include "fixtures.h"
#include "picture/bitmap.h"
#include "title/caption.h"
#include "title/stamp.h"
#include "title/title_font.h"
#include "title/title_look.h"

#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using fixtures::rgbAt;
using namespace vellumark;

namespace {

// Its red is only 30, far from the title's default red, so pure red in a result comes from the
// text. The mixing sum for Water below also starts from these three values.
constexpr QRgb kGround = qRgb(30, 110, 60);

class BatchTitle : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Needed in this process too, because tests here paint and measure titles themselves and
        // compare the results with the tool's.
        installFontSubstitutes();
        // Small enough to be shown at full size in the starting client area, which stamp requires;
        // the 20 x 10 picture below is too small to hold the text.
        QImage flat(300, 200, QImage::Format_RGB32);
        flat.fill(kGround);
        ASSERT_TRUE(flat.save(dir.filePath("flat.bmp")));
        QImage tiny(20, 10, QImage::Format_RGB32);
        tiny.fill(kGround);
        ASSERT_TRUE(tiny.save(dir.filePath("tiny.bmp")));
    }

    // Stamps after the given steps and returns the saved picture.
    QImage stamped(const QStringList& steps) {
        QStringList arguments = {"load", "flat.bmp"};
        arguments << steps << "stamp"
                  << "save"
                  << "out.bmp";
        const ProgramRun run = runBatch(arguments, dir.path());
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        // Comparing two QImage objects takes the format into account, so both sides are brought to
        // RGB32. The pixels are in memory by now, so the next call may overwrite out.bmp.
        return QImage(dir.filePath("out.bmp")).convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir dir;
};

// Looks for an exact match, so a pixel where text and ground are blended at an edge does not
// count.
bool hasColour(const QImage& image, QRgb colour) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (rgbAt(image, x, y) == (colour & 0xFFFFFF)) {
                return true;
            }
        }
    }
    return false;
}

// Returns the smallest rectangle around the pixels that differ from the ground. Uniting with a
// null QRect gives the other rectangle, so the first hit starts the area, and a picture without
// changes gives an empty one.
QRect changedArea(const QImage& image) {
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (rgbAt(image, x, y) != (kGround & 0xFFFFFF)) {
                area |= QRect(x, y, 1, 1);
            }
        }
    }
    return area;
}

} // namespace

TEST_F(BatchTitle, RefusalsPrintTheProgramsMessage) {
    struct Case {
        QStringList steps;
        QString err;
    };
    // The "full size" rows show the label first, so that the missing label is not what stops them.
    // One runs on the start picture, 422 x 270 in a 420 x 268 area; the other makes the area 299
    // wide for a picture of 300, one pixel too few.
    const Case cases[] = {
        {{"load", "flat.bmp", "stamp"}, "Title Label must be showing!\n"},
        {{"load", "flat.bmp", "label", "0", "0", "hide-label", "stamp"},
         "Title Label must be showing!\n"},
        {{"label", "0", "0", "stamp"}, "Image is not showing full size\n"},
        {{"load", "flat.bmp", "client", "299", "200", "label", "0", "0", "stamp"},
         "Image is not showing full size\n"},
        {{"load", "tiny.bmp", "label", "0", "0", "stamp"}, "Text too large for image\n"},
        // The label is hidden by a stamp.
        {{"load", "flat.bmp", "label", "0", "0", "stamp", "stamp"},
         "Title Label must be showing!\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runBatch(c.steps, dir.path());
        EXPECT_EQ(run.status, 1) << c.steps.join(' ').toStdString();
        EXPECT_EQ(run.err, c.err) << c.steps.join(' ').toStdString();
    }
}

TEST_F(BatchTitle, StampLandsAtTheLabelPositionInTheTitleFont) {
    // The tool receives a backslash and an n, and turns them into the line break that the expected
    // text spells as "\r\n".
    const QImage out = stamped({"text", "Harbour\\nat Evening", "label", "37", "51"});
    QImage expected(300, 200, QImage::Format_RGB32);
    expected.fill(kGround);
    QPainter painter(&expected);
    TitleLook look{"Harbour\r\nat Evening", defaultTitleFont(), QColor(255, 0, 0),
                   QColor(244, 244, 244), true};
    paintTitleLabel(painter, QPoint(37, 51), look);
    painter.end();
    EXPECT_EQ(out, expected);
    // Shows that a title was really drawn; the comparison alone would also pass if neither side
    // painted anything.
    EXPECT_TRUE(hasColour(out, qRgb(255, 0, 0)));
}

TEST_F(BatchTitle, EmptyTextStampsTheDefaultCaption) {
    const QImage defaultCaption = stamped({"label", "10", "10"});
    // Text of blanks alone counts as empty.
    const QImage emptied = stamped({"text", "  ", "label", "10", "10"});
    EXPECT_EQ(defaultCaption, emptied);
    EXPECT_GT(changedArea(defaultCaption).width(), 40);
}

TEST_F(BatchTitle, LongTextWrapsAtTheMemoWidth) {
    const QString words = "Evening light over the old harbour wall and the boats lying still";
    ASSERT_GT(QFontMetrics(titleDrawingFont(defaultTitleFont())).horizontalAdvance(words),
              kTextBoxMemoTextWidth);
    QImage wide(700, 200, QImage::Format_RGB32);
    wide.fill(kGround);
    ASSERT_TRUE(wide.save(dir.filePath("wide.bmp")));
    // The picture is wider than the starting client area, so client must enlarge that first or the
    // stamp would be refused.
    const ProgramRun run = runBatch({"load", "wide.bmp", "client", "700", "200", "text", words,
                                     "label", "0", "0", "stamp", "save", "out.bmp"},
                                    dir.path());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QRect area = changedArea(QImage(dir.filePath("out.bmp")));
    const int lineHeight = QFontMetrics(titleDrawingFont(defaultTitleFont())).height();
    EXPECT_LE(area.right(), kTextBoxMemoTextWidth);
    // The label is at 0, 0, so the lowest changed row measures the text height: more than one line
    // and less than two full ones means the text broke exactly once.
    EXPECT_GT(area.bottom(), lineHeight);
    EXPECT_LT(area.bottom(), 2 * lineHeight);
}

TEST_F(BatchTitle, TitleOptionsBySettingsKey) {
    const QStringList at = {"text", "HIH", "label", "40", "40"};
    const QImage plain = stamped(at);
    const QRect text = changedArea(plain);

    // Water: merged three tenths, so no pure red remains.
    const QImage merged = stamped(QStringList{"set", "Water=35"} + at);
    EXPECT_FALSE(hasColour(merged, qRgb(255, 0, 0)));
    // 35 counts as three tenths of text over seven of ground: red (7 * 30 + 3 * 255) / 10 = 97,
    // green 7 * 110 / 10 = 77, blue 7 * 60 / 10 = 42.
    EXPECT_TRUE(hasColour(merged, qRgb((7 * 30 + 3 * 255) / 10, 77, 42)));

    // Color, in the settings encoding: blue is the third byte.
    const QImage blue = stamped(QStringList{"set", "Color=$FF0000"} + at);
    EXPECT_TRUE(hasColour(blue, qRgb(0, 0, 255)));
    EXPECT_FALSE(hasColour(blue, qRgb(255, 0, 0)));

    // Decor: raised draws dark grey below right; 7 is "None".
    const QImage raised = stamped(QStringList{"set", "Decor=0"} + at);
    EXPECT_TRUE(hasColour(raised, kDecorationDark));
    // The raised edges add one pixel on each of the four sides.
    EXPECT_EQ(changedArea(raised), text.adjusted(-1, -1, 1, 1));
    EXPECT_EQ(stamped(QStringList{"set", "decor=7"} + at), plain);

    // Transparent and BackColor: a rounded background two pixels beyond the text.
    const QImage backed =
        stamped(QStringList{"set", "Transparent=0", "set", "BackColor=16776960"} + at);
    const QRect label(QPoint(40, 40), measureCaption("HIH", defaultTitleFont()));
    EXPECT_EQ(changedArea(backed), label.adjusted(-2, -2, 2, 2));
    // 16776960 is 0xFFFF00 with blue in the high byte, so the background is 0x00FFFF as RGB. The
    // sample is taken halfway down the left edge because the corners are rounded off.
    EXPECT_EQ(rgbAt(backed, label.left() - 2, label.center().y()), 0x00FFFFu);
    // The later of two settings for one key wins.
    EXPECT_EQ(stamped(QStringList{"set", "Transparent=0", "set", "Transparent=1"} + at), plain);

    // Size in points and Style bits: 40-point regular text is larger than 10-point bold.
    const QImage large = stamped(QStringList{"set", "Size=40", "set", "Style=0"} + at);
    EXPECT_GT(changedArea(large).height(), 2 * text.height());
    EXPECT_NE(stamped(QStringList{"set", "Style=0"} + at), plain);
    EXPECT_NE(stamped(QStringList{"set", "Name=DejaVu Serif"} + at), plain);
    EXPECT_EQ(stamped(QStringList{"set", "CharSet=204"} + at), plain);
}

TEST_F(BatchTitle, BadSettingsAreErrors) {
    struct Case {
        QString setting;
        QString err;
    };
    // Size=0 ends the run, unlike Water or Decor, whose out-of-range numbers are pulled in and
    // used. The trailing info step prints nothing, so the run stopped at the setting.
    const Case cases[] = {
        // The error box's full stop follows letters and digits, not quotes.
        {"Water=abc", "Water must be a number, not \"abc\"\n"},
        {"Style=", "Style must be a number, not \"\"\n"},
        {"Size=0", "Size must be at least 1 point, not 0.\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runBatch({"set", c.setting, "info"}, dir.path());
        EXPECT_EQ(run.status, 1) << c.setting.toStdString();
        EXPECT_EQ(run.err, c.err) << c.setting.toStdString();
        EXPECT_EQ(run.out, "") << c.setting.toStdString();
    }
}

TEST_F(BatchTitle, CopyWindowShowsTheVisibleTitleLabel) {
    // fit makes the window as large as the picture, so a copy of the window has no background
    // around it and can be compared directly with a stamped picture.
    const QStringList title = {"fit", "text", "Harbour\\nat Evening", "label", "30", "40"};
    auto picture = [&](const QStringList& steps) {
        QStringList arguments = {"load", "flat.bmp"};
        arguments << title << steps << "save"
                  << "out.bmp";
        const ProgramRun run = runBatch(arguments, dir.path());
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        return QImage(dir.filePath("out.bmp")).convertToFormat(QImage::Format_RGB32);
    };
    // A transparent label shows exactly what stamping it would draw.
    const QImage copied = picture({"copy-window"});
    EXPECT_EQ(copied, picture({"stamp"}));
    EXPECT_TRUE(hasColour(copied, qRgb(255, 0, 0)));

    // A hidden one is not in the copy.
    EXPECT_TRUE(changedArea(picture({"hide-label", "copy-window"})).isEmpty());

    // An opaque one shows its plain rectangle, neither grown nor rounded.
    const QImage opaque = picture({"set", "Transparent=0", "set", "BackColor=255", "copy-window"});
    const QRect label(QPoint(30, 40), measureCaption("Harbour\r\nat Evening", defaultTitleFont()));
    EXPECT_EQ(changedArea(opaque), label);
    // 255 is red in the settings encoding. Two opposite corners carry the colour, which a rounded
    // background would leave as ground.
    EXPECT_EQ(rgbAt(opaque, label.left(), label.top()), 0xFF0000u);
    EXPECT_EQ(rgbAt(opaque, label.right(), label.bottom()), 0xFF0000u);
}

TEST_F(BatchTitle, SettingsFileGivesTheTitleFontTextAndOptions) {
    QFile settings(dir.filePath("vellumark.ini"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // No text step is run here, so the caption comes from the Text entry, where "HIH," gives
    // "HIH". Colours are decimal: 16711680 is 0xFF0000, blue, and 65280 is 0x00FF00, green.
    settings.write("[45]\r\nName=DejaVu Serif\r\nSize=20\r\nStyle=0\r\nColor=16711680\r\n"
                   "Text=HIH,\r\nDecor=0\r\nTransparent=0\r\nBackColor=65280\r\nWater=95\r\n");
    settings.close();
    QStringList arguments = {"--settings", "vellumark.ini", "load", "flat.bmp", "label", "40",
                             "40",         "stamp",         "save", "out.bmp"};
    const ProgramRun run = runBatch(arguments, dir.path());
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    const QImage fromFile = QImage(dir.filePath("out.bmp")).convertToFormat(QImage::Format_RGB32);
    // The same title set step by step; Water 95 is read as the field's 90.
    const QImage bySteps = stamped({"set",   "Name=DejaVu Serif",
                                    "set",   "Size=20",
                                    "set",   "Style=0",
                                    "set",   "Color=16711680",
                                    "text",  "HIH",
                                    "set",   "Decor=0",
                                    "set",   "Transparent=0",
                                    "set",   "BackColor=65280",
                                    "set",   "Water=90",
                                    "label", "40",
                                    "40"});
    EXPECT_EQ(fromFile, bySteps);
    // Guards against both pictures being equal merely because the options had no effect.
    EXPECT_NE(bySteps, stamped({"text", "HIH", "label", "40", "40"}));
}

TEST_F(BatchTitle, PlaceholdersFilledFromTheWorkingPicture) {
    QImage ground(300, 200, QImage::Format_RGB32);
    ground.fill(kGround);
    ASSERT_TRUE(ground.save(dir.filePath("camera.jpg"), "JPEG", 95));
    ASSERT_EQ(
        runProgram("exiftool",
                   {"-q", "-overwrite_original", "-Make=Canon", "-Model=Canon EOS R5",
                    "-XMP-dc:Title=Harbour", "-DateTimeOriginal=2021:07:04 13:45:09", "camera.jpg"},
                   dir.path())
            .status,
        0);
    const auto stampedAs = [&](const QString& text, const char* out) {
        // The text comes before the picture: it is filled when stamped, from that picture.
        const ProgramRun run =
            runBatch({"text", text, "load", "camera.jpg", "label", "8", "8", "stamp", "save", out},
                     dir.path());
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        return QImage(dir.filePath(out));
    };
    // Checks four rules in one caption: a make that the model already contains is not printed
    // twice, a date takes its own format, the title comes from the XMP data, and text after the
    // bar is used when the picture has no such value.
    const QImage filled =
        stampedAs("{camera}, {date:d MMMM yyyy}\\n{title} {lens|no lens}", "filled.png");
    const QImage typed = stampedAs("Canon EOS R5, 4 July 2021\\nHarbour no lens", "typed.png");
    // Two null images compare as equal, so an output that cannot be read must be caught first.
    ASSERT_FALSE(filled.isNull());
    EXPECT_EQ(filled, typed);
    EXPECT_NE(filled, QImage(dir.filePath("camera.jpg")).convertToFormat(filled.format()));
}

TEST_F(BatchTitle, AnUnknownPlaceholderIsRefusedBeforeAnythingIsStamped) {
    struct Case {
        QStringList steps;
        const char* named;
    };
    // The second row is refused although its placeholder has a fallback after the bar: the
    // fallback covers a missing value, not an unknown name.
    const Case cases[] = {
        {{"load", "flat.bmp", "text", "{dtae}", "label", "0", "0", "stamp", "save", "out.png"},
         "{dtae}"},
        {{"text", "Taken {date} by {artsit|me}", "load", "flat.bmp", "label", "0", "0", "stamp",
          "save", "out.png"},
         "{artsit|me}"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = runBatch(c.steps, dir.path());
        EXPECT_EQ(run.status, 1) << c.steps.join(' ').toStdString();
        EXPECT_EQ(run.err.count("Unknown placeholder"), 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.named))) << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(dir.filePath("out.png")));
    }
    // A settings file's text has not been through the text step: the stamp refuses it.
    QFile settings(dir.filePath("typo.ini"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[45]\nText={camra}\n");
    settings.close();
    const ProgramRun run = runBatch({"--settings", "typo.ini", "load", "flat.bmp", "label", "0",
                                     "0", "stamp", "save", "out.png"},
                                    dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.contains("Unknown placeholder \"{camra}\"")) << run.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("out.png")));
}
