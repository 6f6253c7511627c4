#include "byte_builder.h"
#include "error.h"
#include "fixtures.h"
#include "formats/readers.h"

#include <QImage>
#include <bit>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vellumark;
using fixtures::ByteBuilder;

namespace {

constexpr int kWidth = 4;
constexpr int kHeight = 2;

enum Mode : unsigned { kBitmap = 0, kGrey = 1, kIndexed = 2, kRgb = 3, kCmyk = 4, kDuotone = 8 };

struct PsdCase {
    const char* name;
    Mode mode;
    unsigned depth;
    bool rle;
    unsigned extraChannels = 0;
    bool mergedAlpha = false; // a negative layer count: the first extra channel is transparency
    bool large = false;       // version 2
    int transparentIndex = -1;
};

void PrintTo(const PsdCase& c, std::ostream* out) {
    *out << c.name;
}

unsigned colourChannels(Mode mode) {
    return mode == kRgb ? 3 : mode == kCmyk ? 4 : 1;
}

// 32-bit samples are linear light; these come out as exact 8-bit sRGB values.
const float kLinear[] = {0.0f, 1.0f, 0.5f, 0.2158605f, 0.001f};
const int kLinearAs8Bits[] = {0, 255, 188, 128, 3};

int base(int x, int y, unsigned c) {
    return (x * 50 + y * 110 + int(c) * 30 + 20) & 0xFF;
}

bool isAlpha(const PsdCase& p, unsigned c) {
    return c == colourChannels(p.mode) && p.mergedAlpha;
}

int alphaAt(int x, int y) {
    return (x + y) % 3 == 0 ? 0 : 255;
}

// A channel's row as stored.
QByteArray channelRow(const PsdCase& p, unsigned c, int y) {
    ByteBuilder row;
    if (p.mode == kBitmap) {
        int bits = 0;
        for (int x = 0; x < kWidth; ++x) {
            bits |= (base(x, y, 0) & 0x20 ? 1 : 0) << (7 - x);
        }
        return row.u8(unsigned(bits));
    }
    for (int x = 0; x < kWidth; ++x) {
        const bool alpha = isAlpha(p, c);
        const int eight = alpha ? alphaAt(x, y) : c > colourChannels(p.mode) ? 0x55 : base(x, y, c);
        if (p.depth == 8) {
            row.u8(unsigned(eight));
        } else if (p.depth == 16) {
            row.u16be(unsigned(eight) * 257);
        } else {
            const float value = alpha ? float(eight) / 255 : kLinear[(x + y + int(c)) % 5];
            row.u32be(std::bit_cast<std::uint32_t>(value));
        }
    }
    return row;
}

QRgb paletteColour(int i) {
    return qRgb(i, 255 - i, (i * 7) & 0xFF);
}

QRgb expectedAt(const PsdCase& p, int x, int y) {
    auto sample = [&](unsigned c) {
        return p.depth == 32 ? kLinearAs8Bits[(x + y + int(c)) % 5] : base(x, y, c);
    };
    QRgb colour = 0;
    switch (p.mode) {
    case kBitmap:
        colour = base(x, y, 0) & 0x20 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        break;
    case kIndexed:
        colour = base(x, y, 0) == p.transparentIndex ? 0 : paletteColour(base(x, y, 0));
        break;
    case kGrey:
    case kDuotone:
        colour = qRgb(sample(0), sample(0), sample(0));
        break;
    case kRgb:
        colour = qRgb(sample(0), sample(1), sample(2));
        break;
    case kCmyk: // stored as 255 minus the ink
        colour = qRgb(sample(0) * sample(3) / 255, sample(1) * sample(3) / 255,
                      sample(2) * sample(3) / 255);
        break;
    }
    if (p.mergedAlpha) {
        colour = (colour & 0xFFFFFF) | (QRgb(alphaAt(x, y)) << 24);
    }
    return colour;
}

// PackBits: runs of two or more as 1 - n and the byte, others copied after n - 1.
QByteArray packBits(const QByteArray& data) {
    QByteArray out;
    qsizetype i = 0;
    while (i < data.size()) {
        qsizetype run = 1;
        while (i + run < data.size() && run < 128 && data[i + run] == data[i]) {
            ++run;
        }
        if (run >= 2) {
            out.append(char(1 - run)).append(data[i]);
            i += run;
            continue;
        }
        qsizetype copy = 1;
        while (i + copy < data.size() && copy < 128 &&
               !(i + copy + 1 < data.size() && data[i + copy] == data[i + copy + 1])) {
            ++copy;
        }
        out.append(char(copy - 1)).append(data.mid(i, copy));
        i += copy;
    }
    return out;
}

QByteArray encodePsd(const PsdCase& p) {
    const unsigned channels = colourChannels(p.mode) + p.extraChannels;
    ByteBuilder file;
    file.text("8BPS").u16be(p.large ? 2 : 1).fill(6).u16be(channels);
    file.u32be(kHeight).u32be(kWidth).u16be(p.depth).u16be(p.mode);

    ByteBuilder modeData;
    if (p.mode == kIndexed) {
        for (int part = 0; part < 3; ++part) {
            for (int i = 0; i < 256; ++i) {
                const QRgb colour = paletteColour(i);
                modeData.u8(unsigned(part == 0   ? qRed(colour)
                                     : part == 1 ? qGreen(colour)
                                                 : qBlue(colour)));
            }
        }
    } else if (p.mode == kDuotone) {
        modeData.fill(30, 7); // duotone inks and curves, not needed to show the picture
    }
    file.u32be(std::uint32_t(modeData.size())).append(modeData);

    // An unrelated resource with an odd name and odd length, then the transparency index.
    ByteBuilder resources;
    resources.text("8BIM").u16be(1000).u8(3).text("abc").u32be(3).bytes({1, 2, 3}).u8(0);
    if (p.transparentIndex >= 0) {
        resources.text("8BIM").u16be(1047).u16be(0).u32be(2).u16be(unsigned(p.transparentIndex));
    }
    file.u32be(std::uint32_t(resources.size())).append(resources);

    // Layer information of no layers whose count says whether the merged picture has alpha.
    ByteBuilder layers;
    p.large ? layers.u32be(0).u32be(2) : layers.u32be(2);
    layers.u16be(p.mergedAlpha ? 0xFFFF : 0).u32be(0);
    p.large ? file.u32be(0).u32be(std::uint32_t(layers.size()))
            : file.u32be(std::uint32_t(layers.size()));
    file.append(layers);

    file.u16be(p.rle ? 1 : 0);
    std::vector<QByteArray> rows;
    for (unsigned c = 0; c < channels; ++c) {
        for (int y = 0; y < kHeight; ++y) {
            rows.push_back(p.rle ? packBits(channelRow(p, c, y)) : channelRow(p, c, y));
        }
    }
    if (p.rle) {
        for (const QByteArray& row : rows) {
            p.large ? file.u32be(std::uint32_t(row.size())) : file.u16be(unsigned(row.size()));
        }
    }
    for (const QByteArray& row : rows) {
        file.append(row);
    }
    return file;
}

std::vector<PsdCase> psdCases() {
    return {
        {"BitmapRaw", kBitmap, 1, false},
        {"BitmapRle", kBitmap, 1, true},
        {"GreyRaw", kGrey, 8, false},
        {"GreyRle", kGrey, 8, true},
        {"Grey16", kGrey, 16, true},
        {"Grey32", kGrey, 32, false},
        {"GreyWithAlpha", kGrey, 8, true, 1, true},
        {"Duotone", kDuotone, 8, true},
        {"Indexed", kIndexed, 8, false},
        {"IndexedTransparent", kIndexed, 8, true, 0, false, false, 90},
        {"RgbRaw", kRgb, 8, false},
        {"RgbRle", kRgb, 8, true},
        {"Rgb16", kRgb, 16, true},
        {"Rgb32", kRgb, 32, false},
        {"RgbWithAlpha", kRgb, 8, true, 1, true},
        {"Rgb16WithAlpha", kRgb, 16, false, 2, true},
        {"Rgb32WithAlpha", kRgb, 32, true, 1, true},
        // A saved selection is not transparency.
        {"RgbWithAnExtraChannel", kRgb, 8, true, 1, false},
        {"CmykRle", kCmyk, 8, true},
        {"Cmyk16Raw", kCmyk, 16, false},
        {"CmykWithAlpha", kCmyk, 8, true, 1, true},
        {"LargeDocumentRgb", kRgb, 8, true, 0, false, true},
        {"LargeDocumentWithAlpha", kRgb, 16, false, 1, true, true},
    };
}

class PsdDecodeTest : public ::testing::TestWithParam<PsdCase> {};

TEST_P(PsdDecodeTest, DecodesTheMergedPictureToTheExpectedPixels) {
    const PsdCase& p = GetParam();
    const QByteArray file = encodePsd(p);
    const auto graphic = readPsd({fixtures::bytesOf(file), {}});
    EXPECT_EQ(graphic->kind(), GraphicKind::Psd);
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
    const bool alpha = p.mergedAlpha || p.transparentIndex >= 0;
    EXPECT_EQ(image.format(), alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    std::vector<QRgb> expected;
    std::vector<QRgb> onWhite;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            expected.push_back(expectedAt(p, x, y));
            if (!alpha) {
                expected.back() |= 0xFF000000;
            }
            onWhite.push_back(fixtures::onWhite(expected.back()));
        }
    }
    EXPECT_EQ(fixtures::colourList(image), expected);
    for (const char* name : {"a.psd", "b.PDD"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fixtures::workingPictureColours(file, QString::fromLatin1(name)), onWhite);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, PsdDecodeTest, ::testing::ValuesIn(psdCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PsdReader, IndexedTransparencyShowsWhite) {
    const PsdCase p = {"", kIndexed, 8, true, 0, false, false, base(1, 0, 0)};
    const QByteArray file = encodePsd(p);
    const std::vector<QRgb> colours = fixtures::workingPictureColours(file, "x.psd");
    ASSERT_EQ(colours.size(), std::size_t(kWidth * kHeight));
    EXPECT_EQ(colours[1], 0xFFFFFFu);
    EXPECT_EQ(colours[0], paletteColour(base(0, 0, 0)) & 0xFFFFFF);
}

// Offsets in the RGB file made by encodePsd({"", kRgb, 8, true}).
constexpr qsizetype kResourcesLength = 26 + 4; // after the empty colour mode data
constexpr qsizetype kLayersLength = kResourcesLength + 4 + 18;
constexpr qsizetype kCompression = kLayersLength + 4 + 10;
constexpr qsizetype kRowLengths = kCompression + 2;

QByteArray goodPsd() {
    return encodePsd({"", kRgb, 8, true});
}

std::vector<fixtures::DamagedFile> corruptPsds() {
    using fixtures::cutAt;
    using fixtures::patched;
    return {
        {"Empty", cutAt(0), "Photoshop: the file is empty"},
        {"InsideSignature", cutAt(3),
         "Photoshop: the file does not start with the signature \"8BPS\""},
        {"InsideHeader", cutAt(20), "Photoshop: the file is cut short"},
        {"InsideResources", cutAt(kResourcesLength + 8), "Photoshop: the file is cut short"},
        {"InsideRowLengths", cutAt(kRowLengths + 3), "Photoshop: the file is cut short"},
        {"InsideRows", [](QByteArray f) { return f.left(f.size() - 2); },
         "Photoshop: the file is cut short"},
        {"RawCutShort",
         [](QByteArray) {
             const QByteArray raw = encodePsd({"", kRgb, 8, false});
             return raw.left(raw.size() - 1);
         },
         "Photoshop: the file is cut short"},
        {"WrongSignature",
         [](QByteArray f) {
             return patched(f, 0, {'8', 'B', 'P', 'T'});
         },
         "Photoshop: the file does not start with the signature \"8BPS\""},
        {"Version3",
         [](QByteArray f) {
             return patched(f, 4, {0, 3});
         },
         "Photoshop: unknown version 3"},
        {"NoChannels",
         [](QByteArray f) {
             return patched(f, 12, {0, 0});
         },
         "Photoshop: 0 channels are invalid"},
        {"TooFewChannels",
         [](QByteArray f) {
             return patched(f, 12, {0, 2});
         },
         "Photoshop: 2 channels are too few for the colour mode"},
        {"Depth7",
         [](QByteArray f) {
             return patched(f, 22, {0, 7});
         },
         "Photoshop: 7 bits a channel are not supported"},
        {"Lab",
         [](QByteArray f) {
             return patched(f, 24, {0, 9});
         },
         "Photoshop: Lab colour pictures are not supported"},
        {"Multichannel",
         [](QByteArray f) {
             return patched(f, 24, {0, 7});
         },
         "Photoshop: multichannel pictures are not supported"},
        {"UnknownMode",
         [](QByteArray f) {
             return patched(f, 24, {0, 5});
         },
         "Photoshop: unknown colour mode 5"},
        {"IndexedWithoutPalette",
         [](QByteArray f) {
             return patched(f, 24, {0, 2});
         },
         "Photoshop: the palette of an indexed picture is missing"},
        {"ZeroWidth",
         [](QByteArray f) {
             return patched(f, 18, {0, 0, 0, 0});
         },
         "Photoshop: invalid picture size 0 x 2"},
        {"HugeDimensions",
         [](QByteArray f) {
             return patched(f, 14, {0, 1, 0, 0, 0, 1, 0, 0});
         },
         "Photoshop: picture of 65536 x 65536 pixels is too large to open"},
        {"HugeClaimInFewBytes",
         [](QByteArray f) {
             return patched(f, 14, {0, 0, 0x27, 0x10, 0, 0, 0x27, 0x10});
         },
         "Photoshop: the file is cut short"},
        {"ZipCompression",
         [](QByteArray f) {
             return patched(f, kCompression, {0, 2});
         },
         "Photoshop: ZIP-compressed merged pictures are not supported"},
        {"UnknownCompression",
         [](QByteArray f) {
             return patched(f, kCompression, {0, 9});
         },
         "Photoshop: unknown compression 9"},
        {"SectionLongerThanTheFile",
         [](QByteArray f) {
             return patched(f, 26, {0x7F, 0, 0, 0});
         },
         "Photoshop: the file is cut short"},
        {"RowTooShortForTheWidth",
         [](QByteArray f) {
             return patched(f, kRowLengths, {0, 1});
         },
         "Photoshop: a compressed row is too short for the picture's width"},
        {"DamagedRow",
         [](QByteArray f) {
             // The first row's first count asks for more bytes than the row holds.
             const qsizetype rows = kRowLengths + 2 * 3 * kHeight;
             return patched(f, rows, {0x7F});
         },
         "Photoshop: a compressed row is damaged"},
    };
}

class PsdCorruptTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(PsdCorruptTest, FailsWithAPhotoshopMessageAndKeepsTheContainer) {
    const QByteArray file = GetParam().damage(goodPsd());
    fixtures::expectDamagedFileFails(readPsd, file, "damaged.psd",
                                     "Photoshop: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, PsdCorruptTest, ::testing::ValuesIn(corruptPsds()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
