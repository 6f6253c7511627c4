#include "editing/workbench.h"
#include "fixtures.h"
#include "picture/bitmap.h"
#include "title/stamp.h"
#include "title/title_font.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace vellumark;
using fixtures::rgbAt;

namespace {

QImage flatPicture(int width, int height, QRgb colour) {
    QImage image(width, height, kBitmap24Format);
    image.fill(QColor::fromRgb(colour));
    return image;
}

class TitleStamp : public ::testing::Test {
public:
    void SetUp() override {
        installFontSubstitutes();
        workbench.picture().assignBitmap(flatPicture(200, 100, qRgb(40, 90, 140)));
        request.labelVisible = true;
        request.labelPosition = QPoint(20, 30);
        request.look.caption = "Harbour\r\nat Evening";
        request.look.font = defaultTitleFont();
        request.look.textColour = QColor(255, 0, 0);
        request.look.backColour = QColor(252, 205, 235);
        request.look.transparent = true;
        request.displayedRect = PixelRect{0, 0, 200, 100};
    }

    const QImage& picture() { return *workbench.picture().bitmap(); }

    // The label as it shows on screen over the picture, as a 24-bit image.
    QImage labelOver(const QImage& background) {
        QImage screen = background.convertToFormat(kBitmap32Format);
        QPainter painter(&screen);
        paintTitleLabel(painter, request.labelPosition, request.look);
        painter.end();
        return screen.convertToFormat(kBitmap24Format);
    }

    QSize textSize() { return measureCaption(request.look.caption, request.look.font); }

    Workbench workbench;
    StampRequest request;
};

// Where pixels of exactly this colour lie.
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

} // namespace

TEST_F(TitleStamp, RefusalsInOrderChangeNothing) {
    struct Case {
        const char* what;
        std::function<void(TitleStamp&)> arrange;
        StampResult result;
        QString message;
    };
    const Case cases[] = {
        {"label hidden", [](TitleStamp& t) { t.request.labelVisible = false; },
         StampResult::Refused, "Title Label must be showing!"},
        {"hidden label comes before the size checks",
         [](TitleStamp& t) {
             t.request.labelVisible = false;
             t.request.displayedRect = PixelRect{0, 0, 100, 50};
             t.request.look.caption = QString(400, 'W');
         },
         StampResult::Refused, "Title Label must be showing!"},
        {"text too wide", [](TitleStamp& t) { t.request.look.caption = QString(400, 'W'); },
         StampResult::Refused, "Text too large for image"},
        {"text too high",
         [](TitleStamp& t) { t.request.look.caption = QString("x\r\n").repeated(40) + "x"; },
         StampResult::Refused, "Text too large for image"},
        {"empty picture",
         [](TitleStamp& t) {
             t.workbench.picture().clear();
             t.request.labelVisible = false;
         },
         StampResult::NothingToStamp, ""},
    };
    const QImage undo = flatPicture(5, 5, qRgb(1, 2, 3));
    for (const Case& c : cases) {
        SetUp();
        workbench.stepBack().assignBitmap(undo);
        c.arrange(*this);
        const bool wasEmpty = workbench.picture().isEmpty();
        const StampOutcome outcome = StampTitle(workbench, request);
        EXPECT_EQ(outcome.result, c.result) << c.what;
        EXPECT_EQ(outcome.message, c.message) << c.what;
        // The user's only undo survives a refusal.
        ASSERT_NE(workbench.stepBack().bitmap(), nullptr) << c.what;
        EXPECT_EQ(*workbench.stepBack().bitmap(), undo) << c.what;
        if (!wasEmpty) {
            EXPECT_EQ(picture(), flatPicture(200, 100, qRgb(40, 90, 140))) << c.what;
        }
    }
}

TEST_F(TitleStamp, TextExactlyAsLargeAsThePicturePassesOnePixelMoreDoesNot) {
    request.labelPosition = QPoint(0, 0);
    const QSize text = textSize();
    struct Case {
        int width, height;
        StampResult result;
    };
    const Case cases[] = {
        {text.width(), text.height(), StampResult::Stamped},
        {text.width() - 1, text.height(), StampResult::Refused},
        {text.width(), text.height() - 1, StampResult::Refused},
    };
    for (const Case& c : cases) {
        workbench.picture().assignBitmap(flatPicture(c.width, c.height, qRgb(0, 0, 0)));
        request.displayedRect = PixelRect{0, 0, c.width, c.height};
        const StampOutcome outcome = StampTitle(workbench, request);
        EXPECT_EQ(outcome.result, c.result) << c.width << "x" << c.height;
        if (c.result == StampResult::Refused) {
            EXPECT_EQ(outcome.message, "Text too large for image");
        }
    }
}

TEST_F(TitleStamp, LandsWhereTheLabelShowsIt) {
    const QImage before = picture();
    for (const QPoint at : {QPoint(20, 30), QPoint(0, 0), QPoint(117, 61)}) {
        workbench.picture().assignBitmap(before);
        request.labelPosition = at;
        const QImage expected = labelOver(before);
        ASSERT_EQ(StampTitle(workbench, request).result, StampResult::Stamped);
        EXPECT_EQ(picture(), expected) << at.x() << "," << at.y();
        // Text did land: the label is not an empty drawing.
        EXPECT_NE(picture(), before);
        const QRect red = boundsOf(picture(), qRgb(255, 0, 0));
        EXPECT_TRUE(QRect(at, textSize()).contains(red)) << at.x() << "," << at.y();
    }
    // The step-back copy is the picture before the last stamp.
    ASSERT_NE(workbench.stepBack().bitmap(), nullptr);
    EXPECT_NE(*workbench.stepBack().bitmap(), picture());
}

TEST_F(TitleStamp, PartlyOffThePictureStampsTheVisiblePart) {
    const QImage before = picture();
    for (const QPoint at : {QPoint(-15, -6), QPoint(170, 90), QPoint(-500, -500)}) {
        workbench.picture().assignBitmap(before);
        request.labelPosition = at;
        const QImage expected = labelOver(before);
        ASSERT_EQ(StampTitle(workbench, request).result, StampResult::Stamped);
        EXPECT_EQ(picture(), expected) << at.x() << "," << at.y();
    }
}

TEST_F(TitleStamp, OpaqueBackgroundCoversTheGrownRectangleWithRoundedCorners) {
    const QRgb back = qRgb(252, 205, 235);
    const QRgb ground = qRgb(40, 90, 140);
    request.look.transparent = false;
    request.look.caption = "              \r\n              \r\n              ";
    ASSERT_EQ(StampTitle(workbench, request).result, StampResult::Stamped);
    const QRect text(request.labelPosition, textSize());
    const int left = text.left() - 2, top = text.top() - 2;
    const int right = text.right() + 2, bottom = text.bottom() + 2; // inclusive
    const int midY = (top + bottom) / 2, midX = (left + right) / 2;
    // Straight edges, full length between the corners.
    for (int x = left + 6; x <= right - 6; ++x) {
        EXPECT_EQ(rgbAt(picture(), x, top), back & 0xFFFFFF) << x;
        EXPECT_EQ(rgbAt(picture(), x, bottom), back & 0xFFFFFF) << x;
        EXPECT_EQ(rgbAt(picture(), x, top - 1), ground & 0xFFFFFF) << x;
        EXPECT_EQ(rgbAt(picture(), x, bottom + 1), ground & 0xFFFFFF) << x;
    }
    for (int y = top + 6; y <= bottom - 6; ++y) {
        EXPECT_EQ(rgbAt(picture(), left, y), back & 0xFFFFFF) << y;
        EXPECT_EQ(rgbAt(picture(), right, y), back & 0xFFFFFF) << y;
        EXPECT_EQ(rgbAt(picture(), left - 1, y), ground & 0xFFFFFF) << y;
        EXPECT_EQ(rgbAt(picture(), right + 1, y), ground & 0xFFFFFF) << y;
    }
    EXPECT_EQ(rgbAt(picture(), midX, midY), back & 0xFFFFFF);
    // The corners are rounded off.
    for (const QPoint corner :
         {QPoint(left, top), QPoint(right, top), QPoint(left, bottom), QPoint(right, bottom)}) {
        EXPECT_EQ(rgbAt(picture(), corner.x(), corner.y()), ground & 0xFFFFFF)
            << corner.x() << "," << corner.y();
    }
}

TEST_F(TitleStamp, TransparentLabelStampsNoBackground) {
    request.look.caption = "              ";
    request.look.backColour = QColor(0, 255, 0);
    ASSERT_EQ(StampTitle(workbench, request).result, StampResult::Stamped);
    EXPECT_EQ(picture(), flatPicture(200, 100, qRgb(40, 90, 140)));
}

TEST(TitleDecoration, OffsetGrowsEvery80Points) {
    struct Case {
        int points, offset;
    };
    for (const Case c : {Case{1, 1}, Case{10, 1}, Case{79, 1}, Case{80, 2}, Case{100, 2},
                         Case{159, 2}, Case{160, 3}}) {
        QFont font;
        font.setPointSize(c.points);
        EXPECT_EQ(decorationOffset(font), c.offset) << c.points;
    }
    QFont pixels;
    pixels.setPixelSize(133); // 100 points at 96 pixels an inch
    EXPECT_EQ(decorationOffset(pixels), 2);
    EXPECT_EQ(decorationOffset(defaultTitleFont()), 1);
}

TEST_F(TitleStamp, RaisedAndSunkenCopiesLieOffsetFromTheText) {
    struct Case {
        int points;
        int offset;
    };
    for (const Case c : {Case{10, 1}, Case{100, 2}}) {
        QFont font(QStringLiteral("Nimbus Sans"));
        font.setBold(true);
        font.setPointSize(c.points);
        request.look.font = font;
        request.look.caption = "HIH";
        request.labelPosition = QPoint(10, 5);
        const QSize size = textSize();
        const QRgb ground = qRgb(40, 90, 140);
        const QImage blank = flatPicture(size.width() + 30, size.height() + 20, ground);
        request.displayedRect = PixelRect{0, 0, blank.width(), blank.height()};

        workbench.picture().assignBitmap(blank);
        request.decoration = 2;
        ASSERT_EQ(StampTitle(workbench, request).result, StampResult::Stamped);
        const QRect text = boundsOf(picture(), qRgb(255, 0, 0));
        ASSERT_FALSE(text.isEmpty()) << c.points;

        for (const int decoration : {0, 1}) {
            workbench.picture().assignBitmap(blank);
            request.decoration = decoration;
            ASSERT_EQ(StampTitle(workbench, request).result, StampResult::Stamped);
            const QRect dark = boundsOf(picture(), kDecorationDark);
            const QRect light = boundsOf(picture(), kDecorationLight);
            // The text itself stays where it was.
            EXPECT_EQ(boundsOf(picture(), qRgb(255, 0, 0)), text);
            // Raised: dark below right, light above left. Sunken: the other way round.
            const QRect darkFar = decoration == 0 ? dark : light;
            const QRect lightFar = decoration == 0 ? light : dark;
            EXPECT_EQ(darkFar.right(), text.right() + c.offset) << c.points << " " << decoration;
            EXPECT_EQ(darkFar.bottom(), text.bottom() + c.offset) << c.points << " " << decoration;
            EXPECT_EQ(lightFar.left(), text.left() - c.offset) << c.points << " " << decoration;
            EXPECT_EQ(lightFar.top(), text.top() - c.offset) << c.points << " " << decoration;
        }
    }
}

TEST_F(TitleStamp, MergedStampBlendsOnlyTheDrawnPixels) {
    const QImage before = fixtures::patternImage(200, 100, kBitmap24Format);
    request.look.transparent = false;
    request.look.textColour = QColor(255, 255, 255);
    request.decoration = 0;

    workbench.picture().assignBitmap(before);
    ASSERT_EQ(StampTitle(workbench, request).result, StampResult::Stamped);
    const QImage solid = picture();

    struct Case {
        int mergeValue;
        int amount;
    };
    // 35 merges three tenths; a typed 5 gives amount 0, which counts as 10.
    for (const Case c : {Case{35, 3}, Case{10, 1}, Case{90, 9}, Case{5, 10}}) {
        workbench.picture().assignBitmap(before);
        request.mergeValue = c.mergeValue;
        ASSERT_EQ(StampTitle(workbench, request).result, StampResult::Stamped);
        const QImage& merged = picture();
        int blended = 0, keyed = 0;
        for (int y = 0; y < before.height(); ++y) {
            for (int x = 0; x < before.width(); ++x) {
                const QRgb o = before.pixel(x, y), s = solid.pixel(x, y), m = merged.pixel(x, y);
                if ((s & 0xFFFFFF) == 0xFFFFFF) {
                    // The white key is not applied: white text leaves the picture.
                    ASSERT_EQ(m, o) << x << "," << y;
                    ++keyed;
                    continue;
                }
                const auto mix = [&](int d, int src) {
                    return ((10 - c.amount) * d + c.amount * src) / 10;
                };
                ASSERT_EQ(qRed(m), mix(qRed(o), qRed(s))) << x << "," << y;
                ASSERT_EQ(qGreen(m), mix(qGreen(o), qGreen(s))) << x << "," << y;
                ASSERT_EQ(qBlue(m), mix(qBlue(o), qBlue(s))) << x << "," << y;
                blended += (s != o);
            }
        }
        EXPECT_GT(blended, 100) << c.mergeValue;
        EXPECT_GT(keyed, 10) << c.mergeValue;
    }
}

TEST_F(TitleStamp, StartPictureBecomes24BitsSoAMergedStampApplies) {
    Workbench fresh; // the 32-bit start picture
    const QImage start = *fresh.picture().bitmap();
    ASSERT_EQ(bitsPerPixel(start), 32);
    request.mergeValue = 35;
    request.displayedRect = PixelRect{0, 0, start.width(), start.height()};
    ASSERT_EQ(StampTitle(fresh, request).result, StampResult::Stamped);
    const QImage& stamped = *fresh.picture().bitmap();
    EXPECT_EQ(bitsPerPixel(stamped), 24);
    EXPECT_NE(stamped, start.convertToFormat(kBitmap24Format));
    // Step back gives the picture exactly as it was.
    ASSERT_NE(fresh.stepBack().bitmap(), nullptr);
    EXPECT_EQ(*fresh.stepBack().bitmap(), start);
}

TEST_F(TitleStamp, StampingTwiceInARowAfterHidingIsRefusedAndKeepsTheUndo) {
    const QImage before = picture();
    ASSERT_EQ(StampTitle(workbench, request).result, StampResult::Stamped);
    const QImage once = picture();
    request.labelVisible = false; // a successful stamp hides the label
    EXPECT_EQ(StampTitle(workbench, request).message, "Title Label must be showing!");
    EXPECT_EQ(*workbench.stepBack().bitmap(), before);
    EXPECT_EQ(picture(), once);
}

TEST(MergeBitmaps, BlendsByTenthsAndSkipsTheKey) {
    auto pixelImage = [](std::initializer_list<QRgb> colours) {
        QImage image(int(colours.size()), 1, kBitmap24Format);
        int x = 0;
        for (const QRgb colour : colours) {
            image.setPixel(x++, 0, colour);
        }
        return image;
    };
    const QImage source = pixelImage({qRgb(200, 0, 255), qRgb(255, 255, 255), qRgb(0, 10, 99)});
    const QImage target = pixelImage({qRgb(100, 101, 0), qRgb(7, 8, 9), qRgb(255, 255, 255)});
    struct Case {
        int amount;
        QRgb first, third;
    };
    const Case cases[] = {
        {3, qRgb(130, 70, 76), qRgb(178, 181, 208)}, // 0.7 d + 0.3 s, truncated
        {1, qRgb(110, 90, 25), qRgb(229, 230, 239)},
        {10, qRgb(200, 0, 255), qRgb(0, 10, 99)},
        {0, qRgb(200, 0, 255), qRgb(0, 10, 99)}, // below 1 counts as 10
        {-4, qRgb(200, 0, 255), qRgb(0, 10, 99)},
        {11, qRgb(200, 0, 255), qRgb(0, 10, 99)}, // above 10 too
    };
    for (const Case& c : cases) {
        QImage merged = target;
        MergeBitmaps(&merged, &source, Colour::fromRgb(255, 255, 255), 0, 0, c.amount);
        EXPECT_EQ(merged.pixel(0, 0), c.first) << c.amount;
        EXPECT_EQ(merged.pixel(1, 0), qRgb(7, 8, 9)) << "key pixel, amount " << c.amount;
        EXPECT_EQ(merged.pixel(2, 0), c.third) << c.amount;
    }
    // Another key colour: white is now merged and the key is kept out.
    QImage merged = target;
    MergeBitmaps(&merged, &source, Colour::fromRgb(200, 0, 255), 0, 0, 5);
    EXPECT_EQ(merged.pixel(0, 0), qRgb(100, 101, 0));
    EXPECT_EQ(merged.pixel(1, 0), qRgb(131, 131, 132));
}

TEST(MergeBitmaps, PlacesTheSourceAtXY) {
    QImage target(6, 4, kBitmap24Format);
    target.fill(qRgb(0, 0, 0));
    QImage source(2, 2, kBitmap24Format);
    source.fill(qRgb(100, 100, 100));
    MergeBitmaps(&target, &source, Colour::fromRgb(255, 255, 255), 3, 2, 5);
    EXPECT_EQ(fixtures::rgbAt(target, 3, 2), 0x323232u);
    EXPECT_EQ(fixtures::rgbAt(target, 4, 3), 0x323232u);
    EXPECT_EQ(fixtures::rgbAt(target, 2, 2), 0u);
    EXPECT_EQ(fixtures::rgbAt(target, 5, 3), 0u);
    EXPECT_EQ(fixtures::rgbAt(target, 3, 1), 0u);
}

TEST(MergeBitmaps, GuardCasesLeaveTheDestinationAlone) {
    QImage target(4, 3, kBitmap24Format);
    target.fill(QColor(1, 2, 3));
    const QImage original = target;
    QImage source(2, 2, kBitmap24Format);
    source.fill(qRgb(90, 90, 90));
    const QImage source32 = source.convertToFormat(kBitmap32Format);
    const QImage empty;
    struct Case {
        const char* what;
        QImage* destination;
        const QImage* source;
        int x, y;
    };
    QImage target32 = target.convertToFormat(kBitmap32Format);
    const QImage target32Before = target32;
    const Case cases[] = {
        {"no source", &target, nullptr, 0, 0},
        {"no destination", nullptr, &source, 0, 0},
        {"null source", &target, &empty, 0, 0},
        {"32-bit source", &target, &source32, 0, 0},
        {"32-bit destination", &target32, &source, 0, 0},
        {"below the bottom", &target, &source, 0, 2},
        {"beyond the right", &target, &source, 3, 0},
        {"left of the picture", &target, &source, -1, 0},
        {"above the picture", &target, &source, 0, -1},
    };
    for (const Case& c : cases) {
        MergeBitmaps(c.destination, c.source, Colour::fromRgb(255, 255, 255), c.x, c.y, 5);
        EXPECT_EQ(target, original) << c.what;
        EXPECT_EQ(target32, target32Before) << c.what;
    }
}
