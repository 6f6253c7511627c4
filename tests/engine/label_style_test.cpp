#include "editing/workbench.h"
#include "fixtures.h"
#include "picture/bitmap.h"
#include "title/label_style.h"
#include "title/stamp.h"
#include "title/title_font.h"

#include <QFontDatabase>
#include <QPainter>
#include <QSet>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace vellumark;
using fixtures::rgbAt;

namespace {

constexpr QRgb kGround = qRgb(40, 90, 140);

QImage flatPicture(int width, int height, QRgb colour) {
    QImage image(width, height, kBitmap24Format);
    image.fill(QColor::fromRgb(colour));
    return image;
}

StampRequest baseRequest(PixelRect shown) {
    StampRequest request;
    request.labelVisible = true;
    request.labelPosition = QPoint(20, 30);
    request.look.caption = "Harbour\r\nat Evening";
    request.look.font = defaultTitleFont();
    request.look.textColour = QColor(255, 0, 0);
    request.look.backColour = QColor(252, 205, 235);
    request.look.transparent = true;
    request.displayedRect = shown;
    return request;
}

QImage stampOnto(const QImage& picture, const StampRequest& request) {
    Workbench workbench;
    workbench.picture().assignBitmap(picture);
    const StampOutcome outcome = StampTitle(workbench, request);
    EXPECT_EQ(outcome.result, StampResult::Stamped) << outcome.message.toStdString();
    return *workbench.picture().bitmap();
}

// Where the image differs from a flat ground.
QRect inkBounds(const QImage& image, QRgb ground) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (rgbAt(image, x, y) != (ground & 0xFFFFFF)) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

QRect boundsOf(const QImage& image, QRgb colour) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (rgbAt(image, x, y) == (colour & 0xFFFFFF)) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

// How much the pixels of area differ from the ground, summed over red, green and blue: the
// amount of ink drawn there.
double inkAmount(const QImage& image, const QRect& area, QRgb ground) {
    double total = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            total += std::abs(qRed(p) - qRed(ground)) + std::abs(qGreen(p) - qGreen(ground)) +
                     std::abs(qBlue(p) - qBlue(ground));
        }
    }
    return total;
}

} // namespace

// A picture shown scaled down is stamped as the window shows it, at the picture's own
// resolution. Each row stamps a picture and the same picture enlarged by the scale and shown
// at the first one's size; the large result, brought back to the small size by area
// averaging, must match the small stamp. Pixel for pixel they cannot: glyphs are hinted and
// smoothed on each size's own pixel grid, and the font's size is rounded to whole pixels
// (13 x 2.5 = 32.5 becomes 33), so glyph edges move by up to a pixel of the small picture and
// a line's end by a few percent. So the ink's box must agree to within 2 pixels (and 3 % of
// its width at the line ends), and the amount of ink, which keeps the weight and colour of
// what was drawn, to within 12 %. Scale 1 is the same picture and must give the same bytes.
TEST(ScaledStamp, MatchesTheStampOnThePictureResizedByTheScale) {
    installFontSubstitutes();
    const QSize small(200, 100);
    const PixelRect shown{0, 0, small.width(), small.height()};
    struct Case {
        double scale;
        int decoration;
        int merge;
        bool transparent;
    };
    std::vector<Case> cases;
    for (const double scale : {1.0, 2.5, 4.0}) {
        for (const int decoration : {2, 0, 1}) {
            cases.push_back({scale, decoration, 0, true});
        }
        cases.push_back({scale, 2, 35, true});
        cases.push_back({scale, 0, 0, false});
        cases.push_back({scale, 1, 35, false});
    }
    for (const Case& c : cases) {
        const std::string what = "scale " + std::to_string(c.scale) + " decoration " +
                                 std::to_string(c.decoration) + " merge " +
                                 std::to_string(c.merge) + (c.transparent ? "" : " opaque");
        StampRequest request = baseRequest(shown);
        request.decoration = c.decoration;
        request.mergeValue = c.merge;
        request.look.transparent = c.transparent;
        const QImage smallStamp =
            stampOnto(flatPicture(small.width(), small.height(), kGround), request);
        const QSize large(qRound(small.width() * c.scale), qRound(small.height() * c.scale));
        const QImage largeStamp =
            stampOnto(flatPicture(large.width(), large.height(), kGround), request);
        ASSERT_EQ(largeStamp.size(), large) << what;
        if (c.scale == 1.0) {
            EXPECT_EQ(largeStamp, smallStamp) << what;
            continue;
        }
        const QImage back = largeStamp.convertToFormat(QImage::Format_RGB32)
                                .scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(kBitmap24Format);
        const QRect smallInk = inkBounds(smallStamp, kGround);
        const QRect largeInk = inkBounds(largeStamp, kGround);
        ASSERT_FALSE(smallInk.isEmpty()) << what;
        const QRectF largeInSmall(largeInk.left() / c.scale, largeInk.top() / c.scale,
                                  largeInk.width() / c.scale, largeInk.height() / c.scale);
        EXPECT_NEAR(largeInSmall.left(), smallInk.left(), 2.0) << what;
        EXPECT_NEAR(largeInSmall.top(), smallInk.top(), 2.0) << what;
        EXPECT_NEAR(largeInSmall.right(), smallInk.right() + 1, 2.0 + 0.03 * smallInk.width())
            << what;
        EXPECT_NEAR(largeInSmall.bottom(), smallInk.bottom() + 1, 2.0) << what;
        const QRect area = smallInk.adjusted(-3, -3, 3, 3) & back.rect();
        const double ink = inkAmount(smallStamp, area, kGround);
        EXPECT_NEAR(inkAmount(back, area, kGround), ink, 0.12 * ink) << what;
        // Nothing is drawn outside the label's place.
        const QRect outside = smallInk.adjusted(-3, -3, 3, 3);
        EXPECT_TRUE(outside.contains(largeInSmall.toAlignedRect())) << what;
    }
}

// The background's margin and corners and the decoration's offset are the window's,
// multiplied by the scale and rounded.
TEST(ScaledStamp, MarginAndDecorationOffsetGrowWithTheScale) {
    installFontSubstitutes();
    const PixelRect shown{0, 0, 200, 100};
    for (const double scale : {2.5, 4.0}) {
        const QSize large(qRound(200 * scale), qRound(100 * scale));
        StampRequest request = baseRequest(shown);
        request.look.caption = "              ";
        request.look.transparent = false;
        const StampGeometry geometry = stampGeometry(request, large);
        EXPECT_EQ(geometry.textRect.topLeft(), QPoint(qRound(20 * scale), qRound(30 * scale)));
        EXPECT_EQ(geometry.font.pixelSize(), qRound(13 * scale));
        const QImage box = stampOnto(flatPicture(large.width(), large.height(), kGround), request);
        const QRect back = boundsOf(box, qRgb(252, 205, 235));
        const int margin = qRound(2 * scale);
        EXPECT_EQ(back, geometry.textRect.adjusted(-margin, -margin, margin, margin)) << scale;
        // Rounded corners 12 pixels across at the window's size: the corner pixel and the
        // one beside it stay the ground.
        EXPECT_EQ(rgbAt(box, back.left(), back.top()), kGround & 0xFFFFFF);
        EXPECT_EQ(rgbAt(box, back.left() + 1, back.top()), kGround & 0xFFFFFF);

        request.look.caption = "HIH";
        request.look.transparent = true;
        const QImage plain =
            stampOnto(flatPicture(large.width(), large.height(), kGround), request);
        const QRect text = boundsOf(plain, qRgb(255, 0, 0));
        request.decoration = 0;
        const QImage raised =
            stampOnto(flatPicture(large.width(), large.height(), kGround), request);
        const int offset = qRound(1 * scale);
        EXPECT_EQ(boundsOf(raised, kDecorationDark).bottomRight(),
                  text.bottomRight() + QPoint(offset, offset))
            << scale;
        EXPECT_EQ(boundsOf(raised, kDecorationLight).topLeft(),
                  text.topLeft() - QPoint(offset, offset))
            << scale;
    }
}

// With the size relative to the picture, the window's own text size says nothing of the
// picture's: a text exactly as wide as the picture passes, one pixel more does not, whatever
// the scale it is shown at.
TEST(ScaledStamp, TextTooLargeIsJudgedInThePicturesPixels) {
    installFontSubstitutes();
    QFont font = defaultTitleFont();
    font.setPixelSize(30);                  // 10 % of 300
    const QString caption = "WWWWWWWWWWWW"; // wider than 300, so the height is the shorter side
    const int width = measureCaption(caption, font).width();
    for (const int pictureWidth : {width, width - 1}) {
        StampRequest request = baseRequest(PixelRect{0, 0, pictureWidth / 3, 100});
        request.look.caption = caption;
        request.look.style.sizePercent = 10;
        request.labelPosition = QPoint(0, 0);
        Workbench workbench;
        workbench.picture().assignBitmap(flatPicture(pictureWidth, 300, kGround));
        const StampOutcome outcome = StampTitle(workbench, request);
        if (pictureWidth == width) {
            EXPECT_EQ(outcome.result, StampResult::Stamped);
        } else {
            EXPECT_EQ(outcome.result, StampResult::Refused);
            EXPECT_EQ(outcome.message, "Text too large for image");
        }
    }
}

TEST(RelativeSize, FontIsThePercentOfTheShorterSideOnEverySize) {
    installFontSubstitutes();
    struct Case {
        QSize picture;
        double percent;
        int pixels;
    };
    const Case cases[] = {
        {{400, 300}, 4, 12},     {{1200, 900}, 4, 36}, {{300, 800}, 4, 12},
        {{1000, 1000}, 2.5, 25}, {{50, 50}, 1, 4}, // never below 4 pixels
    };
    for (const Case& c : cases) {
        StampRequest request = baseRequest(PixelRect{0, 0, c.picture.width(), c.picture.height()});
        request.look.style.sizePercent = c.percent;
        request.look.caption = "HIH";
        request.labelPosition = QPoint(2, 2);
        const StampGeometry geometry = stampGeometry(request, c.picture);
        EXPECT_EQ(geometry.font.pixelSize(), c.pixels) << c.picture.width();
        // The same, shown at a third of the size: the picture's own size decides.
        request.displayedRect = PixelRect{0, 0, c.picture.width() / 3, c.picture.height() / 3};
        EXPECT_EQ(stampGeometry(request, c.picture).font.pixelSize(), c.pixels);
    }
    // The capitals' height in the stamped picture keeps its share of the shorter side.
    std::vector<double> shares;
    for (const QSize size : {QSize(400, 300), QSize(1200, 900), QSize(600, 1600)}) {
        StampRequest request = baseRequest(PixelRect{0, 0, size.width(), size.height()});
        request.look.style.sizePercent = 5;
        request.look.caption = "HIH";
        request.labelPosition = QPoint(4, 4);
        const QImage out = stampOnto(flatPicture(size.width(), size.height(), kGround), request);
        const QRect ink = inkBounds(out, kGround);
        shares.push_back(double(ink.height()) / std::min(size.width(), size.height()));
    }
    EXPECT_NEAR(shares[1], shares[0], 0.004);
    EXPECT_NEAR(shares[2], shares[0], 0.004);
}

TEST(LabelStyleOff, EveryOptionAtZeroGivesTheFirstProgramsBytes) {
    installFontSubstitutes();
    const QImage ground = fixtures::patternImage(200, 100, kBitmap24Format);
    StampRequest request = baseRequest(PixelRect{0, 0, 200, 100});
    request.decoration = 0;
    request.look.transparent = false;
    const QImage plain = stampOnto(ground, request);
    // What the label shows on screen over the same picture: the first program's stamp.
    QImage screen = ground.convertToFormat(kBitmap32Format);
    {
        QPainter painter(&screen);
        StampRequest flat = request;
        flat.decoration = 2;
        flat.look.transparent = true;
        paintTitleLabel(painter, flat.labelPosition, flat.look);
    }
    StampRequest transparentPlain = request;
    transparentPlain.decoration = 2;
    transparentPlain.look.transparent = true;
    EXPECT_EQ(stampOnto(ground, transparentPlain), screen.convertToFormat(kBitmap24Format));

    // Colours set while their option is off change nothing; each option on does.
    StampRequest offColours = request;
    offColours.look.style.outlineColour = QColor(0, 255, 0);
    offColours.look.style.shadowColour = QColor(0, 0, 255);
    EXPECT_EQ(stampOnto(ground, offColours), plain);
    const std::function<void(LabelStyle&)> each[] = {
        [](LabelStyle& s) { s.sizePercent = 20; },
        [](LabelStyle& s) { s.outline = 10; },
        [](LabelStyle& s) { s.shadow = 10; },
        [](LabelStyle& s) { s.autoColour = true; },
    };
    for (const auto& turnOn : each) {
        StampRequest on = request;
        turnOn(on.look.style);
        EXPECT_NE(stampOnto(ground, on), plain);
    }
}

namespace {

// Counts pixels of exactly colour.
int countOf(const QImage& image, QRgb colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += rgbAt(image, x, y) == (colour & 0xFFFFFF);
        }
    }
    return count;
}

QImage halvesPicture(int width, int height, QRgb left, QRgb right) {
    QImage image = flatPicture(width, height, left);
    QPainter painter(&image);
    painter.fillRect(width / 2, 0, width - width / 2, height, QColor::fromRgb(right));
    return image;
}

} // namespace

TEST(AutoColour, BlackOrWhiteByWhatLiesBeneath) {
    installFontSubstitutes();
    const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
    struct Case {
        const char* what;
        QImage picture;
        QPoint at;
        bool transparent;
        QColor back;
        QRgb text;
    };
    const Case cases[] = {
        {"light picture", flatPicture(300, 120, qRgb(235, 230, 220)), {20, 40}, true, {}, black},
        {"dark picture", flatPicture(300, 120, qRgb(20, 25, 40)), {20, 40}, true, {}, white},
        {"mid grey reads better in black",
         flatPicture(300, 120, qRgb(128, 128, 128)),
         {20, 40},
         true,
         {},
         black},
        // Mixed: the label's box over the light half, then over the dark half.
        {"mixed, over light",
         halvesPicture(600, 120, qRgb(250, 250, 250), qRgb(10, 10, 10)),
         {10, 40},
         true,
         {},
         black},
        {"mixed, over dark",
         halvesPicture(600, 120, qRgb(250, 250, 250), qRgb(10, 10, 10)),
         {400, 40},
         true,
         {},
         white},
        // A background box decides, whatever the picture.
        {"dark box on a light picture",
         flatPicture(300, 120, qRgb(250, 250, 250)),
         {20, 40},
         false,
         QColor(0, 0, 90),
         white},
    };
    for (const Case& c : cases) {
        StampRequest request = baseRequest(PixelRect{0, 0, c.picture.width(), c.picture.height()});
        request.labelPosition = c.at;
        request.look.caption = "HIH HIH";
        request.look.transparent = c.transparent;
        if (c.back.isValid()) {
            request.look.backColour = c.back;
        }
        request.look.style.autoColour = true;
        request.look.style.outline = 15;
        const QImage out = stampOnto(c.picture, request);
        const QRgb other = c.text == black ? white : black;
        EXPECT_GT(countOf(out, c.text), 20) << c.what;
        EXPECT_EQ(countOf(out, qRgb(255, 0, 0)), 0) << c.what;
        // The outline takes the other colour: solid pixels of it beside the glyphs.
        const QRect text = boundsOf(out, c.text);
        const QRect outline = boundsOf(out, other) & text.adjusted(-4, -4, 4, 4);
        EXPECT_FALSE(outline.isEmpty()) << c.what;
    }
}

TEST(Outline, SurroundsTheGlyphsByItsWidth) {
    installFontSubstitutes();
    for (const QRgb ground : {qRgb(250, 250, 250), qRgb(10, 10, 10), qRgb(120, 60, 200)}) {
        StampRequest request = baseRequest(PixelRect{0, 0, 400, 200});
        request.look.caption = "HIH";
        request.look.style.sizePercent = 20; // 40 pixels
        request.look.style.outline = 10;     // 4 pixels
        request.look.style.outlineColour = QColor(0, 200, 0);
        request.labelPosition = QPoint(30, 30);
        const QImage out = stampOnto(flatPicture(400, 200, ground), request);
        const QRect text = boundsOf(out, qRgb(255, 0, 0));
        const QRect outline = boundsOf(out, qRgb(0, 200, 0));
        ASSERT_FALSE(text.isEmpty());
        // Solid outline reaches the width out from the solid text, give or take the pixel
        // the edges' smoothing takes.
        EXPECT_NEAR(text.left() - outline.left(), 4, 1);
        EXPECT_NEAR(outline.right() - text.right(), 4, 1);
        EXPECT_NEAR(text.top() - outline.top(), 4, 1);
        EXPECT_NEAR(outline.bottom() - text.bottom(), 4, 1);
        // Between the strokes of H and I the ground shows: the outline does not fill the
        // label's box.
        EXPECT_GT(countOf(out, ground), 0);
    }
}

TEST(Shadow, FallsDownAndRightSoftAtSixtyPercent) {
    installFontSubstitutes();
    for (const QRgb ground : {qRgb(250, 250, 250), qRgb(128, 128, 128)}) {
        StampRequest request = baseRequest(PixelRect{0, 0, 400, 200});
        // Blocks wide enough for the blur to reach the full shadow inside them.
        request.look.caption = QString::fromUtf8("\xE2\x96\x88\xE2\x96\x88");
        request.look.font = QFont(QStringLiteral("DejaVu Sans"));
        request.look.style.sizePercent = 25; // 50 pixels
        request.look.style.shadow = 10;      // 5 pixels down and right, 5 pixels soft
        request.look.style.shadowColour = QColor(0, 0, 0);
        request.labelPosition = QPoint(30, 30);
        const QImage picture = flatPicture(400, 200, ground);
        const QImage out = stampOnto(picture, request);
        const QRect text = boundsOf(out, qRgb(255, 0, 0));
        const QRect all = inkBounds(out, ground);
        ASSERT_FALSE(text.isEmpty());
        // The shadow reaches further down and right than left and up.
        EXPECT_GE(all.right() - text.right(), 5 + 1);
        EXPECT_GE(all.bottom() - text.bottom(), 5 + 1);
        EXPECT_LE(text.left() - all.left(), 5);
        // Never darker than 60 % shadow over the ground, and plainly there: the part beyond
        // the text is its soft edge, so somewhat lighter.
        int darkest = 255;
        for (int y = all.top(); y <= all.bottom(); ++y) {
            for (int x = text.right() + 2; x <= all.right(); ++x) {
                darkest = std::min(darkest, qGreen(out.pixel(x, y)));
            }
        }
        EXPECT_GE(darkest, qRound(qGreen(ground) * 0.4) - 2);
        EXPECT_LE(darkest, qRound(qGreen(ground) * 0.7));
        // Soft: a run of grey levels, not one step.
        QSet<int> levels;
        for (int x = text.right() + 1; x <= all.right(); ++x) {
            levels.insert(qGreen(out.pixel(x, (text.top() + text.bottom()) / 2 + 5)));
        }
        EXPECT_GE(levels.size(), 4);
    }
}

TEST(Contrast, FollowsTheWcagFormula) {
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(119, 119, 119), Qt::white), 4.48, 0.01);
    EXPECT_EQ(readableTextColour(QColor(119, 119, 119)), QColor(0, 0, 0));
    EXPECT_EQ(readableTextColour(QColor(0, 0, 255)), QColor(255, 255, 255));
    EXPECT_EQ(readableTextColour(QColor(255, 255, 0)), QColor(0, 0, 0));
}

// An outline follows every glyph as the text itself draws it: colour emoji keep their
// colours and their place, and the letters after them stay where they were.
TEST(Outline, KeepsColourEmojiAndTheLettersAfterThem) {
    installFontSubstitutes();
    if (!QFontDatabase::hasFamily(QStringLiteral("Noto Color Emoji"))) {
        GTEST_SKIP() << "no colour emoji font (fonts-noto-color-emoji)";
    }
    const QRgb grey = qRgb(128, 128, 128);
    auto stamp = [&](int outline) {
        StampRequest request = baseRequest(PixelRect{0, 0, 400, 150});
        request.look.caption = QString::fromUtf8("A\xF0\x9F\x8E\x89"
                                                 "B"); // A, party popper, B
        request.look.font.setPixelSize(60);
        request.look.style.outline = outline;
        request.look.style.outlineColour = QColor(0, 0, 255);
        request.labelPosition = QPoint(20, 20);
        return stampOnto(flatPicture(400, 150, grey), request);
    };
    // Colours neither the text's, the outline's nor the ground's: the emoji's own.
    auto emojiColours = [&](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = QColor::fromRgb(image.pixel(x, y));
                count += c.hsvSaturation() > 100 && c.value() > 100 &&
                         std::abs(c.hsvHue() - 0) > 20 && std::abs(c.hsvHue() - 240) > 20 &&
                         std::abs(c.hsvHue() - 360) > 20;
            }
        }
        return count;
    };
    const QImage plain = stamp(0);
    const QImage outlined = stamp(10);
    const int colours = emojiColours(plain);
    ASSERT_GT(colours, 200);
    EXPECT_GT(emojiColours(outlined), colours * 8 / 10);
    const QRect red = boundsOf(plain, qRgb(255, 0, 0));
    EXPECT_EQ(boundsOf(outlined, qRgb(255, 0, 0)), red);
    // The outline surrounds the emoji too: blue beside its middle, left of the B.
    const QRect blue = boundsOf(outlined, qRgb(0, 0, 255));
    EXPECT_LT(blue.left(), red.left());
    EXPECT_GT(blue.right(), red.right());
}
