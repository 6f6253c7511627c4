#include "byte_builder.h"
#include "error.h"
#include "fixtures.h"
#include "formats/readers.h"

#include <QImage>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vellumark;
using fixtures::ByteBuilder;

namespace {

enum Storage { kMapped = 1, kTrue = 2, kGrey = 3 };

// How a case stores the picture.
struct TgaCase {
    const char* name;
    Storage storage;
    unsigned pixelBits;    // 8 or 16 for mapped and grey; 15, 16, 24 or 32 for true colour
    unsigned mapEntryBits; // mapped only
    unsigned descriptor;   // alpha bits, 0x10 right to left, 0x20 top down
    bool rle;
    bool alpha;                // the decoded picture keeps the picture's alpha
    std::vector<QRgb> picture; // 3 x 2, rows from the top
};

void PrintTo(const TgaCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr int kWidth = 3;
constexpr int kHeight = 2;

// Colours whose channels survive 5 bits: each is (c << 3) | (c >> 2).
constexpr QRgb kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;
constexpr QRgb kMixed = 0xFF8442C6, kWhite = 0xFFFFFFFF, kBlack = 0xFF000000;
constexpr QRgb kClear = 0x00000000;

std::vector<QRgb> colourPicture() {
    return {kRed, kGreen, kBlue, kMixed, kWhite, kBlack};
}

std::vector<QRgb> greyPicture(bool withAlpha) {
    return {0xFF000000, 0xFF404040, 0xFF808080, withAlpha ? 0x00FFFFFF : 0xFFC0C0C0,
            0xFFFFFFFF, 0xFF101010};
}

std::vector<QRgb> alphaPicture() {
    return {kRed, kClear, kBlue, 0x00FFFFFF, kWhite, kBlack};
}

void appendValue(ByteBuilder& out, QRgb c, unsigned bits, bool grey) {
    if (grey) {
        out.u8(qRed(c));
        if (bits == 16) {
            out.u8(qAlpha(c));
        }
        return;
    }
    switch (bits) {
    case 15:
    case 16:
        out.u16le((qAlpha(c) >= 128 ? 0x8000u : 0u) | unsigned(qRed(c) >> 3) << 10 |
                  unsigned(qGreen(c) >> 3) << 5 | unsigned(qBlue(c) >> 3));
        break;
    case 24:
        out.u8(qBlue(c)).u8(qGreen(c)).u8(qRed(c));
        break;
    default:
        out.u8(qBlue(c)).u8(qGreen(c)).u8(qRed(c)).u8(qAlpha(c));
        break;
    }
}

// Run-length packets over a stream of pixels of `size` bytes: repeats for runs of two or more,
// raw packets otherwise, at most 128 pixels each.
QByteArray runLengthEncode(const QByteArray& pixels, int size) {
    const int count = int(pixels.size()) / size;
    auto at = [&](int i) { return pixels.mid(qsizetype(i) * size, size); };
    QByteArray out;
    int i = 0;
    while (i < count) {
        int run = 1;
        while (i + run < count && run < 128 && at(i + run) == at(i)) {
            ++run;
        }
        if (run >= 2) {
            out.append(char(0x80 | (run - 1)));
            out += at(i);
            i += run;
            continue;
        }
        int raw = 1;
        while (i + raw < count && raw < 128 &&
               (i + raw + 1 >= count || at(i + raw) != at(i + raw + 1))) {
            ++raw;
        }
        out.append(char(raw - 1));
        out += pixels.mid(qsizetype(i) * size, qsizetype(raw) * size);
        i += raw;
    }
    return out;
}

QByteArray encodeTga(const TgaCase& c, const QByteArray& id = "vellumark") {
    const bool topDown = c.descriptor & 0x20;
    const bool rightToLeft = c.descriptor & 0x10;
    std::vector<QRgb> map;
    const unsigned mapFirst = 5;
    if (c.storage == kMapped) {
        for (QRgb colour : c.picture) {
            if (std::find(map.begin(), map.end(), colour) == map.end()) {
                map.push_back(colour);
            }
        }
    }
    ByteBuilder pixels;
    for (int stored = 0; stored < kHeight; ++stored) {
        const int y = topDown ? stored : kHeight - 1 - stored;
        for (int i = 0; i < kWidth; ++i) {
            const int x = rightToLeft ? kWidth - 1 - i : i;
            const QRgb colour = c.picture[std::size_t(y * kWidth + x)];
            if (c.storage == kMapped) {
                const auto index =
                    unsigned(std::find(map.begin(), map.end(), colour) - map.begin());
                if (c.pixelBits == 8) {
                    pixels.u8(index + mapFirst);
                } else {
                    pixels.u16le(index + mapFirst);
                }
            } else {
                appendValue(pixels, colour, c.pixelBits, c.storage == kGrey);
            }
        }
    }
    const int pixelSize = int(c.pixelBits == 15 ? 16 : c.pixelBits) / 8;
    ByteBuilder file;
    file.u8(unsigned(id.size()))
        .u8(c.storage == kMapped ? 1 : 0)
        .u8(c.storage + (c.rle ? 8 : 0))
        .u16le(c.storage == kMapped ? mapFirst : 0)
        .u16le(unsigned(map.size()))
        .u8(c.storage == kMapped ? c.mapEntryBits : 0)
        .u16le(0)
        .u16le(0)
        .u16le(kWidth)
        .u16le(kHeight)
        .u8(c.pixelBits)
        .u8(c.descriptor)
        .append(id);
    for (QRgb colour : map) {
        appendValue(file, colour, c.mapEntryBits, false);
    }
    file.append(c.rle ? runLengthEncode(pixels, pixelSize) : pixels.data());
    return file;
}

std::vector<TgaCase> tgaCases() {
    const auto colours = colourPicture();
    return {
        {"True24BottomUp", kTrue, 24, 0, 0x00, false, false, colours},
        {"True24TopDown", kTrue, 24, 0, 0x20, false, false, colours},
        {"True24RightToLeft", kTrue, 24, 0, 0x10, false, false, colours},
        {"True24TopDownRightToLeft", kTrue, 24, 0, 0x30, false, false, colours},
        {"True32Alpha", kTrue, 32, 0, 0x08, false, true, alphaPicture()},
        {"True32NoAlphaBits", kTrue, 32, 0, 0x00, false, false, colours},
        {"True16AttributeBit", kTrue, 16, 0, 0x21, false, true, alphaPicture()},
        {"True16NoAlphaBits", kTrue, 16, 0, 0x00, false, false, colours},
        {"True15", kTrue, 15, 0, 0x00, false, false, colours},
        {"Mapped24", kMapped, 8, 24, 0x00, false, false, colours},
        {"Mapped16BitIndices", kMapped, 16, 24, 0x20, false, false, colours},
        {"Mapped15", kMapped, 8, 15, 0x00, false, false, colours},
        {"Mapped32Alpha", kMapped, 8, 32, 0x08, false, true, alphaPicture()},
        {"Grey8", kGrey, 8, 0, 0x00, false, false, greyPicture(false)},
        {"Grey16Alpha", kGrey, 16, 0, 0x28, false, true, greyPicture(true)},
        {"Rle24", kTrue, 24, 0, 0x00, true, false, colours},
        {"Rle24TopDownRightToLeft", kTrue, 24, 0, 0x30, true, false, colours},
        {"Rle32Alpha", kTrue, 32, 0, 0x08, true, true, alphaPicture()},
        {"Rle16", kTrue, 16, 0, 0x01, true, true, alphaPicture()},
        {"RleMapped", kMapped, 8, 24, 0x00, true, false, colours},
        {"RleGrey", kGrey, 8, 0, 0x20, true, false, greyPicture(false)},
        // Runs that go on from one row into the next.
        {"RleRunsAcrossRows",
         kTrue,
         24,
         0,
         0x00,
         true,
         false,
         {kBlue, kGreen, kGreen, kRed, kBlue, kBlue}},
    };
}

class TgaDecodeTest : public ::testing::TestWithParam<TgaCase> {};

TEST_P(TgaDecodeTest, DecodesToTheExpectedPixels) {
    const TgaCase& c = GetParam();
    const QByteArray file = encodeTga(c);
    const auto graphic = readTga({fixtures::bytesOf(file), {}});
    EXPECT_EQ(graphic->kind(), GraphicKind::Targa);
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
    EXPECT_EQ(image.format(), c.alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    std::vector<QRgb> expected = c.picture;
    if (!c.alpha) {
        for (QRgb& colour : expected) {
            colour |= 0xFF000000;
        }
    }
    EXPECT_EQ(fixtures::colourList(image), expected);

    // Every extension reads it; transparent parts are white in the working picture.
    std::vector<QRgb> onWhite;
    for (QRgb colour : expected) {
        onWhite.push_back(fixtures::onWhite(colour));
    }
    for (const char* name : {"a.tga", "b.WIN", "c.vst", "d.vda", "e.icb"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fixtures::workingPictureColours(file, QString::fromLatin1(name)), onWhite);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, TgaDecodeTest, ::testing::ValuesIn(tgaCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Appends a version 2 extension area with the given attributes type, and the footer.
QByteArray withExtensionArea(QByteArray file, unsigned attributesType) {
    const auto offset = std::uint32_t(file.size());
    ByteBuilder out;
    out.append(file).u16le(495).padTo(offset + 494).u8(attributesType);
    out.u32le(offset).u32le(0).text("TRUEVISION-XFILE.").u8(0);
    return out;
}

TEST(TgaReader, ExtensionAreaDecidesWhetherAlphaCounts) {
    const TgaCase alpha32 = {"", kTrue, 32, 0, 0x08, false, true, alphaPicture()};
    const QByteArray plain = encodeTga(alpha32);
    for (unsigned type : {0u, 1u, 2u}) {
        SCOPED_TRACE(type);
        const QByteArray file = withExtensionArea(plain, type);
        const QImage image = fixtures::imageOf(*readTga({fixtures::bytesOf(file), {}}));
        EXPECT_EQ(image.format(), QImage::Format_BGR888);
        EXPECT_EQ(fixtures::rgbAt(image, 1, 0), 0x000000u); // a clear black pixel, shown black
    }
    const QByteArray useful = withExtensionArea(plain, 3);
    EXPECT_EQ(fixtures::colourList(fixtures::imageOf(*readTga({fixtures::bytesOf(useful), {}}))),
              alphaPicture());
}

TEST(TgaReader, PremultipliedAlphaIsUndone) {
    // Half-transparent red stored premultiplied: red 128 at alpha 128.
    const QByteArray pixels = ByteBuilder().bytes({0, 0, 128, 128, 0, 0, 0, 0});
    ByteBuilder file;
    file.u8(0).u8(0).u8(kTrue).fill(5).fill(4).u16le(2).u16le(1).u8(32).u8(0x28).append(pixels);
    const QByteArray withArea = withExtensionArea(file, 4);
    const QImage image = fixtures::imageOf(*readTga({fixtures::bytesOf(withArea), {}}));
    EXPECT_EQ(image.pixel(0, 0), qRgba(255, 0, 0, 128));
    EXPECT_EQ(qAlpha(image.pixel(1, 0)), 0);
}

TEST(TgaReader, AlphaBitsThatAreAllZeroMeanOpaque) {
    TgaCase c = {"", kTrue, 32, 0, 0x08, false, false, colourPicture()};
    for (QRgb& colour : c.picture) {
        colour &= 0xFFFFFF;
    }
    const QByteArray file = encodeTga(c);
    const QImage image = fixtures::imageOf(*readTga({fixtures::bytesOf(file), {}}));
    for (QRgb colour : fixtures::colourList(image)) {
        EXPECT_EQ(qAlpha(colour), 255);
    }
    EXPECT_EQ(image.pixel(0, 0), kRed);
}

TEST(TgaReader, IndicesOutsideTheMapAreBlack) {
    // A map of two entries starting at index 10; pixels 9, 10, 11, 12.
    ByteBuilder file;
    file.u8(0).u8(1).u8(kMapped).u16le(10).u16le(2).u8(24);
    file.fill(4).u16le(4).u16le(1).u8(8).u8(0x20);
    file.bytes({0x30, 0x20, 0x10, 0x60, 0x50, 0x40});
    file.bytes({9, 10, 11, 12});
    const QImage image = fixtures::imageOf(*readTga({fixtures::bytesOf(file), {}}));
    EXPECT_EQ(fixtures::colourList(image),
              (std::vector<QRgb>{kBlack, 0xFF102030, 0xFF405060, kBlack}));
}

TEST(TgaReader, TrueColourFileMayCarryAnUnusedMap) {
    ByteBuilder file;
    file.u8(0).u8(1).u8(kTrue).u16le(0).u16le(3).u8(24).fill(4).u16le(1).u16le(1).u8(24).u8(0);
    file.fill(9, 0xEE).bytes({0x33, 0x22, 0x11});
    const QImage image = fixtures::imageOf(*readTga({fixtures::bytesOf(file), {}}));
    EXPECT_EQ(image.pixel(0, 0), 0xFF112233u);
}

QByteArray goodTga() {
    return encodeTga({"", kTrue, 24, 0, 0x00, false, false, colourPicture()});
}

std::vector<fixtures::DamagedFile> corruptTgas() {
    using fixtures::cutAt;
    using fixtures::patched;
    const qsizetype pixelStart = 18 + 9; // header, then the 9-byte id
    return {
        {"Empty", cutAt(0), "Truevision Targa: the file is empty"},
        {"InsideHeader", cutAt(10), "Truevision Targa: the file is cut short"},
        {"InsideId", cutAt(20), "Truevision Targa: the file is cut short"},
        {"InsidePixels", cutAt(pixelStart + 10), "Truevision Targa: the file is cut short"},
        {"LastByteMissing", [](QByteArray f) { return f.left(f.size() - 1); },
         "Truevision Targa: the file is cut short"},
        {"NoImage", [](QByteArray f) { return patched(f, 2, {0}); },
         "Truevision Targa: the file holds no picture"},
        {"Huffman", [](QByteArray f) { return patched(f, 2, {32}); },
         "Truevision Targa: Huffman-compressed pictures are not supported"},
        {"UnknownType", [](QByteArray f) { return patched(f, 2, {5}); },
         "Truevision Targa: unknown image type 5"},
        {"UnknownMapType", [](QByteArray f) { return patched(f, 1, {7}); },
         "Truevision Targa: unknown colour map type 7"},
        {"MappedWithoutMap", [](QByteArray f) { return patched(f, 2, {1}); },
         "Truevision Targa: a colour-mapped picture without a colour map"},
        {"OddDepth", [](QByteArray f) { return patched(f, 16, {12}); },
         "Truevision Targa: true-colour pictures of 12 bits a pixel are not supported"},
        {"ZeroWidth",
         [](QByteArray f) {
             return patched(f, 12, {0, 0});
         },
         "Truevision Targa: invalid picture size 0 x 2"},
        {"HugeDimensions",
         [](QByteArray f) {
             return patched(f, 12, {0xFF, 0xFF, 0xFF, 0xFF});
         },
         "Truevision Targa: picture of 65535 x 65535 pixels is too large to open"},
        // 10000 x 10000 run-length pixels cannot fit in a few bytes: refused before allocating.
        {"HugeRunLengthClaim",
         [](QByteArray f) {
             return patched(patched(f, 2, {10}), 12, {0x10, 0x27, 0x10, 0x27});
         },
         "Truevision Targa: the file is cut short"},
        {"MapCutShort",
         [](QByteArray f) {
             return patched(patched(f, 1, {1}), 5, {0xFF, 0x00, 24});
         },
         "Truevision Targa: the file is cut short"},
    };
}

class TgaCorruptTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(TgaCorruptTest, FailsWithATargaMessageAndKeepsTheContainer) {
    const QByteArray file = GetParam().damage(goodTga());
    fixtures::expectDamagedFileFails(readTga, file, "damaged.tga",
                                     "Truevision Targa: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, TgaCorruptTest, ::testing::ValuesIn(corruptTgas()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TgaReader, RunLengthDataCutShortFails) {
    const QByteArray file = encodeTga({"", kTrue, 24, 0, 0x00, true, false, colourPicture()});
    for (qsizetype keep = 18 + 9; keep < file.size(); ++keep) {
        SCOPED_TRACE(keep);
        fixtures::expectDamagedFileFails(readTga, file.left(keep), "cut.tga", "",
                                         "Truevision Targa: the file is cut short");
    }
}

} // namespace
