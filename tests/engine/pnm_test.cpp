#include "byte_builder.h"
#include "error.h"
#include "fixtures.h"
#include "formats/readers.h"

#include <QImage>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vellumark;
using fixtures::ByteBuilder;

namespace {

constexpr int kWidth = 10; // a raw bitmap row needs two bytes
constexpr int kHeight = 2;

struct PnmCase {
    const char* name;
    char kind; // '1' to '6'
    unsigned maxValue = 255;
    const char* headerSpacing = " "; // between the fields of the header
};

void PrintTo(const PnmCase& c, std::ostream* out) {
    *out << c.name;
}

// Samples at the file's maximum value, chosen so that their 8-bit form is exact.
unsigned sampleAt(const PnmCase& c, int x, int y, int s) {
    if (c.kind == '1' || c.kind == '4') {
        return unsigned(x + y) % 3 == 0 ? 1 : 0;
    }
    const unsigned eight = unsigned(x * 25 + y * 60 + s * 80) % 256;
    switch (c.maxValue) {
    case 255:
        return eight;
    case 65535:
        return eight * 257;
    case 15:
        return eight / 17; // 0 to 15, which scales to multiples of 17
    default:
        return eight % (c.maxValue + 1);
    }
}

int channels(const PnmCase& c) {
    return c.kind == '3' || c.kind == '6' ? 3 : 1;
}

QByteArray encodePnm(const PnmCase& c) {
    const bool bitmap = c.kind == '1' || c.kind == '4';
    const bool plain = c.kind <= '3';
    ByteBuilder file;
    file.u8('P').u8(unsigned(c.kind)).text(c.headerSpacing);
    file.text(QByteArray::number(kWidth)).text(c.headerSpacing);
    file.text(QByteArray::number(kHeight));
    if (!bitmap) {
        file.text(c.headerSpacing).text(QByteArray::number(c.maxValue));
    }
    file.u8('\n');
    for (int y = 0; y < kHeight; ++y) {
        QByteArray bits(2, '\0');
        for (int x = 0; x < kWidth; ++x) {
            for (int s = 0; s < channels(c); ++s) {
                const unsigned v = sampleAt(c, x, y, s);
                if (plain) {
                    // Plain bitmaps need no space between digits.
                    file.text(QByteArray::number(v)).text(bitmap && x % 2 ? "" : " ");
                } else if (bitmap) {
                    bits[x / 8] = char(bits[x / 8] | (v << (7 - x % 8)));
                } else if (c.maxValue > 255) {
                    file.u16be(v);
                } else {
                    file.u8(v);
                }
            }
        }
        if (plain) {
            file.text("\n");
        } else if (bitmap) {
            file.append(bits);
        }
    }
    return file;
}

QRgb expectedAt(const PnmCase& c, int x, int y) {
    if (c.kind == '1' || c.kind == '4') {
        return sampleAt(c, x, y, 0) ? 0xFF000000 : 0xFFFFFFFF;
    }
    auto eight = [&](int s) {
        const unsigned v = sampleAt(c, x, y, s);
        return int((v * 255 + c.maxValue / 2) / c.maxValue);
    };
    return channels(c) == 3 ? qRgb(eight(0), eight(1), eight(2))
                            : qRgb(eight(0), eight(0), eight(0));
}

std::vector<PnmCase> pnmCases() {
    return {
        {"PlainBitmap", '1'},
        {"PlainGrey", '2'},
        {"PlainPixmap", '3'},
        {"RawBitmap", '4'},
        {"RawGrey", '5'},
        {"RawPixmap", '6'},
        {"RawGrey16", '5', 65535},
        {"RawPixmap16", '6', 65535},
        {"PlainPixmap16", '3', 65535},
        {"RawGreyMax15", '5', 15},
        {"RawPixmapMax1000", '6', 1000},
        {"CommentsAndNewlines", '6', 255, "\n# made by a test\n\t"},
        {"CommentAfterMagic", '2', 255, "#comment\n"},
    };
}

class PnmDecodeTest : public ::testing::TestWithParam<PnmCase> {};

TEST_P(PnmDecodeTest, DecodesToTheExpectedPixels) {
    const PnmCase& c = GetParam();
    const QByteArray file = encodePnm(c);
    const auto graphic = readPnm({fixtures::bytesOf(file), {}});
    EXPECT_EQ(graphic->kind(), GraphicKind::PortablePixmap);
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
    EXPECT_EQ(image.format(), QImage::Format_BGR888);
    std::vector<QRgb> expected;
    std::vector<QRgb> rgb;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            expected.push_back(expectedAt(c, x, y));
            rgb.push_back(expected.back() & 0xFFFFFF);
        }
    }
    EXPECT_EQ(fixtures::colourList(image), expected);
    for (const char* name : {"a.ppm", "b.PGM", "c.pbm"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fixtures::workingPictureColours(file, QString::fromLatin1(name)), rgb);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, PnmDecodeTest, ::testing::ValuesIn(pnmCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PnmReader, SamplesAboveTheMaximumAreClamped) {
    const QByteArray file("P2 3 1 100\n0 100 250\n");
    const QImage image = fixtures::imageOf(*readPnm({fixtures::bytesOf(file), {}}));
    EXPECT_EQ(fixtures::rgbAt(image, 1, 0), 0xFFFFFFu);
    EXPECT_EQ(fixtures::rgbAt(image, 2, 0), 0xFFFFFFu);
}

TEST(PnmReader, RawSamplesMayStartWithWhiteSpaceBytes) {
    // The single separator is consumed; the next byte, a space (32), is a sample.
    const QByteArray file = QByteArray("P5 2 1 255\n") + QByteArray(" \x0A", 2);
    const QImage image = fixtures::imageOf(*readPnm({fixtures::bytesOf(file), {}}));
    EXPECT_EQ(fixtures::rgbAt(image, 0, 0), 0x202020u);
    EXPECT_EQ(fixtures::rgbAt(image, 1, 0), 0x0A0A0Au);
}

TEST(PnmReader, OnlyTheFirstPictureOfAFileIsRead) {
    const QByteArray file("P5 1 1 255\n\x40P5 1 1 255\n\x80");
    const QImage image = fixtures::imageOf(*readPnm({fixtures::bytesOf(file), {}}));
    EXPECT_EQ(image.size(), QSize(1, 1));
    EXPECT_EQ(fixtures::rgbAt(image, 0, 0), 0x404040u);
}

std::vector<fixtures::DamagedFile> corruptPnms() {
    using fixtures::cutAt;
    auto text = [](const char* content) {
        return [content](QByteArray) { return QByteArray(content); };
    };
    return {
        {"Empty", cutAt(0), "Portable pixmap: the file is empty"},
        {"MagicOnly", cutAt(2), "Portable pixmap: the file is cut short"},
        {"InsideHeader", cutAt(6), "Portable pixmap: the file is cut short"},
        {"InsidePixels", [](QByteArray f) { return f.left(f.size() - 1); },
         "Portable pixmap: the file is cut short"},
        {"WrongMagic", text("Q6 1 1 255\n..."),
         "Portable pixmap: the file does not start with a P1 to P6 signature"},
        {"ArbitraryMap", text("P7\nWIDTH 1\n"),
         "Portable pixmap: the file does not start with a P1 to P6 signature"},
        {"WidthNotANumber", text("P6 x 1 255\n..."), "Portable pixmap: the width is not a number"},
        {"ZeroMaximum", text("P5 1 1 0\n."),
         "Portable pixmap: the maximum value 0 is not between 1 and 65535"},
        {"HugeMaximum", text("P5 1 1 99999999999999999999\n.."),
         "Portable pixmap: the maximum value 65536 is not between 1 and 65535"},
        {"ZeroHeight", text("P4 8 0\n"), "Portable pixmap: invalid picture size 8 x 0"},
        {"HugeDimensions", text("P6 99999999999999999999 99999999999 255\n"),
         "Portable pixmap: picture of 268435457 x 268435457 pixels is too large to open"},
        {"TooManyPixels", text("P6 20000 20000 255\n"),
         "Portable pixmap: picture of 20000 x 20000 pixels is too large to open"},
        // 10000 x 10000 samples cannot fit in a few bytes: refused before allocating.
        {"HugeClaimInFewBytes", text("P5 10000 10000 255\n......"),
         "Portable pixmap: the file is cut short"},
        {"PlainHugeClaim", text("P1 10000 10000\n0101"), "Portable pixmap: the file is cut short"},
        {"NoSeparatorAfterHeader", text("P5 1 1 255x"),
         "Portable pixmap: no white space after the header"},
        {"PlainBitmapOtherDigit", text("P1 2 1\n0 2"),
         "Portable pixmap: the pixels hold something other than 0 and 1"},
        {"PlainSampleNotANumber", text("P2 2 1 9\n1 x"),
         "Portable pixmap: the sample is not a number"},
        {"PlainSamplesRunOut", text("P3 2 1 9\n1 2 3 4 5          "),
         "Portable pixmap: the file is cut short"},
    };
}

class PnmCorruptTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(PnmCorruptTest, FailsWithAMessageAndKeepsTheContainer) {
    const QByteArray file = GetParam().damage(encodePnm({"", '6'}));
    fixtures::expectDamagedFileFails(readPnm, file, "damaged.ppm",
                                     "Portable pixmap: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, PnmCorruptTest, ::testing::ValuesIn(corruptPnms()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
