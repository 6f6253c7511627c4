#include "byte_builder.h"
#include "error.h"
#include "fixtures.h"
#include "formats/readers.h"
#include "icon_builder.h"

#include <QImage>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vellumark;
using fixtures::IconBitmap;
using fixtures::IconEntry;

namespace {

struct IcoCase {
    const char* name;
    unsigned bits;
    bool alpha; // 32-bit colours carry alpha; otherwise the mask decides
    unsigned headerSize = 40;
};

void PrintTo(const IcoCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr int kWidth = 5; // rows of colours and of the mask both need padding
constexpr int kHeight = 3;

// Colours whose channels survive 5 bits, so that 16-bit images decode exactly.
const QRgb kColours[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF8442C6,
                         0xFFFFFFFF, 0xFF000000, 0xFF10A5FF, 0xFF4A294A};

IconBitmap pictureFor(const IcoCase& c) {
    IconBitmap b;
    b.width = kWidth;
    b.height = kHeight;
    b.bits = c.bits;
    b.headerSize = c.headerSize;
    const unsigned count = c.bits == 1 ? 2 : 8;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            QRgb colour = kColours[unsigned(x + 2 * y) % count];
            const bool clear = (x + y) % 4 == 1;
            if (c.alpha && clear) {
                colour &= 0x00FFFFFF;
            }
            if (c.bits == 32 && !c.alpha) {
                colour &= 0x00FFFFFF; // alpha all zero: the mask decides
            }
            b.colours.push_back(colour);
            b.mask.push_back(!c.alpha && clear);
        }
    }
    return b;
}

std::vector<IcoCase> icoCases() {
    return {
        {"Monochrome", 1, false},
        {"SixteenColours", 4, false},
        {"Palette", 8, false},
        {"HighColour", 16, false},
        {"TrueColour", 24, false},
        {"Alpha", 32, true},
        {"ThirtyTwoBitsWithoutAlphaUseTheMask", 32, false},
        {"CoreHeader", 8, false, 12},
    };
}

class IcoDecodeTest : public ::testing::TestWithParam<IcoCase> {};

TEST_P(IcoDecodeTest, DecodesWithTransparency) {
    const IcoCase& c = GetParam();
    const IconBitmap picture = pictureFor(c);
    const QByteArray file =
        fixtures::encodeIconFile({{fixtures::encodeIconBitmap(picture), kWidth, kHeight, c.bits}});
    const auto graphic = readIco({fixtures::bytesOf(file), {}});
    EXPECT_EQ(graphic->kind(), GraphicKind::Icon);
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    std::vector<QRgb> expected;
    std::vector<QRgb> onWhite;
    for (std::size_t i = 0; i < picture.colours.size(); ++i) {
        const QRgb colour = picture.colours[i];
        expected.push_back(picture.mask[i] ? 0 : c.alpha ? colour : colour | 0xFF000000);
        onWhite.push_back(fixtures::onWhite(expected.back()));
    }
    EXPECT_EQ(fixtures::colourList(image), expected);
    EXPECT_EQ(fixtures::workingPictureColours(file, "icon.ICO"), onWhite);
}

INSTANTIATE_TEST_SUITE_P(Variants, IcoDecodeTest, ::testing::ValuesIn(icoCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IcoReader, PngImagesAreRead) {
    QImage png(4, 2, QImage::Format_ARGB32);
    png.fill(qRgba(10, 20, 30, 255));
    png.setPixel(1, 0, qRgba(200, 100, 50, 0));
    const QByteArray file = fixtures::encodeIconFile({{fixtures::encodePngImage(png), 4, 2, 32}});
    const QImage image = fixtures::imageOf(*readIco({fixtures::bytesOf(file), {}}));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    EXPECT_EQ(image.pixel(0, 0), qRgba(10, 20, 30, 255));
    EXPECT_EQ(qAlpha(image.pixel(1, 0)), 0);
    const std::vector<QRgb> shown = fixtures::workingPictureColours(file, "x.ico");
    EXPECT_EQ(shown[1], 0xFFFFFFu);
    EXPECT_EQ(shown[0], 0x0A141Eu);
}

TEST(IcoReader, TheLargestAndDeepestImageIsShownWhateverTheDirectorySays) {
    QImage bigPng(48, 40, QImage::Format_RGB32);
    bigPng.fill(qRgb(1, 2, 3));
    const std::vector<std::pair<const char*, std::vector<IconEntry>>> cases = {
        {"deepest of the largest",
         {{fixtures::plainIconBitmap(16, 32, 0xFF111111), 64, 64, 32},
          {fixtures::plainIconBitmap(32, 4, 0xFF222222), 32, 32, 32},
          {fixtures::plainIconBitmap(32, 32, 0xFF333333), 16, 16, 1},
          {fixtures::plainIconBitmap(32, 8, 0xFF444444), 32, 32, 8},
          {fixtures::plainIconBitmap(24, 32, 0xFF555555), 0, 0, 32}}},
        {"a PNG larger than the bitmaps",
         {{fixtures::plainIconBitmap(32, 32, 0xFF333333), 0, 0, 32},
          {fixtures::encodePngImage(bigPng), 16, 16, 32}}},
        {"the first of equals", // a PNG of the same size and depth comes second
         {{fixtures::plainIconBitmap(48, 24, 0xFF666666), 48, 48, 24},
          {fixtures::encodePngImage(QImage(48, 48, QImage::Format_RGB888)), 48, 48, 24}}},
    };
    const QRgb expected[] = {0xFF333333, 0xFF010203, 0xFF666666};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        const QByteArray file = fixtures::encodeIconFile(cases[i].second);
        const QImage image = fixtures::imageOf(*readIco({fixtures::bytesOf(file), {}}));
        EXPECT_EQ(image.pixel(0, 0), expected[i]);
        EXPECT_EQ(image.pixel(image.width() - 1, image.height() - 1), expected[i]);
    }
}

TEST(IcoReader, ADamagedBestImageGivesWayToTheNext) {
    QByteArray broken = fixtures::plainIconBitmap(32, 32, 0xFF333333);
    broken.truncate(100);
    const QByteArray file = fixtures::encodeIconFile(
        {{broken, 32, 32, 32}, {fixtures::plainIconBitmap(16, 8, 0xFF00AA00), 16, 16, 8}});
    const QImage image = fixtures::imageOf(*readIco({fixtures::bytesOf(file), {}}));
    EXPECT_EQ(image.size(), QSize(16, 16));
    EXPECT_EQ(image.pixel(3, 3), 0xFF00AA00u);
}

TEST(IcoReader, AnImpossiblyLargePngGivesWayToTheNextImage) {
    QByteArray png = fixtures::encodePngImage(QImage(8, 8, QImage::Format_RGB32));
    png = fixtures::patched(png, 16, {0xC0, 0x80, 0, 0, 0xC0, 0x80, 0, 0}); // 3 billion square
    const QByteArray file = fixtures::encodeIconFile(
        {{png, 0, 0, 32}, {fixtures::plainIconBitmap(16, 24, 0xFF123456), 16, 16, 24}});
    const QImage image = fixtures::imageOf(*readIco({fixtures::bytesOf(file), {}}));
    EXPECT_EQ(image.size(), QSize(16, 16));
    EXPECT_EQ(image.pixel(0, 0), 0xFF123456u);
}

TEST(IcoReader, CursorsAndImagesWithoutAMaskAreRead) {
    IconBitmap b;
    b.width = 2;
    b.height = 1;
    b.bits = 32;
    b.colours = {0xFF102030, 0x80405060};
    b.withMask = false;
    const QByteArray file = fixtures::encodeIconFile({{fixtures::encodeIconBitmap(b), 2, 1}}, 2);
    const QImage image = fixtures::imageOf(*readIco({fixtures::bytesOf(file), {}}));
    EXPECT_EQ(fixtures::colourList(image), (std::vector<QRgb>{0xFF102030, 0x80405060}));
}

QByteArray goodIco() {
    return fixtures::encodeIconFile(
        {{fixtures::encodeIconBitmap(pictureFor({"", 8, false})), kWidth, kHeight, 8}});
}

std::vector<fixtures::DamagedFile> corruptIcos() {
    using fixtures::cutAt;
    using fixtures::patched;
    constexpr qsizetype kImage = 6 + 16;
    return {
        {"Empty", cutAt(0), "Icon: the file is empty"},
        {"InsideDirectoryHeader", cutAt(3), "Icon: the file is cut short"},
        {"InsideDirectory", cutAt(12), "Icon: the file is cut short"},
        {"InsideBitmapHeader", cutAt(kImage + 20), "Icon: the file is cut short"},
        {"InsidePalette", cutAt(kImage + 45), "Icon: the file is cut short"},
        {"InsideColours", cutAt(kImage + 40 + 8 * 4 + 5), "Icon: the file is cut short"},
        {"InsideMask", [](QByteArray f) { return f.left(f.size() - 2); },
         "Icon: the file is cut short"},
        {"NotAnIcon",
         [](QByteArray f) {
             return patched(f, 0, {'B', 'M'});
         },
         "Icon: no icon directory at the start"},
        {"UnknownType", [](QByteArray f) { return patched(f, 2, {3}); },
         "Icon: no icon directory at the start"},
        {"NoImages",
         [](QByteArray f) {
             return patched(f, 4, {0, 0});
         },
         "Icon: the file holds no image"},
        {"MoreEntriesThanTheFileHolds",
         [](QByteArray f) {
             return patched(f, 4, {0xFF, 0xFF});
         },
         "Icon: the file is cut short"},
        {"ImageOffsetPastTheEnd",
         [](QByteArray f) {
             return patched(f, 18, {0, 0, 1, 0});
         },
         "Icon: no image of the file can be read"},
        {"ImageHeaderUnknown", [](QByteArray f) { return patched(f, kImage, {20}); },
         "Icon: no image of the file can be read"},
        {"ZeroWidth", [](QByteArray f) { return patched(f, kImage + 4, {0}); },
         "Icon: no image of the file can be read"},
        {"HugeDimensions",
         [](QByteArray f) {
             return patched(f, kImage + 4, {0, 0, 1, 0, 0, 0, 2, 0});
         },
         "Icon: picture of 65536 x 65536 pixels is too large to open"},
        // 10000 x 10000 pixels claimed by a small file: refused before allocating.
        {"HugeClaimInFewBytes",
         [](QByteArray f) {
             return patched(f, kImage + 4, {0x10, 0x27, 0, 0, 0x20, 0x4E});
         },
         "Icon: the file is cut short"},
        {"TwoBits", [](QByteArray f) { return patched(f, kImage + 14, {2}); },
         "Icon: icon bitmaps of 2 bits a pixel are not supported"},
        {"Compressed", [](QByteArray f) { return patched(f, kImage + 16, {1}); },
         "Icon: compressed icon bitmaps are not supported"},
        {"DamagedPng",
         [](QByteArray) {
             QByteArray png = fixtures::encodePngImage(QImage(8, 8, QImage::Format_RGB32));
             png[20] = 'X'; // inside the header chunk: its check sum fails
             return fixtures::encodeIconFile({{png, 8, 8, 32}});
         },
         nullptr},
    };
}

class IcoCorruptTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(IcoCorruptTest, FailsWithAnIconMessageAndKeepsTheContainer) {
    const QByteArray file = GetParam().damage(goodIco());
    fixtures::expectDamagedFileFails(readIco, file, "damaged.ico", "Icon: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, IcoCorruptTest, ::testing::ValuesIn(corruptIcos()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IcoReader, DamagedPngImageNamesBothFormats) {
    QByteArray png = fixtures::encodePngImage(QImage(8, 8, QImage::Format_RGB32));
    png.truncate(40);
    const QByteArray file = fixtures::encodeIconFile({{png, 8, 8, 32}});
    try {
        readIco({fixtures::bytesOf(file), {}});
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Icon: its PNG image cannot be read: the file is cut short"));
    }
}

} // namespace
