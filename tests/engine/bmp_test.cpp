#include "error.h"
#include "fixtures.h"
#include "formats/picture_container.h"
#include "formats/readers.h"
#include "formats/start_picture.h"
#include "formats/writers.h"

#include <QImage>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace vellumark;

namespace {

enum : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };

void appendU16(QByteArray& out, std::uint32_t value) {
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void appendU32(QByteArray& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.append(char((value >> (8 * i)) & 0xFF));
    }
}

std::uint32_t u32At(const QByteArray& data, int at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | std::uint8_t(data[at + i]);
    }
    return value;
}

std::uint16_t u16At(const QByteArray& data, int at) {
    return std::uint16_t(std::uint8_t(data[at]) | (std::uint8_t(data[at + 1]) << 8));
}

// The fields of a bitmap file. Masks go inside a header of 52 bytes or more, after a smaller
// one. A 12-byte header is the OS/2 1.x core header with 3-byte palette entries.
struct BmpFields {
    std::uint32_t headerSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint32_t bits = 24;
    std::uint32_t compression = kRgb;
    std::uint32_t sizeImage = 0;
    std::uint32_t colorsUsed = 0;
    std::vector<std::uint32_t> masks;
    std::vector<std::uint32_t> palette;   // 0xRRGGBB
    std::optional<std::uint32_t> offBits; // default: where the pixels really start
    QByteArray pixels;
};

QByteArray makeBmp(const BmpFields& f) {
    QByteArray info;
    if (f.headerSize == 12) {
        appendU32(info, 12);
        appendU16(info, std::uint32_t(f.width));
        appendU16(info, std::uint32_t(f.height));
        appendU16(info, 1);
        appendU16(info, f.bits);
    } else {
        appendU32(info, f.headerSize);
        appendU32(info, std::uint32_t(f.width));
        appendU32(info, std::uint32_t(f.height));
        appendU16(info, 1);
        appendU16(info, f.bits);
        appendU32(info, f.compression);
        appendU32(info, f.sizeImage);
        appendU32(info, 0);
        appendU32(info, 0);
        appendU32(info, f.colorsUsed);
        appendU32(info, 0);
        if (f.headerSize >= 52) {
            for (std::uint32_t mask : f.masks) {
                appendU32(info, mask);
            }
        }
        info.resize(f.headerSize, '\0');
    }
    if (f.headerSize < 52) {
        for (std::uint32_t mask : f.masks) {
            appendU32(info, mask);
        }
    }
    for (std::uint32_t colour : f.palette) {
        info.append(char(colour & 0xFF));
        info.append(char((colour >> 8) & 0xFF));
        info.append(char((colour >> 16) & 0xFF));
        if (f.headerSize != 12) {
            info.append('\0');
        }
    }
    QByteArray file("BM");
    appendU32(file, std::uint32_t(14 + info.size() + f.pixels.size()));
    appendU32(file, 0);
    appendU32(file, f.offBits.value_or(std::uint32_t(14 + info.size())));
    return file + info + f.pixels;
}

// Rows as given, each padded with zeros to a multiple of 4 bytes.
QByteArray paddedRows(const std::vector<QByteArray>& rows) {
    QByteArray out;
    for (const QByteArray& row : rows) {
        out += row;
        out += QByteArray((4 - row.size() % 4) % 4, '\0');
    }
    return out;
}

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) {
        out.append(char(v));
    }
    return out;
}

QImage decode(const QByteArray& file) {
    std::unique_ptr<Graphic> graphic = readBmp(ReaderInput{fixtures::bytesOf(file), "t.bmp"});
    auto* raster = dynamic_cast<RasterGraphic*>(graphic.get());
    EXPECT_NE(raster, nullptr);
    EXPECT_EQ(graphic->kind(), GraphicKind::Bitmap);
    return raster ? raster->image() : QImage();
}

// Expected colours of a picture, row by row from the top.
void expectPixels(const QImage& image, const std::vector<std::vector<std::uint32_t>>& rows) {
    ASSERT_EQ(image.height(), int(rows.size()));
    for (int y = 0; y < image.height(); ++y) {
        ASSERT_EQ(image.width(), int(rows[size_t(y)].size()));
        for (int x = 0; x < image.width(); ++x) {
            EXPECT_EQ(fixtures::rgbAt(image, x, y), rows[size_t(y)][size_t(x)])
                << "at " << x << ", " << y;
        }
    }
}

const std::vector<std::uint32_t> kSixteen = {
    0x101010, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x808000, 0x112233, 0x445566,
    0x778899, 0xAABBCC, 0xDDEEFF, 0x010203, 0x040506, 0x070809, 0x0A0B0C, 0xFEDCBA};

} // namespace

// --- reading -----------------------------------------------------------------------------

TEST(BmpReader, OneBitRowsBottomUpWithPadding) {
    BmpFields f;
    f.width = 10;
    f.height = 2;
    f.bits = 1;
    f.palette = {0x112233, 0xAABBCC};
    f.pixels = paddedRows({bytes({0xA0, 0x40}), bytes({0xFF, 0xC0})});
    const QImage image = decode(makeBmp(f));
    EXPECT_EQ(image.format(), QImage::Format_BGR888);
    const std::uint32_t a = 0x112233, b = 0xAABBCC;
    expectPixels(image, {{b, b, b, b, b, b, b, b, b, b}, {b, a, b, a, a, a, a, a, a, b}});
}

TEST(BmpReader, FourBitShortPaletteLeavesMissingEntriesBlack) {
    BmpFields f;
    f.width = 5;
    f.bits = 4;
    f.colorsUsed = 3;
    f.palette = {0x102030, 0x405060, 0x708090};
    f.pixels = paddedRows({bytes({0x01, 0x23, 0xF0})});
    expectPixels(decode(makeBmp(f)), {{0x102030, 0x405060, 0x708090, 0, 0}});
}

TEST(BmpReader, EightBitPaletteShorterThanTheOffsetAllows) {
    // No colour count: the palette is as long as the gap before the pixels.
    BmpFields f;
    f.width = 3;
    f.height = 2;
    f.bits = 8;
    f.palette = {0x0000FF, 0x00FF00};
    f.pixels = paddedRows({bytes({0, 1, 2}), bytes({1, 255, 0})});
    const QImage image = decode(makeBmp(f));
    EXPECT_EQ(image.format(), QImage::Format_BGR888);
    expectPixels(image, {{0x00FF00, 0, 0x0000FF}, {0x0000FF, 0x00FF00, 0}});
}

TEST(BmpReader, SixteenBitDefaultIs555) {
    BmpFields f;
    f.width = 3;
    f.bits = 16;
    QByteArray row;
    for (std::uint32_t pixel : {0x7C00u, 0x03E0u, 0x0010u}) {
        appendU16(row, pixel);
    }
    f.pixels = paddedRows({row});
    const QImage image = decode(makeBmp(f));
    EXPECT_EQ(image.format(), QImage::Format_BGR888);
    expectPixels(image, {{0xFF0000, 0x00FF00, 0x000084}});
}

TEST(BmpReader, SixteenBit565BitfieldsScaleEachChannelToEightBits) {
    const std::vector<std::uint32_t> masks = {0xF800, 0x07E0, 0x001F};
    QByteArray row;
    for (std::uint32_t pixel : {0xFFFFu, 0xF800u, 0x07E0u, 0x001Fu, 0x8000u, 0x0020u}) {
        appendU16(row, pixel);
    }
    const std::vector<std::vector<std::uint32_t>> expected = {
        {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x840000, 0x000400}};
    for (std::uint32_t headerSize : {40u, 56u, 108u, 124u}) {
        SCOPED_TRACE(headerSize);
        BmpFields f;
        f.headerSize = headerSize;
        f.width = 6;
        f.bits = 16;
        f.compression = kBitfields;
        f.masks = masks;
        f.pixels = paddedRows({row});
        expectPixels(decode(makeBmp(f)), expected);
    }
}

TEST(BmpReader, TwentyFourBitBottomUpAndTopDown) {
    const QByteArray top = bytes({0x03, 0x02, 0x01, 0x06, 0x05, 0x04, 0x09, 0x08, 0x07});
    const QByteArray bottom = bytes({0x30, 0x20, 0x10, 0x60, 0x50, 0x40, 0x90, 0x80, 0x70});
    const std::vector<std::vector<std::uint32_t>> expected = {{0x010203, 0x040506, 0x070809},
                                                              {0x102030, 0x405060, 0x708090}};
    BmpFields f;
    f.width = 3;
    f.height = 2;
    f.pixels = paddedRows({bottom, top});
    const QImage bottomUp = decode(makeBmp(f));
    EXPECT_EQ(bottomUp.format(), QImage::Format_BGR888);
    expectPixels(bottomUp, expected);

    f.height = -2;
    f.pixels = paddedRows({top, bottom});
    expectPixels(decode(makeBmp(f)), expected);
}

TEST(BmpReader, ThirtyTwoBitIgnoresTheFourthByte) {
    BmpFields f;
    f.width = 2;
    f.height = 2;
    f.bits = 32;
    f.pixels = bytes({0x30, 0x20, 0x10, 0x00, 0x60, 0x50, 0x40, 0x7F,   // bottom
                      0x03, 0x02, 0x01, 0xFF, 0x06, 0x05, 0x04, 0x01}); // top
    const QImage image = decode(makeBmp(f));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    expectPixels(image, {{0x010203, 0x040506}, {0x102030, 0x405060}});
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(qAlpha(image.pixel(x, y)), 255);
        }
    }
}

TEST(BmpReader, ThirtyTwoBitAlphaMaskGivesAlpha) {
    const QByteArray pixels = bytes({0x30, 0x20, 0x10, 0x80, 0x60, 0x50, 0x40, 0x00});
    for (std::uint32_t headerSize : {56u, 108u, 124u}) {
        SCOPED_TRACE(headerSize);
        BmpFields f;
        f.headerSize = headerSize;
        f.width = 2;
        f.bits = 32;
        f.compression = kBitfields;
        f.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        f.pixels = pixels;
        const QImage image = decode(makeBmp(f));
        EXPECT_EQ(image.format(), QImage::Format_ARGB32);
        EXPECT_EQ(image.pixel(0, 0), qRgba(0x10, 0x20, 0x30, 0x80));
        EXPECT_EQ(image.pixel(1, 0), qRgba(0x40, 0x50, 0x60, 0x00));
    }
}

TEST(BmpReader, AlphaBitfieldsAfterAnInfoHeaderWithOtherByteOrder) {
    BmpFields f;
    f.width = 1;
    f.bits = 32;
    f.compression = kAlphaBitfields;
    f.masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
    f.pixels = bytes({0x11, 0x22, 0x33, 0x44});
    const QImage image = decode(makeBmp(f));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    EXPECT_EQ(image.pixel(0, 0), qRgba(0x11, 0x22, 0x33, 0x44));
}

TEST(BmpReader, ThirtyTwoBitWideMasksAreScaled) {
    // 10 bits a colour and 2 bits of alpha.
    BmpFields f;
    f.headerSize = 124;
    f.width = 2;
    f.bits = 32;
    f.compression = kBitfields;
    f.masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
    f.pixels.clear();
    appendU32(f.pixels, (3u << 30) | (1023u << 20) | (512u << 10) | 0u);
    appendU32(f.pixels, (1u << 30) | (0u << 20) | (1u << 10) | 1023u);
    const QImage image = decode(makeBmp(f));
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    EXPECT_EQ(image.pixel(0, 0), qRgba(255, 128, 0, 255));
    EXPECT_EQ(image.pixel(1, 0), qRgba(0, 0, 255, 85));
}

TEST(BmpReader, ThirtyTwoBitBitfieldsWithoutAlphaMaskStayRgb32) {
    BmpFields f;
    f.width = 1;
    f.bits = 32;
    f.compression = kBitfields;
    f.masks = {0x0000FF00, 0x00FF0000, 0xFF000000}; // bytes X, R, G, B
    f.pixels = bytes({0x00, 0x33, 0x22, 0x11});
    const QImage image = decode(makeBmp(f));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(image.pixel(0, 0), qRgb(0x33, 0x22, 0x11));
}

TEST(BmpReader, Rle8RunsAbsoluteDeltaEndOfLineAndSkippedPixels) {
    BmpFields f;
    f.width = 6;
    f.height = 4;
    f.bits = 8;
    f.compression = kRle8;
    f.palette = std::vector<std::uint32_t>(kSixteen.begin(), kSixteen.begin() + 6);
    f.pixels = bytes({
        3,    1, 0, 3, 2, 3, 4, 0, // three 1s, absolute 2 3 4 (padded)
        0,    0,                   // end of line
        2,    5, 0, 2, 1, 1,       // two 5s, delta right 1 up 1
        1,    4, 0, 0,             // one 4 at x 3, end of line
        0x0A, 2,                   // a run longer than the row is cut
        0,    1,                   // end of bitmap
        7,    3,                   // never read
    });
    const QImage image = decode(makeBmp(f));
    EXPECT_EQ(image.format(), QImage::Format_BGR888);
    const auto& p = kSixteen;
    expectPixels(image, {{p[2], p[2], p[2], p[2], p[2], p[2]},
                         {p[0], p[0], p[0], p[4], p[0], p[0]},
                         {p[5], p[5], p[0], p[0], p[0], p[0]},
                         {p[1], p[1], p[1], p[2], p[3], p[4]}});
}

TEST(BmpReader, Rle4RunsAbsoluteWithPaddingAndDelta) {
    BmpFields f;
    f.width = 7;
    f.height = 2;
    f.bits = 4;
    f.compression = kRle4;
    f.palette = kSixteen;
    f.pixels = bytes({
        4, 0x12, 0,    3,    0x34, 0x50,       // 1 2 1 2, absolute 3 4 5
        0, 0,                                  // end of line
        0, 2,    2,    0,                      // delta right 2
        0, 5,    0x67, 0x89, 0xA0, 0,    0, 1, // absolute 6 7 8 9 10 (padded), end
    });
    const auto& p = kSixteen;
    expectPixels(decode(makeBmp(f)), {{p[0], p[0], p[6], p[7], p[8], p[9], p[10]},
                                      {p[1], p[2], p[1], p[2], p[3], p[4], p[5]}});
}

TEST(BmpReader, TruncatedRleStopsAndLeavesIndexZero) {
    const auto& p = kSixteen;
    const std::vector<std::pair<QByteArray, std::vector<std::vector<std::uint32_t>>>> cases = {
        {bytes({4, 1, 0, 0, 2, 2}), {{p[2], p[2], p[0], p[0]}, {p[1], p[1], p[1], p[1]}}},
        {bytes({0, 5, 3}), {{p[0], p[0], p[0], p[0]}, {p[3], p[0], p[0], p[0]}}},
        {bytes({0, 2, 1}), {{p[0], p[0], p[0], p[0]}, {p[0], p[0], p[0], p[0]}}},
        {bytes({4}), {{p[0], p[0], p[0], p[0]}, {p[0], p[0], p[0], p[0]}}},
        // A delta past the top ends the picture.
        {bytes({0, 2, 0, 9, 3, 3}), {{p[0], p[0], p[0], p[0]}, {p[0], p[0], p[0], p[0]}}},
    };
    for (const auto& [stream, expected] : cases) {
        SCOPED_TRACE(stream.toHex().toStdString());
        BmpFields f;
        f.width = 4;
        f.height = 2;
        f.bits = 8;
        f.compression = kRle8;
        f.palette = std::vector<std::uint32_t>(kSixteen.begin(), kSixteen.begin() + 4);
        f.pixels = stream;
        expectPixels(decode(makeBmp(f)), expected);
    }
}

TEST(BmpReader, Os2CoreHeaderWithThreeBytePalette) {
    BmpFields f;
    f.headerSize = 12;
    f.width = 3;
    f.height = 2;
    f.bits = 4;
    f.palette = kSixteen;
    f.pixels = paddedRows({bytes({0x1F, 0x20}), bytes({0x34, 0x50})});
    const auto& p = kSixteen;
    expectPixels(decode(makeBmp(f)), {{p[3], p[4], p[5]}, {p[1], p[15], p[2]}});

    BmpFields rgb;
    rgb.headerSize = 12;
    rgb.width = 1;
    rgb.bits = 24;
    rgb.pixels = paddedRows({bytes({0x33, 0x22, 0x11})});
    expectPixels(decode(makeBmp(rgb)), {{0x112233}});
}

TEST(BmpReader, Os2InfoHeadersOfAnyLength) {
    for (std::uint32_t headerSize : {16u, 24u, 64u}) {
        SCOPED_TRACE(headerSize);
        BmpFields f;
        f.headerSize = headerSize;
        f.width = 2;
        f.bits = 8;
        f.palette = {0xABCDEF, 0x123456};
        f.pixels = paddedRows({bytes({1, 0})});
        expectPixels(decode(makeBmp(f)), {{0x123456, 0xABCDEF}});
    }
}

TEST(BmpReader, SloppyPixelOffsetsWhenThePaletteFollowsTheHeader) {
    BmpFields f;
    f.width = 2;
    f.height = 1;
    f.bits = 8;
    f.colorsUsed = 4;
    f.palette = {0x010101, 0x0A0B0C, 0x202020, 0xF0E0D0};
    f.pixels = paddedRows({bytes({3, 1})});
    // 0, inside the headers, counting no palette, past the end of the file.
    for (std::uint32_t offBits : {0u, 20u, 54u, 5000u}) {
        SCOPED_TRACE(offBits);
        f.offBits = offBits;
        expectPixels(decode(makeBmp(f)), {{0xF0E0D0, 0x0A0B0C}});
    }
}

TEST(BmpReader, PixelsAfterAGapAreFoundByTheOffset) {
    BmpFields f;
    f.width = 1;
    f.bits = 24;
    f.offBits = 54 + 6;
    f.pixels = bytes({9, 9, 9, 9, 9, 9, 0x33, 0x22, 0x11, 0});
    expectPixels(decode(makeBmp(f)), {{0x112233}});
}

TEST(BmpReader, MissingPaddingOfTheLastRowIsAccepted) {
    BmpFields f;
    f.width = 1;
    f.height = 2;
    f.pixels = bytes({0x33, 0x22, 0x11, 0, 0x66, 0x55, 0x44});
    expectPixels(decode(makeBmp(f)), {{0x445566}, {0x112233}});
}

// A bitmap as the clipboard keeps it: the file without its 14-byte file header.
QByteArray bareDib(const BmpFields& f) {
    return makeBmp(f).mid(14);
}

TEST(BmpReader, BitmapsWithoutAFileHeaderReadAsWithOne) {
    struct Case {
        const char* name;
        BmpFields fields;
        std::vector<std::vector<std::uint32_t>> expected;
    };
    auto fields = [](std::uint32_t headerSize, std::int32_t width, std::int32_t height,
                     std::uint32_t bits) {
        BmpFields f;
        f.headerSize = headerSize;
        f.width = width;
        f.height = height;
        f.bits = bits;
        return f;
    };
    std::vector<Case> cases;
    {
        BmpFields f = fields(40, 3, 2, 24);
        f.pixels = paddedRows({bytes({0x30, 0x20, 0x10, 0x60, 0x50, 0x40, 0x90, 0x80, 0x70}),
                               bytes({0x03, 0x02, 0x01, 0x06, 0x05, 0x04, 0x09, 0x08, 0x07})});
        cases.push_back({"24 bits, info header",
                         f,
                         {{0x010203, 0x040506, 0x070809}, {0x102030, 0x405060, 0x708090}}});
    }
    {
        // The palette lies between header and pixels; nothing says where the pixels start.
        BmpFields f = fields(40, 3, 1, 8);
        f.colorsUsed = 3;
        f.palette = {0x102030, 0x405060, 0x708090};
        f.pixels = paddedRows({bytes({2, 0, 1})});
        cases.push_back({"8 bits with a short palette", f, {{0x708090, 0x102030, 0x405060}}});
    }
    {
        BmpFields f = fields(40, 2, 1, 4);
        f.palette = kSixteen;
        f.pixels = paddedRows({bytes({0x1F})});
        cases.push_back({"4 bits with a full palette", f, {{0xFF0000, 0xFEDCBA}}});
    }
    {
        // The three masks follow a 40-byte header; the pixels follow them.
        BmpFields f = fields(40, 3, 1, 16);
        f.compression = kBitfields;
        f.masks = {0xF800, 0x07E0, 0x001F};
        QByteArray row;
        for (std::uint32_t pixel : {0xF800u, 0x07E0u, 0x001Fu}) {
            appendU16(row, pixel);
        }
        f.pixels = paddedRows({row});
        cases.push_back(
            {"16-bit bit fields after a 40-byte header", f, {{0xFF0000, 0x00FF00, 0x0000FF}}});
    }
    {
        BmpFields f = fields(124, 2, -2, 32);
        f.compression = kBitfields;
        f.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
        f.pixels = bytes({0x03, 0x02, 0x01, 0, 0x06, 0x05, 0x04, 0,   // top
                          0x30, 0x20, 0x10, 0, 0x60, 0x50, 0x40, 0}); // bottom
        cases.push_back(
            {"version 5 header, top-down", f, {{0x010203, 0x040506}, {0x102030, 0x405060}}});
    }
    {
        BmpFields f = fields(108, 1, 1, 24);
        f.pixels = paddedRows({bytes({0x33, 0x22, 0x11})});
        cases.push_back({"version 4 header", f, {{0x112233}}});
    }
    {
        BmpFields f = fields(12, 2, 1, 1);
        f.palette = {0x000000, 0xFFFFFF};
        f.pixels = paddedRows({bytes({0x40})});
        cases.push_back({"OS/2 core header", f, {{0x000000, 0xFFFFFF}}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectPixels(decode(makeBmp(c.fields)), c.expected);
        expectPixels(decode(bareDib(c.fields)), c.expected);
    }
}

TEST(BmpReader, BareDibLoadsUnderItsExtensionFromMemoryAndFromDisk) {
    BmpFields f;
    f.width = 3;
    f.height = 2;
    f.pixels = paddedRows({bytes({0x30, 0x20, 0x10, 0x60, 0x50, 0x40, 0x90, 0x80, 0x70}),
                           bytes({0x03, 0x02, 0x01, 0x06, 0x05, 0x04, 0x09, 0x08, 0x07})});
    // Big enough for the reading that goes straight from the file into the picture.
    f.pixels += QByteArray(qsizetype(1) << 20, '\x5A');
    const QByteArray file = bareDib(f);
    QTemporaryDir dir;
    const QString path = fixtures::writeFile(dir, QStringLiteral("clip.dib"), file);
    PictureContainer fromDisk;
    fromDisk.loadFromFile(path);
    PictureContainer fromMemory;
    fromMemory.loadFromBytes(fixtures::bytesOf(file), QStringLiteral("clip.dib"));
    ASSERT_NE(fromDisk.bitmap(), nullptr);
    ASSERT_NE(fromMemory.bitmap(), nullptr);
    expectPixels(*fromDisk.bitmap(),
                 {{0x010203, 0x040506, 0x070809}, {0x102030, 0x405060, 0x708090}});
    EXPECT_EQ(*fromDisk.bitmap(), *fromMemory.bitmap());
}

TEST(BmpReader, FilesStartingWithNeitherSignatureNorHeaderSizeAreRefused) {
    BmpFields f;
    f.pixels = bytes({1, 2, 3, 0});
    for (std::uint32_t size : {0u, 13u, 41u, 200u, 0x10000u}) {
        SCOPED_TRACE(size);
        QByteArray file = bareDib(f);
        file.replace(0, 4, QByteArray(4, '\0'));
        for (int i = 0; i < 4; ++i) {
            file[i] = char((size >> (8 * i)) & 0xFF);
        }
        try {
            readBmp(ReaderInput{fixtures::bytesOf(file), "x.dib"});
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("BMP: the file does not start with the bitmap signature "
                                     "\"BM\""));
        }
    }
}

struct BadFile {
    const char* name;
    QByteArray data;
};

std::vector<BadFile> badFiles() {
    auto with = [](auto change) {
        BmpFields f;
        f.width = 4;
        f.height = 4;
        f.pixels = QByteArray(48, '\x40');
        change(f);
        return makeBmp(f);
    };
    QByteArray shortHeader = with([](BmpFields&) {}).left(30);
    QByteArray wrongSignature = with([](BmpFields&) {});
    wrongSignature[0] = 'X';
    QByteArray header13 = with([](BmpFields&) {});
    header13[14] = 13;
    QByteArray hugeHeader = with([](BmpFields&) {});
    hugeHeader[14] = hugeHeader[15] = hugeHeader[16] = hugeHeader[17] = '\xFF';
    return {
        {"zero-length file", QByteArray()},
        {"signature only", QByteArray("BM")},
        {"file header only", with([](BmpFields&) {}).left(14)},
        {"short header", shortHeader},
        {"wrong signature", wrongSignature},
        {"header of 13 bytes", header13},
        {"header larger than the file", hugeHeader},
        {"zero width", with([](BmpFields& f) { f.width = 0; })},
        {"zero height", with([](BmpFields& f) { f.height = 0; })},
        {"negative width", with([](BmpFields& f) { f.width = -4; })},
        {"most negative height", with([](BmpFields& f) { f.height = INT32_MIN; })},
        {"huge width", with([](BmpFields& f) { f.width = 0x7FFFFFFF; })},
        {"huge height", with([](BmpFields& f) { f.height = 0x7FFFFFFF; })},
        {"over 2^28 pixels", with([](BmpFields& f) { f.width = f.height = 20000; })},
        {"huge RLE picture", with([](BmpFields& f) {
             f.width = f.height = 20000;
             f.bits = 8;
             f.compression = kRle8;
         })},
        {"2 bits", with([](BmpFields& f) { f.bits = 2; })},
        {"0 bits", with([](BmpFields& f) { f.bits = 0; })},
        {"64 bits", with([](BmpFields& f) { f.bits = 64; })},
        {"JPEG inside", with([](BmpFields& f) { f.compression = 4; })},
        {"PNG inside", with([](BmpFields& f) { f.compression = 5; })},
        {"unknown compression", with([](BmpFields& f) { f.compression = 0xFFFFFFFF; })},
        {"CMYK compression", with([](BmpFields& f) { f.compression = 11; })},
        {"RLE8 with 24 bits", with([](BmpFields& f) { f.compression = kRle8; })},
        {"RLE4 with 8 bits", with([](BmpFields& f) {
             f.bits = 8;
             f.compression = kRle4;
         })},
        {"bit fields with 24 bits", with([](BmpFields& f) { f.compression = kBitfields; })},
        {"bit field masks missing", with([](BmpFields& f) {
             f.bits = 16;
             f.compression = kBitfields;
             f.pixels.clear();
         })},
        {"OS/2 Huffman", with([](BmpFields& f) {
             f.headerSize = 64;
             f.bits = 1;
             f.compression = 3;
         })},
        {"pixels shorter than claimed", with([](BmpFields& f) { f.pixels.truncate(40); })},
        {"no pixels at all", with([](BmpFields& f) { f.pixels.clear(); })},
        {"no pixels, offset past the end", with([](BmpFields& f) {
             f.pixels.clear();
             f.offBits = 1000;
         })},
        {"palette cut short", with([](BmpFields& f) {
             f.bits = 8;
             f.pixels.clear();
             f.palette = std::vector<std::uint32_t>(20, 0xFFFFFF);
         })},
        {"core header cut short", with([](BmpFields& f) { f.headerSize = 12; }).left(20)},
        {"bare header cut short", with([](BmpFields&) {}).mid(14, 30)},
        {"bare header, pixels cut short", with([](BmpFields&) {}).mid(14).chopped(20)},
        {"bare header, over 2^28 pixels",
         with([](BmpFields& f) { f.width = f.height = 20000; }).mid(14)},
        {"bare size word only", with([](BmpFields&) {}).mid(14, 4)},
    };
}

TEST(BmpReader, CorruptFilesFailWithAMessage) {
    for (const BadFile& bad : badFiles()) {
        SCOPED_TRACE(bad.name);
        try {
            readBmp(ReaderInput{fixtures::bytesOf(bad.data), "x.bmp"});
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("BMP: ")))
                << error.message().toStdString();
        }
    }
}

TEST(BmpReader, FailedLoadKeepsTheContainer) {
    BmpFields good;
    good.width = 2;
    good.height = 1;
    good.pixels = paddedRows({bytes({0x33, 0x22, 0x11, 0x66, 0x55, 0x44})});
    const QByteArray goodFile = makeBmp(good);
    PictureContainer picture;
    picture.loadFromBytes(fixtures::bytesOf(goodFile), QStringLiteral("x.bmp"));
    ASSERT_NE(picture.bitmap(), nullptr);
    const QImage before = picture.bitmap()->copy();
    for (const BadFile& bad : badFiles()) {
        SCOPED_TRACE(bad.name);
        EXPECT_THROW(picture.loadFromBytes(fixtures::bytesOf(bad.data), QStringLiteral("x.bmp")),
                     Error);
        ASSERT_NE(picture.bitmap(), nullptr);
        EXPECT_EQ(*picture.bitmap(), before);
    }
}

// What loading a file gives: the picture, or the message.
struct LoadOutcome {
    QImage image;
    QString message;
};

LoadOutcome loadOutcome(const std::function<void(PictureContainer&)>& load) {
    PictureContainer picture;
    try {
        load(picture);
        return {picture.bitmap() ? *picture.bitmap() : QImage(), {}};
    } catch (const Error& error) {
        return {{}, error.message()};
    }
}

TEST(BmpReader, BigFilesReadFromDiskDecodeAsFromMemory) {
    // Files of a megabyte or more may be read row by row straight into the picture. Whatever
    // a file holds, that must give what the reader makes of the same bytes in memory.
    auto pictureOf = [](std::int32_t width, std::int32_t height, std::uint32_t bits) {
        BmpFields f;
        f.width = width;
        f.height = height;
        f.bits = bits;
        const qsizetype stride = ((qsizetype(width) * bits + 31) / 32) * 4;
        const qsizetype rows = height < 0 ? -qsizetype(height) : height;
        f.pixels.resize(stride * rows);
        for (qsizetype i = 0; i < f.pixels.size(); ++i) {
            f.pixels[i] = char((i * 7 + i / stride * 13) & 0xFF);
        }
        if (bits == 8) {
            f.palette = kSixteen;
        }
        return f;
    };
    const QByteArray tail(qsizetype(1) << 20, '\x5A');
    std::vector<BadFile> files = {
        {"24 bits, bottom-up, padded rows", makeBmp(pictureOf(5, 3, 24)) + tail},
        {"24 bits, top-down", makeBmp(pictureOf(5, -3, 24)) + tail},
        {"24 bits, offset 0",
         [&] {
             BmpFields f = pictureOf(6, 2, 24);
             f.offBits = 0;
             return makeBmp(f) + tail;
         }()},
        {"big picture, last row unpadded", makeBmp(pictureOf(349, 1003, 24)).chopped(1)},
        {"big picture, pixels cut short", makeBmp(pictureOf(349, 1003, 24)).chopped(500)},
        {"big top-down picture", makeBmp(pictureOf(700, -600, 24))},
        {"8 bits", makeBmp(pictureOf(7, 3, 8)) + tail},
        {"32 bits", makeBmp(pictureOf(3, 3, 32)) + tail},
    };
    for (const BadFile& bad : badFiles()) {
        files.push_back({bad.name, bad.data + tail});
    }
    QTemporaryDir dir;
    for (const BadFile& file : files) {
        SCOPED_TRACE(file.name);
        ASSERT_GE(file.data.size(), qsizetype(1) << 20);
        const QString path = fixtures::writeFile(dir, QStringLiteral("big.bmp"), file.data);
        const LoadOutcome fromDisk =
            loadOutcome([&](PictureContainer& picture) { picture.loadFromFile(path); });
        const LoadOutcome fromMemory = loadOutcome([&](PictureContainer& picture) {
            picture.loadFromBytes(fixtures::bytesOf(file.data), QStringLiteral("big.bmp"));
        });
        EXPECT_EQ(fromDisk.message, fromMemory.message);
        EXPECT_EQ(fromDisk.image, fromMemory.image);
    }
}

// --- writing -----------------------------------------------------------------------------

TEST(BmpWriter, TwentyFourBitHeaderAndRowPadding) {
    for (int width : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(width);
        const QImage image = fixtures::patternImage(width, 2, QImage::Format_BGR888);
        const QByteArray file = encodeBmp(image);
        const int stride = (width * 3 + 3) / 4 * 4;
        ASSERT_EQ(file.size(), 54 + 2 * stride);
        EXPECT_EQ(file.left(2), QByteArray("BM"));
        EXPECT_EQ(u32At(file, 2), std::uint32_t(file.size()));
        EXPECT_EQ(u32At(file, 6), 0u);
        EXPECT_EQ(u32At(file, 10), 54u);
        EXPECT_EQ(u32At(file, 14), 40u);
        EXPECT_EQ(u32At(file, 18), std::uint32_t(width));
        EXPECT_EQ(u32At(file, 22), 2u);
        EXPECT_EQ(u16At(file, 26), 1u);
        EXPECT_EQ(u16At(file, 28), 24u);
        EXPECT_EQ(u32At(file, 30), 0u);
        EXPECT_EQ(u32At(file, 34), std::uint32_t(2 * stride));
        for (int at = 38; at < 54; at += 4) {
            EXPECT_EQ(u32At(file, at), 0u) << at;
        }
        for (int fileRow = 0; fileRow < 2; ++fileRow) {
            const int y = 1 - fileRow;
            const int rowStart = 54 + fileRow * stride;
            for (int x = 0; x < width; ++x) {
                const std::uint32_t rgb = fixtures::rgbAt(image, x, y);
                EXPECT_EQ(std::uint8_t(file[rowStart + 3 * x]), rgb & 0xFF);
                EXPECT_EQ(std::uint8_t(file[rowStart + 3 * x + 1]), (rgb >> 8) & 0xFF);
                EXPECT_EQ(std::uint8_t(file[rowStart + 3 * x + 2]), rgb >> 16);
            }
            for (int at = rowStart + 3 * width; at < rowStart + stride; ++at) {
                EXPECT_EQ(file[at], '\0') << "padding at " << at;
            }
        }
    }
}

TEST(BmpWriter, ThirtyTwoBitWritesAZeroFourthByte) {
    const QImage image = fixtures::patternImage(3, 2, QImage::Format_RGB32);
    const QByteArray file = encodeBmp(image);
    ASSERT_EQ(file.size(), 54 + 3 * 2 * 4);
    EXPECT_EQ(u16At(file, 28), 32u);
    EXPECT_EQ(u32At(file, 34), 24u);
    for (int fileRow = 0; fileRow < 2; ++fileRow) {
        for (int x = 0; x < 3; ++x) {
            const int at = 54 + fileRow * 12 + 4 * x;
            const std::uint32_t rgb = fixtures::rgbAt(image, x, 1 - fileRow);
            EXPECT_EQ(u32At(file, at), rgb) << "pixel " << x << " of file row " << fileRow;
        }
    }
}

TEST(BmpWriter, OtherFormatsAreWrittenAs24BitsOnWhite) {
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(255, 0, 0, 0));    // transparent
    image.setPixel(1, 0, qRgba(0, 0, 0, 128));    // half black
    image.setPixel(2, 0, qRgba(10, 20, 30, 255)); // opaque
    const QByteArray file = encodeBmp(image);
    EXPECT_EQ(u16At(file, 28), 24u);
    const QImage back = decode(file);
    EXPECT_EQ(back.format(), QImage::Format_BGR888);
    EXPECT_EQ(fixtures::rgbAt(back, 0, 0), 0xFFFFFFu);
    EXPECT_NEAR(qRed(back.pixel(1, 0)), 127, 1);
    EXPECT_EQ(fixtures::rgbAt(back, 2, 0), 0x0A141Eu);

    const QImage rgb888 = fixtures::patternImage(5, 3, QImage::Format_RGB888);
    const QImage back888 = decode(encodeBmp(rgb888));
    EXPECT_EQ(back888, rgb888.convertToFormat(QImage::Format_BGR888));
}

TEST(BmpWriter, RoundTripKeepsPixelsAndFormat) {
    for (QImage::Format format : {QImage::Format_BGR888, QImage::Format_RGB32}) {
        SCOPED_TRACE(int(format));
        const QImage image = fixtures::patternImage(7, 5, format);
        const QImage back = decode(encodeBmp(image));
        EXPECT_EQ(back.format(), format);
        EXPECT_EQ(back, image);

        PictureContainer picture;
        const QByteArray file = encodeBmp(image);
        picture.loadFromBytes(fixtures::bytesOf(file), QStringLiteral("x.bmp"));
        ASSERT_NE(picture.bitmap(), nullptr);
        EXPECT_EQ(*picture.bitmap(), image);
    }
}

// Saving hands the file over piece by piece; pictures taller than one piece of rows must
// come out whole and in order.
TEST(BmpWriter, PiecesMakeTheSameFileAsTheWholeEncoding) {
    struct Case {
        QImage::Format format;
        int width;
        int height;
    };
    const Case cases[] = {
        {QImage::Format_BGR888, 701, 900}, // padded rows
        {QImage::Format_RGB32, 700, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        const QImage image = fixtures::patternImage(c.width, c.height, c.format);
        std::vector<qsizetype> pieces;
        QByteArray joined;
        writeBmp(image, [&](const char* data, qsizetype size) {
            pieces.push_back(size);
            joined.append(data, size);
        });
        ASSERT_GE(pieces.size(), 3u);
        EXPECT_EQ(pieces.front(), 54); // the headers alone
        const QByteArray whole = encodeBmp(image);
        EXPECT_EQ(joined, whole);
        EXPECT_EQ(decode(whole).convertToFormat(QImage::Format_RGB32),
                  image.convertToFormat(QImage::Format_RGB32));
    }
}

TEST(BmpWriter, LeavesItsInputUnchanged) {
    for (QImage::Format format :
         {QImage::Format_BGR888, QImage::Format_RGB32, QImage::Format_ARGB32}) {
        SCOPED_TRACE(int(format));
        QImage image = fixtures::patternImage(5, 4, format);
        if (format == QImage::Format_ARGB32) {
            image.setPixel(1, 1, qRgba(1, 2, 3, 40));
        }
        const QImage copy = image.copy();
        encodeBmp(image);
        EXPECT_EQ(image.format(), format);
        EXPECT_EQ(image, copy);
        if (format == QImage::Format_RGB32) {
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 255);
        }
    }
}

TEST(BmpWriter, EmptyPictureIsRefused) {
    try {
        encodeBmp(QImage());
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Cannot save an empty picture"));
    }
}

TEST(BmpStartPicture, Is422By270At32BitsAndSavesUnchanged) {
    const PictureContainer picture = startPicture();
    ASSERT_NE(picture.bitmap(), nullptr);
    const QImage& image = *picture.bitmap();
    EXPECT_EQ(image.size(), QSize(422, 270));
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    const QByteArray file = encodeBmp(image);
    EXPECT_EQ(file.size(), 422 * 270 * 4 + 54);
    EXPECT_EQ(u16At(file, 28), 32u);
    EXPECT_EQ(decode(file), image);
}
