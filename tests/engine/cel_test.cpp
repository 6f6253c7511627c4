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

unsigned indexAt(int x, int y) {
    return x >= 3 ? 9 : unsigned(x * 3 + y * 5 + 1); // a run of 9s at the right of each row
}

// Palette entry i in 6-bit components, and as the 8-bit colour it stands for.
std::array<unsigned, 3> sixBit(unsigned i) {
    return {(i * 5) % 64, (i * 11 + 7) % 64, 63 - i % 64};
}

QRgb sixBitColour(unsigned i) {
    const auto c = sixBit(i);
    auto scale = [](unsigned v) { return int((v * 255 + 31) / 63); };
    return qRgb(scale(c[0]), scale(c[1]), scale(c[2]));
}

QRgb eightBitColour(unsigned i) {
    return qRgb(int(i * 13) & 0xFF, int(255 - i), int(i * 7 + 100) & 0xFF);
}

QByteArray pixelBytes() {
    ByteBuilder out;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            out.u8(indexAt(x, y));
        }
    }
    return out;
}

QByteArray animatorPicture() {
    ByteBuilder file;
    file.u16le(0x9119).u16le(kWidth).u16le(kHeight).u16le(10).u16le(20).u8(8).u8(0);
    file.u32le(kWidth * kHeight).padTo(32);
    for (unsigned i = 0; i < 256; ++i) {
        const auto c = sixBit(i);
        file.u8(c[0]).u8(c[1]).u8(c[2]);
    }
    return file.append(pixelBytes());
}

QByteArray eightBitPalette() {
    ByteBuilder out;
    for (unsigned i = 0; i < 256; ++i) {
        const QRgb c = eightBitColour(i);
        out.u8(qRed(c)).u8(qGreen(c)).u8(qBlue(c));
    }
    return out;
}

ByteBuilder proBlock(unsigned type, const QByteArray& data) {
    ByteBuilder out;
    return out.u32le(std::uint32_t(6 + data.size())).u16le(type).append(data);
}

QByteArray proPicture(unsigned bits = 8) {
    ByteBuilder file;
    file.u32le(0).u16le(0x9500).u16le(kWidth).u16le(kHeight).u16le(0).u16le(0).u32le(0);
    file.u8(bits).padTo(64);
    file.append(proBlock(0, ByteBuilder().u16le(0).append(eightBitPalette())));
    if (bits == 8) {
        file.append(proBlock(1, pixelBytes()));
    } else {
        ByteBuilder mask;
        for (int y = 0; y < kHeight; ++y) {
            unsigned byte = 0;
            for (int x = 0; x < kWidth; ++x) {
                byte |= (indexAt(x, y) % 2) << (7 - x);
            }
            mask.u8(byte);
        }
        file.append(proBlock(2, mask));
    }
    return file;
}

ByteBuilder flicChunk(unsigned type, const QByteArray& data) {
    ByteBuilder out;
    out.u32le(std::uint32_t(6 + data.size() + data.size() % 2)).u16le(type).append(data);
    return data.size() % 2 ? out.u8(0) : out;
}

// Each line: an unused packet count, then a repeat of the first two pixels and a copy of
// the third, then the run of 9s.
QByteArray byteRun() {
    ByteBuilder out;
    for (int y = 0; y < kHeight; ++y) {
        out.u8(0);
        out.u8(1).u8(indexAt(0, y)).u8(1).u8(indexAt(1, y));
        out.u8(0xFF).u8(indexAt(2, y));
        out.u8(2).u8(9);
    }
    return out;
}

enum class Flic { Flc, Fli, Copy, Black, NoPixels, DamagedRuns };

QByteArray flic(Flic kind) {
    ByteBuilder frame;
    std::vector<QByteArray> chunks;
    ByteBuilder colours;
    if (kind == Flic::Fli) {
        // 6-bit colours: skip 0, then all 256 (count 0).
        colours.u16le(1).u8(0).u8(0);
        for (unsigned i = 0; i < 256; ++i) {
            const auto c = sixBit(i);
            colours.u8(c[0]).u8(c[1]).u8(c[2]);
        }
        chunks.push_back(flicChunk(11, colours));
    } else {
        // Two packets: entries 0 to 4, then skip 5 and set the rest.
        const QByteArray palette = eightBitPalette();
        colours.u16le(2).u8(0).u8(5).append(palette.left(15)).u8(5).u8(246).append(palette.mid(30));
        chunks.push_back(flicChunk(4, colours));
    }
    chunks.push_back(flicChunk(18, ByteBuilder().fill(20, 1))); // a postage stamp
    if (kind == Flic::Copy) {
        chunks.push_back(flicChunk(16, pixelBytes()));
    } else if (kind == Flic::Black) {
        chunks.push_back(flicChunk(15, byteRun()));
        chunks.push_back(flicChunk(13, {}));
    } else if (kind == Flic::DamagedRuns) {
        // The first line copies 128 bytes, more than the chunk holds.
        chunks.push_back(flicChunk(15, fixtures::patched(byteRun(), 1, {0x80})));
    } else if (kind != Flic::NoPixels) {
        chunks.push_back(flicChunk(15, byteRun()));
    }
    for (const QByteArray& c : chunks) {
        frame.append(c);
    }
    ByteBuilder frameChunk;
    frameChunk.u32le(std::uint32_t(16 + frame.size())).u16le(0xF1FA).u16le(unsigned(chunks.size()));
    frameChunk.u16le(0).u16le(0).u16le(0).u16le(0).append(frame);

    const bool fli = kind == Flic::Fli;
    ByteBuilder file;
    file.u32le(0).u16le(fli ? 0xAF11 : 0xAF12).u16le(2).u16le(kWidth).u16le(kHeight).u16le(8);
    file.padTo(80).u32le(fli ? 0 : 128).padTo(128);
    if (!fli) {
        // A prefix chunk holding the cel's placement.
        const QByteArray placement = flicChunk(3, ByteBuilder().u16le(1).u16le(2).fill(12));
        file.u32le(std::uint32_t(16 + placement.size())).u16le(0xF100).u16le(1).fill(8);
        file.append(placement);
    }
    // The header's offset of the first frame is filled in below.
    const auto frameOffset = std::uint32_t(file.size());
    file.append(frameChunk);
    // A second frame that paints everything with entry 1, never shown.
    file.append(
        ByteBuilder().u32le(16 + 6 + 1).u16le(0xF1FA).u16le(1).fill(8).append(flicChunk(13, {})));
    QByteArray bytes = file;
    if (!fli) {
        bytes =
            fixtures::patched(bytes, 80, {int(frameOffset & 0xFF), int(frameOffset >> 8), 0, 0});
    }
    return bytes;
}

struct CelCase {
    const char* name;
    QByteArray file;
    bool sixBitPalette;
    bool paletteGap = false; // entries 5 to 9 never set, so black
    bool black = false;
    bool mask = false;
};

void PrintTo(const CelCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<CelCase> celCases() {
    return {
        {.name = "AnimatorPicture", .file = animatorPicture(), .sixBitPalette = true},
        {.name = "AnimatorProPicture", .file = proPicture(), .sixBitPalette = false},
        {.name = "AnimatorProMask", .file = proPicture(1), .sixBitPalette = false, .mask = true},
        {.name = "ProCelRunLength",
         .file = flic(Flic::Flc),
         .sixBitPalette = false,
         .paletteGap = true},
        {.name = "ProCelCopy",
         .file = flic(Flic::Copy),
         .sixBitPalette = false,
         .paletteGap = true},
        {.name = "ProCelBlack",
         .file = flic(Flic::Black),
         .sixBitPalette = false,
         .paletteGap = true,
         .black = true},
        {.name = "FliSixBitColours", .file = flic(Flic::Fli), .sixBitPalette = true},
    };
}

class CelDecodeTest : public ::testing::TestWithParam<CelCase> {};

TEST_P(CelDecodeTest, DecodesToTheExpectedPixels) {
    const CelCase& c = GetParam();
    const auto graphic = readCel({fixtures::bytesOf(c.file), {}});
    EXPECT_EQ(graphic->kind(), GraphicKind::AutodeskCel);
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
    EXPECT_EQ(image.format(), QImage::Format_BGR888);
    std::vector<QRgb> expected;
    std::vector<QRgb> rgb;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const unsigned index = c.black ? 0 : indexAt(x, y);
            const bool unset = c.paletteGap && index >= 5 && index < 10;
            expected.push_back(c.mask            ? (index % 2 ? 0xFF000000 : 0xFFFFFFFF)
                               : unset           ? 0xFF000000
                               : c.sixBitPalette ? sixBitColour(index)
                                                 : eightBitColour(index));
            rgb.push_back(expected.back() & 0xFFFFFF);
        }
    }
    EXPECT_EQ(fixtures::colourList(image), expected);
    for (const char* name : {"a.cel", "b.PIC"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fixtures::workingPictureColours(c.file, QString::fromLatin1(name)), rgb);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, CelDecodeTest, ::testing::ValuesIn(celCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct CorruptCel {
    const char* name;
    QByteArray file;
    const char* message;
};

void PrintTo(const CorruptCel& c, std::ostream* out) {
    *out << c.name;
}

std::vector<CorruptCel> corruptCels() {
    using fixtures::patched;
    const QByteArray animator = animatorPicture();
    const QByteArray pro = proPicture();
    const QByteArray cel = flic(Flic::Flc);
    const qsizetype frame = 128 + 16 + 6 + 16; // the frame chunk of the cel
    return {
        {"Empty", {}, "Autodesk CEL/PIC: the file is empty"},
        {"UnknownLayout", "GIF89a......",
         "Autodesk CEL/PIC: the file is neither an Animator picture nor a flic"},
        {"AnimatorInsideHeader", animator.left(20), "Autodesk CEL/PIC: the file is cut short"},
        {"AnimatorInsidePalette", animator.left(500), "Autodesk CEL/PIC: the file is cut short"},
        {"AnimatorInsidePixels", animator.left(animator.size() - 1),
         "Autodesk CEL/PIC: the file is cut short"},
        {"AnimatorFourBits", patched(animator, 10, {4}),
         "Autodesk CEL/PIC: 4 bits a pixel are not supported"},
        {"AnimatorCompressed", patched(animator, 11, {1}),
         "Autodesk CEL/PIC: unknown compression 1"},
        {"AnimatorZeroWidth", patched(animator, 2, {0, 0}),
         "Autodesk CEL/PIC: invalid picture size 0 x 3"},
        {"AnimatorHuge", patched(animator, 2, {0xFF, 0xFF, 0xFF, 0xFF}),
         "Autodesk CEL/PIC: picture of 65535 x 65535 pixels is too large to open"},
        {"AnimatorHugeClaimInFewBytes", patched(animator, 2, {0x10, 0x27, 0x10, 0x27}),
         "Autodesk CEL/PIC: the file is cut short"},
        {"ProInsideHeader", pro.left(40), "Autodesk CEL/PIC: the file is cut short"},
        {"ProInsideBlock", pro.left(pro.size() - 3), "Autodesk CEL/PIC: the file is cut short"},
        {"ProNoPixels", pro.left(64 + 6 + 2 + 768), "Autodesk CEL/PIC: the file holds no pixels"},
        {"ProBlockTooSmall", patched(pro, 64, {3, 0, 0, 0}),
         "Autodesk CEL/PIC: a block of 3 bytes is invalid"},
        {"ProPixelsTooFew", patched(pro.left(pro.size() - 5), 64 + 6 + 2 + 768, {6 + 10}),
         "Autodesk CEL/PIC: the file is cut short"},
        {"ProTwoBits", patched(pro, 18, {2}), "Autodesk CEL/PIC: 2 bits a pixel are not supported"},
        {"CelInsideHeader", cel.left(100), "Autodesk CEL/PIC: the file is cut short"},
        {"CelNoFrame", cel.left(128 + 16 + 20), "Autodesk CEL/PIC: the file is cut short"},
        {"CelInsideFrame", cel.left(frame + 40), "Autodesk CEL/PIC: the file is cut short"},
        {"CelSixteenBits", patched(cel, 12, {16}),
         "Autodesk CEL/PIC: 16 bits a pixel are not supported"},
        {"CelHuge", patched(cel, 8, {0xFF, 0xFF, 0xFF, 0xFF}),
         "Autodesk CEL/PIC: picture of 65535 x 65535 pixels is too large to open"},
        {"CelRunLengthTooShortForThePicture", patched(cel, 8, {0x10, 0x27, 0x10, 0x27}),
         "Autodesk CEL/PIC: the file is cut short"},
        {"CelFrameWithoutPixels", flic(Flic::NoPixels),
         "Autodesk CEL/PIC: the first frame holds no pixels"},
        {"CelChunkSizeZero", patched(cel, frame, {0, 0, 0, 0}),
         "Autodesk CEL/PIC: the file is cut short"},
        {"CelRunsCutShort", flic(Flic::DamagedRuns), "Autodesk CEL/PIC: the file is cut short"},
    };
}

class CelCorruptTest : public ::testing::TestWithParam<CorruptCel> {};

TEST_P(CelCorruptTest, FailsWithAMessageAndKeepsTheContainer) {
    fixtures::expectDamagedFileFails(readCel, GetParam().file, "damaged.cel",
                                     "Autodesk CEL/PIC: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, CelCorruptTest, ::testing::ValuesIn(corruptCels()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
