#include "byte_builder.h"
#include "error.h"
#include "fixtures.h"
#include "formats/readers.h"

#include <QImage>
#include <array>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vellumark;
using fixtures::ByteBuilder;

namespace {

constexpr int kWidth = 10; // not a multiple of 8, so rows are padded
constexpr int kHeight = 2;

const std::array<QRgb, 16> kEga = {
    0xFF000000, 0xFF0000AA, 0xFF00AA00, 0xFF00AAAA, 0xFFAA0000, 0xFFAA00AA, 0xFFAA5500, 0xFFAAAAAA,
    0xFF555555, 0xFF5555FF, 0xFF55FF55, 0xFF55FFFF, 0xFFFF5555, 0xFFFF55FF, 0xFFFFFF55, 0xFFFFFFFF,
};

enum class Palette { Header, None, End };

struct PcxCase {
    const char* name;
    unsigned bits;
    unsigned planes;
    unsigned version = 5;
    Palette palette = Palette::Header;
    bool encoded = true;
    bool runsAcrossLines = false;
};

void PrintTo(const PcxCase& c, std::ostream* out) {
    *out << c.name;
}

// Palette entry i of the test files: distinct colours.
QRgb paletteColour(unsigned i) {
    return qRgb(int(i * 17 + 3) & 0xFF, int(i * 101 + 50) & 0xFF, int(255 - i * 7) & 0xFF);
}

// Index or colour of each pixel, rows from the top.
unsigned indexAt(const PcxCase& c, int x, int y) {
    const unsigned levels = 1u << (c.bits * c.planes);
    return unsigned(x * 7 + y * 5 + (x * y) % 3) % std::min(levels, 256u);
}

QRgb rgbaAt(int x, int y) {
    return qRgba(x * 20, y * 90 + 10, 255 - x * 9, x == 3 ? 0 : 255);
}

unsigned bytesPerLine(const PcxCase& c) {
    const unsigned bytes = (kWidth * c.bits + 7) / 8;
    return bytes + (bytes & 1);
}

QByteArray planarLines(const PcxCase& c) {
    const unsigned bpl = bytesPerLine(c);
    QByteArray data;
    for (int y = 0; y < kHeight; ++y) {
        QByteArray line(qsizetype(bpl) * c.planes, '\0');
        for (int x = 0; x < kWidth; ++x) {
            if (c.bits == 8 && c.planes >= 3) {
                const QRgb colour = rgbaAt(x, y);
                const int channels[] = {qRed(colour), qGreen(colour), qBlue(colour),
                                        qAlpha(colour)};
                for (unsigned p = 0; p < c.planes; ++p) {
                    line[p * bpl + x] = char(channels[p]);
                }
                continue;
            }
            const unsigned index = indexAt(c, x, y);
            if (c.bits == 8) {
                line[x] = char(index);
            } else if (c.bits == 4) {
                line[x / 2] = char(line[x / 2] | (index << ((x & 1) ? 0 : 4)));
            } else if (c.bits == 2) {
                line[x / 4] = char(line[x / 4] | (index << (6 - 2 * (x & 3))));
            } else {
                for (unsigned p = 0; p < c.planes; ++p) {
                    const int at = int(p * bpl) + x / 8;
                    line[at] = char(line[at] | (((index >> p) & 1) << (7 - (x & 7))));
                }
            }
        }
        data += line;
    }
    return data;
}

// Runs of up to 63 equal bytes; a single byte of 0xC0 or more needs a run of one. Lines are
// encoded one by one unless runs may carry on into the next line.
QByteArray runLengthEncode(const QByteArray& data, qsizetype lineLength, bool acrossLines) {
    QByteArray out;
    const qsizetype chunk = acrossLines ? data.size() : lineLength;
    for (qsizetype start = 0; start < data.size(); start += chunk) {
        const qsizetype end = std::min(data.size(), start + chunk);
        qsizetype i = start;
        while (i < end) {
            qsizetype run = 1;
            while (i + run < end && run < 63 && data[i + run] == data[i]) {
                ++run;
            }
            if (run > 1 || std::uint8_t(data[i]) >= 0xC0) {
                out.append(char(0xC0 | run));
            }
            out.append(data[i]);
            i += run;
        }
    }
    return out;
}

QByteArray encodePcx(const PcxCase& c) {
    ByteBuilder header;
    header.u8(0x0A).u8(c.version).u8(c.encoded ? 1 : 0).u8(c.bits);
    header.u16le(4).u16le(7).u16le(4 + kWidth - 1).u16le(7 + kHeight - 1); // a window
    header.u16le(72).u16le(72);
    for (unsigned i = 0; i < 16; ++i) {
        const QRgb colour = c.palette == Palette::Header ? paletteColour(i) : 0;
        header.u8(qRed(colour)).u8(qGreen(colour)).u8(qBlue(colour));
    }
    header.u8(0).u8(c.planes).u16le(bytesPerLine(c)).u16le(1).padTo(128);
    const QByteArray lines = planarLines(c);
    header.append(c.encoded ? runLengthEncode(lines, bytesPerLine(c) * c.planes, c.runsAcrossLines)
                            : lines);
    if (c.palette == Palette::End) {
        header.u8(12);
        for (unsigned i = 0; i < 256; ++i) {
            const QRgb colour = paletteColour(i);
            header.u8(qRed(colour)).u8(qGreen(colour)).u8(qBlue(colour));
        }
    }
    return header;
}

QRgb expectedAt(const PcxCase& c, int x, int y) {
    if (c.bits == 8 && c.planes >= 3) {
        return c.planes == 4 ? rgbaAt(x, y) : (rgbaAt(x, y) | 0xFF000000);
    }
    const unsigned index = indexAt(c, x, y);
    if (c.bits == 8) {
        return c.palette == Palette::End ? paletteColour(index) : qRgb(index, index, index);
    }
    if (c.bits * c.planes == 1 && c.palette == Palette::None) {
        return index ? 0xFFFFFFFF : 0xFF000000;
    }
    return c.palette == Palette::Header ? paletteColour(index) : kEga[index];
}

std::vector<PcxCase> pcxCases() {
    return {
        {"Mono", 1, 1, 5, Palette::None},
        {"MonoWithPalette", 1, 1},
        {"FourColourPlanes", 1, 2},
        {"EightColourPlanes", 1, 3},
        {"SixteenColourPlanes", 1, 4},
        {"SixteenColourPlanesVersion3", 1, 4, 3, Palette::None},
        {"SixteenColourPlanesEmptyPalette", 1, 4, 5, Palette::None},
        {"TwoBitsPacked", 2, 1},
        {"FourBitsPacked", 4, 1},
        {"EightBitsEndPalette", 8, 1, 5, Palette::End},
        {"EightBitsGrey", 8, 1, 5, Palette::None},
        {"Rgb", 8, 3},
        {"Rgba", 8, 4},
        {"Uncompressed", 8, 1, 5, Palette::End, false},
        {"UncompressedPlanes", 1, 4, 5, Palette::Header, false},
        {"RunsAcrossLines", 8, 3, 5, Palette::Header, true, true},
    };
}

class PcxDecodeTest : public ::testing::TestWithParam<PcxCase> {};

TEST_P(PcxDecodeTest, DecodesToTheExpectedPixels) {
    const PcxCase& c = GetParam();
    const QByteArray file = encodePcx(c);
    const auto graphic = readPcx({fixtures::bytesOf(file), {}});
    EXPECT_EQ(graphic->kind(), GraphicKind::Pcx);
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
    const bool alpha = c.planes == 4 && c.bits == 8;
    EXPECT_EQ(image.format(), alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    std::vector<QRgb> expected;
    std::vector<QRgb> onWhite;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            expected.push_back(expectedAt(c, x, y));
            onWhite.push_back(fixtures::onWhite(expected.back()));
        }
    }
    EXPECT_EQ(fixtures::colourList(image), expected);
    for (const char* name : {"a.pcx", "b.PCC", "c.scr"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fixtures::workingPictureColours(file, QString::fromLatin1(name)), onWhite);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, PcxDecodeTest, ::testing::ValuesIn(pcxCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PcxReader, AFourthPlaneOfZerosIsNotTransparency) {
    PcxCase c = {"", 8, 4};
    QByteArray file = encodePcx(c);
    // Re-encode with the alpha plane zeroed: lines hold R, G, B, A planes of 10 bytes.
    QByteArray lines = planarLines(c);
    for (int y = 0; y < kHeight; ++y) {
        lines.replace(y * 40 + 30, 10, QByteArray(10, '\0'));
    }
    file = file.left(128) + runLengthEncode(lines, 40, false);
    const QImage image = fixtures::imageOf(*readPcx({fixtures::bytesOf(file), {}}));
    EXPECT_EQ(image.pixel(3, 0), rgbaAt(3, 0) | 0xFF000000);
    EXPECT_EQ(qAlpha(image.pixel(0, 1)), 255);
}

QByteArray goodPcx() {
    return encodePcx({"", 8, 1, 5, Palette::End});
}

std::vector<fixtures::DamagedFile> corruptPcxs() {
    using fixtures::cutAt;
    using fixtures::patched;
    return {
        {"Empty", cutAt(0), "PCX: the file is empty"},
        {"InsideHeader", cutAt(60), "PCX: the file is cut short"},
        {"HeaderOnly", cutAt(128), "PCX: the file is cut short"},
        {"InsidePixels", cutAt(135), "PCX: the file is cut short"},
        {"WrongSignature", [](QByteArray f) { return patched(f, 0, {0x0B}); },
         "PCX: the file does not start with the PCX signature"},
        {"UnknownEncoding", [](QByteArray f) { return patched(f, 2, {2}); },
         "PCX: unknown encoding 2"},
        {"UnsupportedLayout", [](QByteArray f) { return patched(f, 65, {2}); },
         "PCX: 8 bits a pixel in 2 planes are not supported"},
        {"SeventeenPlanes", [](QByteArray f) { return patched(patched(f, 3, {1}), 65, {17}); },
         "PCX: 1 bits a pixel in 17 planes are not supported"},
        {"WindowInsideOut",
         [](QByteArray f) {
             return patched(f, 4, {0x20, 0});
         },
         "PCX: invalid picture size -18 x 2"},
        {"HugeDimensions",
         [](QByteArray f) {
             return patched(f, 8, {0xFF, 0xFF, 0xFF, 0xFF});
         },
         "PCX: picture of 65532 x 65529 pixels is too large to open"},
        {"RowsTooNarrow",
         [](QByteArray f) {
             return patched(f, 66, {4, 0});
         },
         "PCX: rows of 4 bytes cannot hold 10 pixels"},
        // 10000 x 10000 pixels cannot come out of a few hundred bytes.
        {"HugeClaimInFewBytes",
         [](QByteArray f) {
             return patched(patched(f, 8, {0x13, 0x27, 0x16, 0x27}), 66, {0x10, 0x27}).left(600);
         },
         "PCX: the file is cut short"},
    };
}

class PcxCorruptTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(PcxCorruptTest, FailsWithAPcxMessageAndKeepsTheContainer) {
    const QByteArray file = GetParam().damage(goodPcx());
    fixtures::expectDamagedFileFails(readPcx, file, "damaged.pcx", "PCX: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, PcxCorruptTest, ::testing::ValuesIn(corruptPcxs()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
