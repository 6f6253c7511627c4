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

constexpr int kWidth = 5;
constexpr int kHeight = 3;

struct SgiCase {
    const char* name;
    bool rle;
    unsigned bytesPerChannel;
    unsigned channels;
    unsigned dimension = 3;
    int height = kHeight;
};

void PrintTo(const SgiCase& c, std::ostream* out) {
    *out << c.name;
}

// The 8-bit value of colour channel c at (x, y), rows from the top. The run of equal values at
// the right makes the encoder use both kinds of packet.
unsigned valueAt(int x, int y, unsigned c) {
    if (x >= 3) {
        return 200 + c;
    }
    return unsigned(x * 40 + y * 70 + c * 25 + 5) & 0xFF;
}

bool alphaChannel(unsigned channels, unsigned c) {
    return (channels == 2 && c == 1) || (channels >= 4 && c == 3);
}

unsigned storedValue(const SgiCase& s, int x, int y, unsigned c) {
    // Alpha is 0 or 255 so that the picture on white is exact.
    const unsigned v = alphaChannel(s.channels, c) ? (x == 2 ? 0u : 255u) : valueAt(x, y, c);
    return s.bytesPerChannel == 2 ? v * 257 : v;
}

// Packets of a row: repeats for three or more equal values, copies otherwise, then a 0.
QByteArray encodeRow(const std::vector<unsigned>& values, unsigned unit) {
    ByteBuilder out;
    auto put = [&](unsigned v) { unit == 1 ? out.u8(v) : out.u16be(v); };
    std::size_t i = 0;
    while (i < values.size()) {
        std::size_t run = 1;
        while (i + run < values.size() && run < 127 && values[i + run] == values[i]) {
            ++run;
        }
        if (run >= 3) {
            put(unsigned(run));
            put(values[i]);
            i += run;
            continue;
        }
        std::size_t copy = 0;
        while (i + copy < values.size() && copy < 127 &&
               !(i + copy + 2 < values.size() && values[i + copy] == values[i + copy + 1] &&
                 values[i + copy] == values[i + copy + 2])) {
            ++copy;
        }
        put(0x80 | unsigned(copy));
        for (std::size_t k = 0; k < copy; ++k) {
            put(values[i + k]);
        }
        i += copy;
    }
    put(0);
    return out;
}

QByteArray encodeSgi(const SgiCase& s) {
    ByteBuilder file;
    file.u16be(474).u8(s.rle ? 1 : 0).u8(s.bytesPerChannel).u16be(s.dimension);
    file.u16be(kWidth).u16be(unsigned(s.height)).u16be(s.channels);
    file.u32be(0).u32be(s.bytesPerChannel == 1 ? 255 : 65535).u32be(0);
    file.text("test picture").padTo(104).u32be(0).padTo(512);
    auto rowValues = [&](int stored, unsigned c) {
        std::vector<unsigned> values;
        for (int x = 0; x < kWidth; ++x) {
            values.push_back(storedValue(s, x, s.height - 1 - stored, c));
        }
        return values;
    };
    if (!s.rle) {
        for (unsigned c = 0; c < s.channels; ++c) {
            for (int stored = 0; stored < s.height; ++stored) {
                for (unsigned v : rowValues(stored, c)) {
                    s.bytesPerChannel == 1 ? file.u8(v) : file.u16be(v);
                }
            }
        }
        return file;
    }
    // Rows are laid out last to first, so only the table finds them.
    const unsigned rows = unsigned(s.height) * s.channels;
    std::vector<QByteArray> encoded(rows);
    std::vector<std::uint32_t> starts(rows);
    std::uint32_t at = 512 + rows * 8;
    for (unsigned i = rows; i-- > 0;) {
        encoded[i] = encodeRow(rowValues(int(i % unsigned(s.height)), i / unsigned(s.height)),
                               s.bytesPerChannel);
        starts[i] = at;
        at += std::uint32_t(encoded[i].size());
    }
    for (std::uint32_t start : starts) {
        file.u32be(start);
    }
    for (const QByteArray& row : encoded) {
        file.u32be(std::uint32_t(row.size()));
    }
    for (unsigned i = rows; i-- > 0;) {
        file.append(encoded[i]);
    }
    return file;
}

QRgb expectedAt(const SgiCase& s, int x, int y) {
    auto v = [&](unsigned c) {
        return int(storedValue(s, x, y, c) / (s.bytesPerChannel == 2 ? 257 : 1));
    };
    switch (std::min(s.channels, 4u)) {
    case 1:
        return qRgb(v(0), v(0), v(0));
    case 2:
        return qRgba(v(0), v(0), v(0), v(1));
    case 3:
        return qRgb(v(0), v(1), v(2));
    default:
        return qRgba(v(0), v(1), v(2), v(3));
    }
}

std::vector<SgiCase> sgiCases() {
    return {
        {"VerbatimGrey", false, 1, 1},
        {"VerbatimGreyAlpha", false, 1, 2},
        {"VerbatimRgb", false, 1, 3},
        {"VerbatimRgba", false, 1, 4},
        {"VerbatimRgb16", false, 2, 3},
        {"VerbatimRgba16", false, 2, 4},
        {"RleGrey", true, 1, 1},
        {"RleGreyAlpha", true, 1, 2},
        {"RleRgb", true, 1, 3},
        {"RleRgba", true, 1, 4},
        {"RleRgb16", true, 2, 3},
        {"RleGrey16", true, 2, 1},
        {"FiveChannelsShowTheFirstFour", true, 1, 5},
        {"DimensionTwo", false, 1, 1, 2},
        {"DimensionOne", true, 1, 1, 1, 1},
    };
}

class SgiDecodeTest : public ::testing::TestWithParam<SgiCase> {};

TEST_P(SgiDecodeTest, DecodesToTheExpectedPixels) {
    const SgiCase& s = GetParam();
    const QByteArray file = encodeSgi(s);
    const auto graphic = readSgi({fixtures::bytesOf(file), {}});
    EXPECT_EQ(graphic->kind(), GraphicKind::Sgi);
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), QSize(kWidth, s.height));
    const bool alpha = s.channels == 2 || s.channels >= 4;
    EXPECT_EQ(image.format(), alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    std::vector<QRgb> expected;
    std::vector<QRgb> onWhite;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            expected.push_back(expectedAt(s, x, y));
            onWhite.push_back(fixtures::onWhite(expected.back()));
        }
    }
    EXPECT_EQ(fixtures::colourList(image), expected);
    for (const char* name : {"a.sgi", "b.rgba", "c.RGB", "d.bw"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fixtures::workingPictureColours(file, QString::fromLatin1(name)), onWhite);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, SgiDecodeTest, ::testing::ValuesIn(sgiCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SgiReader, RowsMayShareTheirData) {
    // Both rows of a 4 x 2 grey picture point at one encoded row.
    ByteBuilder file;
    file.u16be(474).u8(1).u8(1).u16be(2).u16be(4).u16be(2).u16be(1).padTo(512);
    file.u32be(528).u32be(528).u32be(4).u32be(4);
    file.bytes({0x82, 10, 20, 2, 30, 0});
    const QImage image = fixtures::imageOf(*readSgi({fixtures::bytesOf(file), {}}));
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(fixtures::rgbAt(image, 0, y), 0x0A0A0Au);
        EXPECT_EQ(fixtures::rgbAt(image, 1, y), 0x141414u);
        EXPECT_EQ(fixtures::rgbAt(image, 3, y), 0x1E1E1Eu);
    }
}

TEST(SgiReader, ARowEndingEarlyLeavesZeros) {
    ByteBuilder file;
    file.u16be(474).u8(1).u8(1).u16be(2).u16be(3).u16be(1).u16be(1).padTo(512);
    file.u32be(520).u32be(3).bytes({0x81, 99, 0});
    const QImage image = fixtures::imageOf(*readSgi({fixtures::bytesOf(file), {}}));
    EXPECT_EQ(fixtures::rgbAt(image, 0, 0), 0x636363u);
    EXPECT_EQ(fixtures::rgbAt(image, 1, 0), 0u);
    EXPECT_EQ(fixtures::rgbAt(image, 2, 0), 0u);
}

QByteArray goodSgi() {
    return encodeSgi({"", true, 1, 3});
}

std::vector<fixtures::DamagedFile> corruptSgis() {
    using fixtures::cutAt;
    using fixtures::patched;
    return {
        {"Empty", cutAt(0), "SGI: the file is empty"},
        {"InsideHeader", cutAt(100), "SGI: the file is cut short"},
        {"InsideTable", cutAt(530), "SGI: the file is cut short"},
        {"InsideRows", [](QByteArray f) { return f.left(f.size() - 3); },
         "SGI: the file is cut short"},
        {"VerbatimCutShort",
         [](QByteArray) {
             return encodeSgi({"", false, 1, 3}).left(512 + 40);
         },
         "SGI: the file is cut short"},
        {"WrongMagic",
         [](QByteArray f) {
             return patched(f, 0, {0x01, 0xDB});
         },
         "SGI: the file does not start with the SGI signature"},
        {"UnknownStorage", [](QByteArray f) { return patched(f, 2, {2}); },
         "SGI: unknown storage format 2"},
        {"ThreeBytesAChannel", [](QByteArray f) { return patched(f, 3, {3}); },
         "SGI: 3 bytes a channel are not supported"},
        {"DimensionFour",
         [](QByteArray f) {
             return patched(f, 4, {0, 4});
         },
         "SGI: unknown dimension 4"},
        {"NoChannels",
         [](QByteArray f) {
             return patched(f, 10, {0, 0});
         },
         "SGI: the picture has no channels"},
        {"ColourMapFile",
         [](QByteArray f) {
             return patched(f, 104, {0, 0, 0, 3});
         },
         "SGI: the file is a colour map, not a picture"},
        {"ZeroWidth",
         [](QByteArray f) {
             return patched(f, 6, {0, 0});
         },
         "SGI: invalid picture size 0 x 3"},
        {"HugeDimensions",
         [](QByteArray f) {
             return patched(f, 6, {0xFF, 0xFF, 0xFF, 0xFF});
         },
         "SGI: picture of 65535 x 65535 pixels is too large to open"},
        {"RowStartPastTheEnd",
         [](QByteArray f) {
             return patched(f, 512, {0, 1, 0, 0});
         },
         "SGI: the file is cut short"},
        {"RowLongerThanThePicture",
         [](QByteArray f) {
             // The first row in the file repeats one value 127 times.
             const qsizetype first = 512 + 9 * 8;
             return patched(f, first, {0x7F, 1, 0});
         },
         "SGI: a compressed row is longer than the picture is wide"},
    };
}

class SgiCorruptTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(SgiCorruptTest, FailsWithAnSgiMessageAndKeepsTheContainer) {
    const QByteArray file = GetParam().damage(goodSgi());
    fixtures::expectDamagedFileFails(readSgi, file, "damaged.sgi", "SGI: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, SgiCorruptTest, ::testing::ValuesIn(corruptSgis()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
