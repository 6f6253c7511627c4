#include "colour_profiles.h"
#include "editing/workbench.h"
#include "error.h"
#include "fixtures.h"
#include "picture/bitmap.h"
#include "title/logo.h"

#include <QColorSpace>
#include <QFile>
#include <QTemporaryDir>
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

// A 40 x 20 logo: opaque red on the left half, transparent on the right, and a column of
// half-transparent white at x = 10.
QImage testLogo() {
    QImage logo(40, 20, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            logo.setPixel(x, y, qRgba(255, 0, 0, 255));
        }
        logo.setPixel(10, y, qRgba(255, 255, 255, 128));
    }
    return logo.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

LogoPlacement at(LabelCorner corner, int dx, int dy) {
    LogoPlacement placement;
    placement.anchor = LabelAnchor{corner, dx, dy, std::nullopt, std::nullopt};
    return placement;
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

} // namespace

TEST(Logo, LandsInEachCornerAtItsOffset) {
    struct Case {
        LabelCorner corner;
        QPoint topLeft; // of the logo's 40 x 20 box in a 200 x 100 picture
    };
    const Case cases[] = {
        {LabelCorner::TopLeft, {5, 7}},
        {LabelCorner::TopRight, {200 - 5 - 40, 7}},
        {LabelCorner::BottomLeft, {5, 100 - 7 - 20}},
        {LabelCorner::BottomRight, {200 - 5 - 40, 100 - 7 - 20}},
        {LabelCorner::Centre, {80 + 5, 40 + 7}},
    };
    for (const Case& c : cases) {
        Workbench workbench;
        workbench.picture().assignBitmap(flatPicture(200, 100, kGround));
        DrawLogo(workbench, testLogo(), at(c.corner, 5, 7));
        const QImage& out = *workbench.picture().bitmap();
        // The opaque half is the logo's red, solid; the transparent half leaves the ground.
        EXPECT_EQ(boundsOf(out, qRgb(255, 0, 0)), QRect(c.topLeft, QSize(20, 20)))
            << labelCornerName(c.corner).toStdString();
        EXPECT_EQ(rgbAt(out, c.topLeft.x() + 30, c.topLeft.y() + 10), kGround & 0xFFFFFF);
        // The half-transparent white column is blended half and half with the picture.
        const QRgb half = out.pixel(c.topLeft.x() + 10, c.topLeft.y() + 5);
        EXPECT_NEAR(qRed(half), (qRed(kGround) + 255) / 2, 2);
        EXPECT_NEAR(qGreen(half), (qGreen(kGround) + 255) / 2, 2);
    }
}

TEST(Logo, SizesAndOpacities) {
    struct Case {
        const char* size; // as the step takes it; empty for its own size
        int opacity;
        QSize drawn;
        double redShare; // of the red channel over the ground under the opaque half
    };
    const Case cases[] = {
        {"", 100, {40, 20}, 1.0},    {"80", 100, {80, 40}, 1.0}, {"50%", 100, {100, 50}, 1.0},
        {"10%", 100, {20, 10}, 1.0}, {"", 50, {40, 20}, 0.5},    {"", 0, {40, 20}, 0.0},
    };
    for (const Case& c : cases) {
        LogoPlacement placement = at(LabelCorner::TopLeft, 0, 0);
        if (*c.size) {
            ASSERT_TRUE(parseLogoSize(c.size, placement)) << c.size;
        }
        placement.opacity = c.opacity;
        EXPECT_EQ(logoRect(QSize(40, 20), QSize(200, 100), placement).size(), c.drawn) << c.size;
        Workbench workbench;
        workbench.picture().assignBitmap(flatPicture(200, 100, kGround));
        DrawLogo(workbench, testLogo(), placement);
        const QImage& out = *workbench.picture().bitmap();
        const QRgb inside = out.pixel(1, c.drawn.height() / 2);
        EXPECT_NEAR(qRed(inside), qRed(kGround) + c.redShare * (255 - qRed(kGround)), 2)
            << c.size << " " << c.opacity;
        // Nothing beyond the logo's box.
        EXPECT_EQ(rgbAt(out, c.drawn.width() + 1, 1), kGround & 0xFFFFFF) << c.size;
        EXPECT_EQ(rgbAt(out, 1, c.drawn.height() + 1), kGround & 0xFFFFFF) << c.size;
    }
    // The words the step refuses.
    LogoPlacement placement;
    for (const char* bad : {"0", "-5", "12 %", "big", "0%", ""}) {
        EXPECT_FALSE(parseLogoSize(bad, placement)) << bad;
    }
    int opacity = 0;
    for (const char* bad : {"101", "-1", "half"}) {
        EXPECT_FALSE(parseLogoOpacity(bad, opacity)) << bad;
    }
    EXPECT_TRUE(parseLogoOpacity("40%", opacity));
    EXPECT_EQ(opacity, 40);
}

TEST(Logo, OneStepBackAndALogoTooLargeIsRefused) {
    Workbench workbench;
    const QImage before = flatPicture(200, 100, kGround);
    workbench.picture().assignBitmap(before);
    DrawLogo(workbench, testLogo(), at(LabelCorner::BottomRight, 3, 3));
    const QImage drawn = *workbench.picture().bitmap();
    EXPECT_NE(drawn, before);
    workbench.StepBackOne();
    EXPECT_EQ(*workbench.picture().bitmap(), before);

    // Wider than the picture: refused, the picture and the step-back copy as they were.
    workbench.picture().assignBitmap(drawn);
    workbench.stepBack().assignBitmap(before);
    LogoPlacement wide = at(LabelCorner::TopLeft, 0, 0);
    ASSERT_TRUE(parseLogoSize("201", wide));
    try {
        DrawLogo(workbench, testLogo(), wide);
        ADD_FAILURE() << "a logo wider than the picture was drawn";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), "The logo (201 x 101) is larger than the picture (200 x 100)");
    }
    EXPECT_EQ(*workbench.picture().bitmap(), drawn);
    EXPECT_EQ(*workbench.stepBack().bitmap(), before);
    // Exactly as wide passes.
    ASSERT_TRUE(parseLogoSize("200", wide));
    EXPECT_NO_THROW(DrawLogo(workbench, testLogo(), wide));
}

TEST(Logo, ReadKeepsThePngsAlphaAndTheCacheReadsOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath("logo.png");
    ASSERT_TRUE(testLogo().convertToFormat(QImage::Format_ARGB32).save(path));
    const QImage read = readLogo(path);
    EXPECT_EQ(read.size(), QSize(40, 20));
    EXPECT_EQ(qAlpha(read.pixel(30, 5)), 0);
    EXPECT_EQ(qAlpha(read.pixel(5, 5)), 255);

    LogoCache cache;
    const QImage first = cache.logo(path);
    ASSERT_TRUE(QFile::remove(path));
    // Gone from the disk, still there for the rest of the run.
    EXPECT_EQ(cache.logo(path), first);
    EXPECT_THROW(cache.logo(dir.filePath("missing.png")), Error);
    EXPECT_THROW(readLogo(dir.filePath("missing.png")), Error);
}

TEST(Logo, ColoursShowAsTheyDoInTheLogoFileWhateverThePicturesProfile) {
    const QByteArray adobeRgb = fixtures::adobeRgbProfile();
    REQUIRE_PROFILE(adobeRgb);
    const QByteArray displayP3 = fixtures::displayP3Profile();
    const QColor red(255, 0, 0);

    // An sRGB red drawn into a Display P3 picture: the values that show as that red there.
    Workbench workbench;
    workbench.picture().assignBitmap(flatPicture(200, 100, kGround));
    workbench.picture().setPhotoDetails({.icc = displayP3});
    DrawLogo(workbench, testLogo(), at(LabelCorner::TopLeft, 0, 0));
    const QImage& out = *workbench.picture().bitmap();
    EXPECT_LE(fixtures::channelDifference(QColor(out.pixel(5, 5)),
                                          fixtures::referenceFromSrgb(red, displayP3)),
              1);
    // Where the logo is transparent the picture's own values stay.
    EXPECT_EQ(rgbAt(out, 30, 5), kGround & 0xFFFFFF);

    // A logo file in Adobe RGB is read as the sRGB colours it shows as, its alpha kept.
    QTemporaryDir dir;
    const QString path = dir.filePath("adobe-logo.png");
    // A mid green: Adobe RGB's pure red would be clipped to sRGB's and show nothing.
    const QColor green(90, 160, 70);
    QImage logo = testLogo().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < logo.height(); ++y) {
        logo.setPixel(5, y, green.rgb());
    }
    logo.setColorSpace(QColorSpace::fromIccProfile(adobeRgb));
    ASSERT_TRUE(logo.colorSpace().isValid());
    ASSERT_TRUE(logo.save(path));
    const QImage read = readLogo(path);
    const QColor shown = fixtures::referenceToSrgb(green, adobeRgb);
    ASSERT_GT(fixtures::channelDifference(shown, green), 10);
    EXPECT_LE(fixtures::channelDifference(QColor(read.pixel(5, 5)), shown), 2);
    EXPECT_EQ(qAlpha(read.pixel(30, 5)), 0);
    EXPECT_EQ(qAlpha(read.pixel(10, 5)), 128);
}
