#include "fixtures.h"
#include "title/caption.h"
#include "title/title_font.h"
#include "title/title_look.h"

#include <QFontMetrics>
#include <gtest/gtest.h>

using namespace vellumark;

TEST(TitleCaption, BuiltFromTheDisplayedLines) {
    struct Case {
        QStringList lines;
        QString caption;
    };
    const Case cases[] = {
        // Blanks and an empty last line around the words go; the words stay whole.
        {{"  Summer evening  ", ""}, "Summer evening"},
        // A blank middle line stays.
        {{"Harbour", "", "Evening"}, "Harbour\r\n\r\nEvening"},
        {{"a", "   ", "b"}, "a\r\n   \r\nb"},
        // Spaces ending an inner line stay, where the memo wrapped after them.
        {{"Lake at ", "dawn"}, "Lake at \r\ndawn"},
        // Tabs and leading empty lines are trimmed like spaces.
        {{"", "", "\tTitle\t", ""}, "Title"},
        {{}, ""},
        {{""}, ""},
        {{"", ""}, ""},
        {{"   "}, ""},
        // Only one empty last line is left out; the rest is trimmed anyway.
        {{"x", "", ""}, "x"},
        // Characters above the space are kept, however odd.
        {{"\x7F"
          "x"},
         "\x7F"
         "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildCaption(c.lines), c.caption) << c.lines.join('|').toStdString();
    }
}

TEST(TitleCaption, LinesEndOnlyAtCrLf) {
    EXPECT_EQ(captionLines("one\r\ntwo"), QStringList({"one", "two"}));
    EXPECT_EQ(captionLines("one\ntwo\rthree"), QStringList({"one\ntwo\rthree"}));
    EXPECT_EQ(captionLines(""), QStringList({""}));
    EXPECT_EQ(captionLines("a\r\n\r\nb"), QStringList({"a", "", "b"}));
}

TEST(TitleCaption, MemoParagraphsBreakAtEveryLineEnd) {
    EXPECT_EQ(memoParagraphs("a\r\nb\rc\nd"), QStringList({"a", "b", "c", "d"}));
    EXPECT_EQ(memoParagraphs(""), QStringList({""}));
    EXPECT_EQ(memoParagraphs("x\r\n"), QStringList({"x", ""}));
    EXPECT_EQ(memoParagraphs("\n\r\n"), QStringList({"", "", ""}));
    EXPECT_EQ(memoParagraphs("\r\r"), QStringList({"", "", ""}));
}

TEST(TitleCaption, WrappingFollowsTheMemoWidth) {
    installFontSubstitutes();
    const QFont font = defaultTitleFont();
    const QFontMetrics metrics(font);
    const QString paragraph = "Evening light over the old harbour wall";
    const int fullWidth = metrics.horizontalAdvance(paragraph);

    // Wide enough: one line, unchanged.
    EXPECT_EQ(wrapMemoLines({paragraph}, font, fullWidth + 20), QStringList({paragraph}));

    // Narrower: several lines that together give back the paragraph, each broken after a
    // space and each fitting the width once the trailing space is left out.
    for (const int width : {fullWidth / 2, fullWidth / 3, 80}) {
        const QStringList lines = wrapMemoLines({paragraph}, font, width);
        ASSERT_GT(lines.size(), 1) << width;
        EXPECT_EQ(lines.join(QString()), paragraph) << width;
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].endsWith(' ')) << lines[i].toStdString();
            EXPECT_LE(metrics.horizontalAdvance(lines[i].trimmed()), width)
                << lines[i].toStdString();
        }
    }

    // A word longer than the line is broken inside the word.
    const QStringList broken = wrapMemoLines({"Supercalifragilistic"}, font, 40);
    ASSERT_GT(broken.size(), 1);
    EXPECT_EQ(broken.join(QString()), "Supercalifragilistic");

    // Each paragraph starts a line; an empty paragraph is an empty line.
    EXPECT_EQ(wrapMemoLines({"Harbour", "", "Evening"}, font, 300),
              QStringList({"Harbour", "", "Evening"}));
}

TEST(TitleCaption, CaptionFromAWrappedMemo) {
    installFontSubstitutes();
    const QFont font = defaultTitleFont();
    const QString text = "Evening light over the old harbour wall\r\n";
    const int fullWidth = QFontMetrics(font).horizontalAdvance("Evening light over the old");
    const QString narrow = BuildCaption(wrapMemoLines(memoParagraphs(text), font, fullWidth));
    EXPECT_EQ(narrow, "Evening light over the old \r\nharbour wall");
    const QString wide = BuildCaption(wrapMemoLines(memoParagraphs(text), font, 1000));
    EXPECT_EQ(wide, "Evening light over the old harbour wall");
}

TEST(TitleCaption, FileNamePart) {
    const std::pair<QString, QString> cases[] = {
        {"D:\\photos\\harbour.jpg", "harbour.jpg"},
        {"/home/ann/photos/harbour.jpg", "harbour.jpg"},
        {"C:picture.bmp", "picture.bmp"},
        {"Clipboard File", "Clipboard File"},
        {"", ""},
        {"D:\\photos\\", ""},
        {"archive.tar.gz", "archive.tar.gz"},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(fileNamePart(path), name) << path.toStdString();
    }
}

TEST(TitleCaption, MeasuredAsWidestLineByLineCount) {
    installFontSubstitutes();
    const QFont font = defaultTitleFont();
    const QFontMetrics metrics(titleDrawingFont(font));
    const QSize two = measureCaption("Harbour\r\nat Evening", font);
    EXPECT_EQ(two.width(), metrics.horizontalAdvance("at Evening"));
    EXPECT_EQ(two.height(), 2 * metrics.height());
    const QSize three = measureCaption("Harbour\r\n\r\nEvening", font);
    EXPECT_EQ(three.height(), 3 * metrics.height());
    // "&" is an ordinary character.
    EXPECT_EQ(measureCaption("A&B", font).width(), metrics.horizontalAdvance("A&B"));
    EXPECT_EQ(measureCaption("", font), QSize(0, metrics.height()));
}

TEST(TitleFont, PointsAndPixelsAt96PerInch) {
    QFont pixels;
    pixels.setPixelSize(13);
    EXPECT_EQ(fontPointSize(pixels), 10);
    pixels.setPixelSize(133);
    EXPECT_EQ(fontPointSize(pixels), 100);
    QFont points;
    points.setPointSize(10);
    EXPECT_EQ(fontPointSize(points), 10);
    EXPECT_EQ(titleDrawingFont(points).pixelSize(), 13);
    points.setPointSize(100);
    EXPECT_EQ(titleDrawingFont(points).pixelSize(), 133);
    EXPECT_EQ(defaultTitleFont().pixelSize(), 13);
    EXPECT_TRUE(defaultTitleFont().bold());
}
