/*
 * Encodes small PNGs in memory with libpng and checks what readPng makes of them. A PngFixture
 * says what to write, and packRow and encodePng turn it into bytes. For a PngCase, expectationOf
 * builds both the fixture and a function giving the colour due at a pixel, so expected values come
 * from the raw samples and not from the reader. The damage and cut-short tests all start from
 * storedRgb, an uncompressed picture in which a position in the file can be worked out from the
 * row size, and change or cut its bytes before reading.
 */
#include "error.h"
#include "fixtures.h"
#include "formats/picture_container.h"
#include "formats/readers.h"

#include <QByteArray>
#include <QImage>
#include <csetjmp>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <vector>

#include <png.h>
#include <zlib.h>

using namespace vellumark;

namespace {

// What the fixture encoder writes. Samples are the raw values of each channel at the
// file's bit depth, or palette indices.
struct PngFixture {
    int width = 10;
    // With both sides above 4 none of the seven Adam7 passes is empty, so the interlaced cases go
    // through every pass.
    int height = 9;
    int colourType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    // The zlib level; 0 stores the rows uncompressed.
    int compressionLevel = 6;
    std::vector<png_color> palette;
    // May be shorter than the palette; entries past its end are opaque.
    std::vector<png_byte> paletteAlpha;
    // For grey and RGB without an alpha channel: pixels whose samples all equal this key are
    // transparent. It ends up in the same tRNS chunk as paletteAlpha, so a fixture sets one or the
    // other.
    std::optional<png_color_16> transparentKey;
    // Must return at least as many values as channelsOf gives, each fitting the bit depth: below 8
    // bits packRow ORs them into shared bytes, where a larger value would spill into its
    // neighbours.
    std::function<std::vector<unsigned>(int x, int y)> samples;
};

int channelsOf(int colourType) {
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    // A palette pixel is a single index, whatever the palette's colours hold.
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}

// Packs one row as PNG lays it out before filtering, keeping its place as a bit offset so that one
// loop serves all depths.
std::vector<png_byte> packRow(const PngFixture& fixture, int y) {
    const int channels = channelsOf(fixture.colourType);
    const int depth = fixture.bitDepth;
    // Rounded up to whole bytes: 10 one-bit pixels take (10 + 7) / 8 = 2 bytes. The zero fill is
    // needed because small samples are ORed in.
    std::vector<png_byte> row((std::size_t(fixture.width) * channels * depth + 7) / 8, 0);
    std::size_t bit = 0;
    for (int x = 0; x < fixture.width; ++x) {
        const std::vector<unsigned> values = fixture.samples(x, y);
        for (int c = 0; c < channels; ++c) {
            const unsigned value = values[std::size_t(c)];
            if (depth == 16) {
                // PNG stores 16-bit samples high byte first.
                row[bit / 8] = png_byte(value >> 8);
                row[bit / 8 + 1] = png_byte(value);
            } else if (depth == 8) {
                row[bit / 8] = png_byte(value);
            } else {
                // The leftmost pixel takes the highest bits. At depth 2 the third pixel starts at
                // bit 4 and is shifted by 8 - 2 - 4 = 2.
                row[bit / 8] |= png_byte(value << (8 - depth - bit % 8));
            }
            bit += std::size_t(depth);
        }
    }
    return row;
}

// libpng's write callback; the io pointer is the QByteArray that encodePng passes to
// png_set_write_fn.
void appendToByteArray(png_structp png, png_bytep data, std::size_t length) {
    static_cast<QByteArray*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

QByteArray encodePng(const PngFixture& fixture) {
    std::vector<std::vector<png_byte>> rows;
    std::vector<png_bytep> rowPointers;
    for (int y = 0; y < fixture.height; ++y) {
        rows.push_back(packRow(fixture, y));
    }
    // libpng takes an array of row pointers, which point into rows, so rows must stay unchanged
    // until png_write_image has returned.
    for (auto& row : rows) {
        rowPointers.push_back(row.data());
    }
    QByteArray bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error jumps back to this line instead of returning. Keep objects with destructors
    // out of the code between here and the end of the libpng calls, since jumping past one is
    // undefined behaviour.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("fixture encoder failed");
    }
    png_set_write_fn(png, &bytes, appendToByteArray, nullptr);
    png_set_compression_level(png, fixture.compressionLevel);
    png_set_IHDR(png, info, png_uint_32(fixture.width), png_uint_32(fixture.height),
                 fixture.bitDepth, fixture.colourType,
                 fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!fixture.palette.empty()) {
        png_set_PLTE(png, info, fixture.palette.data(), int(fixture.palette.size()));
    }
    if (!fixture.paletteAlpha.empty()) {
        png_set_tRNS(png, info, fixture.paletteAlpha.data(), int(fixture.paletteAlpha.size()),
                     nullptr);
    }
    if (fixture.transparentKey) {
        png_color_16 key = *fixture.transparentKey;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    // Writes the header chunks from what was set above, so the png_set calls have to come first.
    // png_write_image then runs the Adam7 passes itself when the header asks for interlacing.
    png_write_info(png, info);
    png_write_image(png, rowPointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// An 8-bit value that differs from pixel to pixel and from channel to channel.
unsigned pattern(int x, int y, int channel) {
    // For example, pattern(3, 2, 0) is 159 + 194 + 7 = 360, which the mask cuts to 104.
    return unsigned(x * 53 + y * 97 + channel * 71 + 7) & 0xFF;
}

// A sample at the given depth whose 8-bit reading is exact.
unsigned sampleAt(int depth, unsigned value8) {
    // Multiplying by 257 repeats the byte, 0x12 becoming 0x1212, so dropping the low byte and
    // rounding give the same 8-bit value.
    if (depth == 16) {
        return value8 * 257;
    }
    // Keeps the top bits: 104 at depth 4 becomes 6.
    return value8 >> (8 - depth);
}

// The expected 8-bit value of a sample. Small depths are stretched to the full range, so 2 at
// depth 2 gives 2 * 255 / 3 = 170. The plain shift for 16 bits is right only for samples made by
// sampleAt; for others the reader is expected to round.
unsigned to8Bits(int depth, unsigned sample) {
    if (depth == 16) {
        return sample >> 8;
    }
    return sample * 255 / ((1u << depth) - 1);
}

struct PngCase {
    // Becomes part of the gtest name, so it must be unique and hold only letters and digits.
    const char* name;
    int colourType;
    int bitDepth;
    // Says where transparency comes from besides an alpha channel; cases with an alpha channel of
    // their own leave it at None.
    enum Transparency { None, PaletteAlpha, Key } transparency = None;
};

std::vector<PngCase> pngCases() {
    // Follows the pairs PNG allows: grey from 1 to 16 bits, palettes up to 8, and RGB or an alpha
    // channel at 8 and 16 only. A key is tried only on types without an alpha channel.
    std::vector<PngCase> cases = {
        {"Grey1", PNG_COLOR_TYPE_GRAY, 1},
        {"Grey2", PNG_COLOR_TYPE_GRAY, 2},
        {"Grey4", PNG_COLOR_TYPE_GRAY, 4},
        {"Grey8", PNG_COLOR_TYPE_GRAY, 8},
        {"Grey16", PNG_COLOR_TYPE_GRAY, 16},
        {"GreyAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"GreyAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {"Rgb8", PNG_COLOR_TYPE_RGB, 8},
        {"Rgb16", PNG_COLOR_TYPE_RGB, 16},
        {"Rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"Rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
        {"Palette1", PNG_COLOR_TYPE_PALETTE, 1},
        {"Palette2", PNG_COLOR_TYPE_PALETTE, 2},
        {"Palette4", PNG_COLOR_TYPE_PALETTE, 4},
        {"Palette8", PNG_COLOR_TYPE_PALETTE, 8},
        {"Palette4WithAlpha", PNG_COLOR_TYPE_PALETTE, 4, PngCase::PaletteAlpha},
        {"Palette8WithAlpha", PNG_COLOR_TYPE_PALETTE, 8, PngCase::PaletteAlpha},
        {"Grey4WithKey", PNG_COLOR_TYPE_GRAY, 4, PngCase::Key},
        {"Grey8WithKey", PNG_COLOR_TYPE_GRAY, 8, PngCase::Key},
        {"Grey16WithKey", PNG_COLOR_TYPE_GRAY, 16, PngCase::Key},
        {"Rgb8WithKey", PNG_COLOR_TYPE_RGB, 8, PngCase::Key},
        {"Rgb16WithKey", PNG_COLOR_TYPE_RGB, 16, PngCase::Key},
    };
    return cases;
}

// The fixture of a case and the colour (or full transparency) expected at each pixel.
struct PngExpectation {
    PngFixture fixture;
    std::function<std::optional<QRgb>(int x, int y)> colour; // nullopt: alpha 0
    // Decides the image format the reader must choose: ARGB32 when true, BGR888 when false.
    bool withAlpha;
};

// Fills in the fixture first and then builds the colour function from copies of it, so the two
// cannot drift apart.
PngExpectation expectationOf(const PngCase& c, bool interlaced) {
    PngExpectation e;
    PngFixture& f = e.fixture;
    f.colourType = c.colourType;
    f.bitDepth = c.bitDepth;
    f.interlaced = interlaced;
    const int depth = c.bitDepth;
    const int channels = channelsOf(c.colourType);
    // Captures by value, because the function is called long after this one has returned.
    f.samples = [depth, channels](int x, int y) {
        std::vector<unsigned> values;
        for (int channel = 0; channel < channels; ++channel) {
            values.push_back(sampleAt(depth, pattern(x, y, channel)));
        }
        return values;
    };
    const auto samples = f.samples;

    if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
        // sampleAt gives values below 1 << depth, so an index always finds an entry. Blue is 255 -
        // i, which makes all entries differ even where red and green wrap.
        const int entries = 1 << depth;
        for (int i = 0; i < entries; ++i) {
            f.palette.push_back({png_byte(i * 37 + 11), png_byte(i * 91 + 3), png_byte(255 - i)});
        }
        if (c.transparency == PngCase::PaletteAlpha) {
            // The last entry is left out and stays opaque.
            constexpr png_byte kAlphas[] = {0, 128, 255, 40};
            // Entries 0, 4, 8 and so on get alpha 0, which supplies the fully transparent pixels
            // the test insists on.
            for (int i = 0; i + 1 < entries; ++i) {
                f.paletteAlpha.push_back(kAlphas[i % 4]);
            }
        }
    }
    // A key equal to the sample of one pixel, so some pixels match it.
    const std::vector<unsigned> keySample = samples(3, 2);
    if (c.transparency == PngCase::Key) {
        png_color_16 key{};
        if (channels == 1) {
            key.gray = png_uint_16(keySample[0]);
        } else {
            key.red = png_uint_16(keySample[0]);
            key.green = png_uint_16(keySample[1]);
            key.blue = png_uint_16(keySample[2]);
        }
        f.transparentKey = key;
    }

    e.withAlpha = (c.colourType & PNG_COLOR_MASK_ALPHA) || c.transparency != PngCase::None;
    // A copy, because the returned function must not refer to the local result it is stored in.
    const PngFixture fixtureCopy = f;
    const PngCase::Transparency transparency = c.transparency;
    e.colour = [fixtureCopy, samples, keySample, transparency, depth,
                channels](int x, int y) -> std::optional<QRgb> {
        const std::vector<unsigned> s = samples(x, y);
        // Compares raw samples in all channels at the file's depth, before any reduction to 8
        // bits.
        if (transparency == PngCase::Key && s == keySample) {
            return std::nullopt;
        }
        if (fixtureCopy.colourType == PNG_COLOR_TYPE_PALETTE) {
            const png_color& entry = fixtureCopy.palette[s[0]];
            int alpha = 255;
            // An index past the alpha list keeps 255, which covers the last entry and palettes
            // with no alpha at all.
            if (s[0] < fixtureCopy.paletteAlpha.size()) {
                alpha = fixtureCopy.paletteAlpha[s[0]];
            }
            // For a fully transparent pixel the colour is left open; the test then looks at the
            // alpha alone.
            if (alpha == 0) {
                return std::nullopt;
            }
            return qRgba(entry.red, entry.green, entry.blue, alpha);
        }
        std::vector<int> v;
        for (unsigned sample : s) {
            v.push_back(int(to8Bits(depth, sample)));
        }
        switch (channels) {
        case 1:
            return qRgb(v[0], v[0], v[0]);
        case 2:
            // Grey with alpha: the second sample is the alpha and the first serves as red, green
            // and blue.
            return v[1] == 0 ? std::nullopt : std::optional<QRgb>(qRgba(v[0], v[0], v[0], v[1]));
        case 3:
            return qRgb(v[0], v[1], v[2]);
        default:
            return v[3] == 0 ? std::nullopt : std::optional<QRgb>(qRgba(v[0], v[1], v[2], v[3]));
        }
    };
    return e;
}

class PngDecodeTest : public ::testing::TestWithParam<std::tuple<PngCase, bool>> {};

TEST_P(PngDecodeTest, EveryPixelComesBackExactly) {
    const auto& [c, interlaced] = GetParam();
    const PngExpectation e = expectationOf(c, interlaced);
    const QByteArray file = encodePng(e.fixture);
    const auto graphic = readPng({fixtures::bytesOf(file), {}});
    ASSERT_TRUE(graphic);
    EXPECT_EQ(graphic->kind(), GraphicKind::Png);
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), QSize(e.fixture.width, e.fixture.height));
    // Opaque files must come back without an alpha channel. QImage::pixel reports alpha 255 for
    // such a format, so the comparison with qRgb values below still holds.
    ASSERT_EQ(image.format(), e.withAlpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    int transparentPixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const std::optional<QRgb> expected = e.colour(x, y);
            const QRgb actual = image.pixel(x, y);
            if (!expected) {
                ++transparentPixels;
                EXPECT_EQ(qAlpha(actual), 0) << x << "," << y;
            } else {
                EXPECT_EQ(actual, *expected)
                    << x << "," << y << " got " << std::hex << actual << " expected " << *expected;
            }
        }
    }
    if (c.transparency != PngCase::None) {
        // Without this a fixture that happened to hold no transparent pixel would pass while
        // leaving that branch untried.
        EXPECT_GT(transparentPixels, 0) << "the fixture should hold transparent pixels";
    }
}

// Runs each case plain and interlaced; the suffix keeps the names apart, as in Grey1 and
// Grey1Interlaced.
INSTANTIATE_TEST_SUITE_P(ColourTypesAndDepths, PngDecodeTest,
                         ::testing::Combine(::testing::ValuesIn(pngCases()), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Interlaced" : "");
                         });

TEST(PngReader, TransparentPartsTurnWhiteInTheWorkingPicture) {
    PngFixture f;
    f.width = 4;
    f.height = 1;
    f.colourType = PNG_COLOR_TYPE_PALETTE;
    f.bitDepth = 2;
    f.palette = {{10, 20, 30}, {200, 0, 0}, {0, 0, 200}, {1, 2, 3}};
    // One entry fewer than the palette, so the fourth colour is opaque. The sample function uses x
    // as the index, giving one pixel per entry.
    f.paletteAlpha = {0, 255, 128};
    f.samples = [](int x, int) { return std::vector<unsigned>{unsigned(x)}; };
    PictureContainer picture;
    picture.loadFromBytes(fixtures::bytesOf(encodePng(f)), "cut-out.PNG");
    EXPECT_EQ(picture.graphic()->kind(), GraphicKind::Png);
    // The white background comes in at this step; the bitmap is looked at only after it.
    ConvertTo24Bit(picture);
    ASSERT_NE(picture.bitmap(), nullptr);
    const QImage& bitmap = *picture.bitmap();
    EXPECT_EQ(fixtures::rgbAt(bitmap, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(fixtures::rgbAt(bitmap, 1, 0), 0xC80000u);
    // Half-transparent blue over white.
    EXPECT_NEAR(qRed(bitmap.pixel(2, 0)), 127, 2);
    // Blue is 200 * 128 / 255 + 255 * 127 / 255, about 227, and red is the white part alone, 127.
    // The tolerance of 2 allows for rounding.
    EXPECT_NEAR(qBlue(bitmap.pixel(2, 0)), 227, 2);
    EXPECT_EQ(fixtures::rgbAt(bitmap, 3, 0), 0x010203u);
}

TEST(PngReader, SixteenBitSamplesAreRoundedToEightBits) {
    PngFixture f;
    f.width = 4;
    f.height = 1;
    f.colourType = PNG_COLOR_TYPE_GRAY;
    f.bitDepth = 16;
    // 0x12FF tells rounding from dropping the low byte: its high byte is 18, but 19 is expected.
    const std::vector<unsigned> values = {0x12FF, 0x1270, 0xFFFF, 0x0000};
    f.samples = [values](int x, int) { return std::vector<unsigned>{values[std::size_t(x)]}; };
    const auto graphic = readPng({fixtures::bytesOf(encodePng(f)), {}});
    const QImage& image = fixtures::imageOf(*graphic);
    EXPECT_EQ(image.pixel(0, 0), qRgb(19, 19, 19)); // 4863 / 257 = 18.9
    EXPECT_EQ(image.pixel(1, 0), qRgb(18, 18, 18)); // 4720 / 257 = 18.4
    EXPECT_EQ(image.pixel(2, 0), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(3, 0), qRgb(0, 0, 0));
}

// A 64 x 64 RGB picture stored without compression, so the file's length follows its rows.
PngFixture storedRgb(bool interlaced) {
    PngFixture f;
    f.width = 64;
    f.height = 64;
    f.interlaced = interlaced;
    // At level 0 each row of the plain picture costs 1 + 64 * 3 = 193 bytes, about 12 KB in all,
    // with little added by chunk and block headers.
    f.compressionLevel = 0;
    f.samples = [](int x, int y) {
        return std::vector<unsigned>{pattern(x, y, 0), pattern(x, y, 1), pattern(x, y, 2)};
    };
    return f;
}

QRgb storedRgbColour(int x, int y) {
    return qRgb(int(pattern(x, y, 0)), int(pattern(x, y, 1)), int(pattern(x, y, 2)));
}

// Makes a changed chunk valid again. A chunk is a 4-byte length, a 4-byte type, the data and a CRC
// over type and data. The length is read from the file, so it must still be right: for IHDR at 8
// with 13 bytes of data, the CRC goes to 8 + 8 + 13 = 29.
void setChunkCrc(QByteArray& file, qsizetype chunkStart) {
    const quint32 length =
        (quint32(uchar(file[chunkStart])) << 24) | (quint32(uchar(file[chunkStart + 1])) << 16) |
        (quint32(uchar(file[chunkStart + 2])) << 8) | quint32(uchar(file[chunkStart + 3]));
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(file.constData() + chunkStart + 4),
                            uInt(length + 4));
    const qsizetype at = chunkStart + 8 + qsizetype(length);
    for (int i = 0; i < 4; ++i) {
        file[at + i] = char((crc >> (24 - 8 * i)) & 0xFF);
    }
}

void setBigEndian(QByteArray& file, qsizetype at, quint32 value) {
    for (int i = 0; i < 4; ++i) {
        file[at + i] = char((value >> (24 - 8 * i)) & 0xFF);
    }
}

// IHDR starts at 8; its width at 16 and height at 20.
QByteArray withSize(QByteArray file, quint32 width, quint32 height) {
    setBigEndian(file, 16, width);
    setBigEndian(file, 20, height);
    // With the old CRC the reader would stop at the checksum and never judge the size.
    setChunkCrc(file, 8);
    return file;
}

std::vector<fixtures::DamagedFile> corruptPngs() {
    using fixtures::cutAt;
    // The search finds the type field; the chunk itself starts 4 bytes earlier, at its length.
    const auto idat = [](const QByteArray& file) { return file.indexOf("IDAT") - 4; };
    // The signature takes 8 bytes and IHDR 25, so the cuts at 5, 8, 20 and 33 fall inside the
    // signature, behind it, inside the header and behind that. BeforeFirstRow leaves 4 bytes of
    // pixel data, too few for a row. The last 12 bytes, kept by NoPixelData, are the empty IEND
    // chunk.
    return {
        {"Empty", cutAt(0), nullptr},
        {"InsideSignature", cutAt(5), "PNG: the file is cut short"},
        {"SignatureOnly", cutAt(8), "PNG: the file is cut short"},
        {"InsideHeader", cutAt(20), "PNG: the file is cut short"},
        {"HeaderOnly", cutAt(33), "PNG: the file is cut short"},
        {"BeforeFirstRow", [idat](QByteArray file) { return file.left(idat(file) + 12); },
         "PNG: the file is cut short"},
        {"SignatureByteFlipped",
         [](QByteArray file) {
             file[1] = 'p';
             return file;
         },
         "PNG: Not a PNG file"},
        {"HeaderCrcWrong",
         [](QByteArray file) {
             // Byte 19 is the low byte of the width, so 64 becomes 65; the CRC is left stale
             // because the mismatch is what this case is about.
             file[19] = char(file[19] ^ 0x01);
             return file;
         },
         "PNG: IHDR: CRC error"},
        {"HugeDimensions", [](QByteArray file) { return withSize(file, 100000, 100000); },
         "PNG: picture of 100000 x 100000 pixels is too large to open"},
        {"WidthPastTheLimit", [](QByteArray file) { return withSize(file, 1u << 30, 1); }, nullptr},
        {"ZeroWidth", [](QByteArray file) { return withSize(file, 0, 64); }, nullptr},
        {"PixelDataNotDeflate",
         [idat](QByteArray file) {
             const qsizetype chunk = idat(file);
             file[chunk + 8] = char(0xFF); // zlib header
             file[chunk + 9] = char(0xFF);
             // The CRC is made right again so that the bad zlib header is what fails.
             setChunkCrc(file, chunk);
             return file;
         },
         nullptr},
        {"NoPixelData", [idat](QByteArray file) { return file.left(idat(file)) + file.right(12); },
         nullptr},
    };
}

class PngCorruptTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(PngCorruptTest, FailsWithAPngMessageAndKeepsTheContainer) {
    const QByteArray file = GetParam().damage(encodePng(storedRgb(false)));
    fixtures::expectDamagedFileFails(readPng, file, "damaged.png", "PNG: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, PngCorruptTest, ::testing::ValuesIn(corruptPngs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngReader, FileCutShortInsidePixelDataKeepsTheRowsThatArrived) {
    const QByteArray whole = encodePng(storedRgb(false));
    // Half of the file ends near row 31, so row 20 has arrived in full and row 63 has not.
    const QByteArray cut = whole.left(whole.size() / 2);
    const auto graphic = readPng({fixtures::bytesOf(cut), {}});
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), QSize(64, 64));
    ASSERT_EQ(image.format(), QImage::Format_BGR888);
    for (int x = 0; x < 64; ++x) {
        EXPECT_EQ(image.pixel(x, 0), storedRgbColour(x, 0));
        EXPECT_EQ(image.pixel(x, 20), storedRgbColour(x, 20));
        EXPECT_EQ(image.pixel(x, 63), qRgb(255, 255, 255)); // missing rows are white
    }
}

TEST(PngReader, InterlacedFileCutShortShowsItsFirstPasses) {
    const QByteArray whole = encodePng(storedRgb(true));
    // Passes one to five hold half the pixels; cut inside pass six.
    const QByteArray cut = whole.left(whole.size() * 3 / 5);
    const auto graphic = readPng({fixtures::bytesOf(cut), {}});
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), QSize(64, 64));
    // Pixels of the first passes are exact; the last row (pass seven) repeats the one above.
    for (const QPoint at : {QPoint(0, 0), QPoint(4, 0), QPoint(2, 4), QPoint(8, 56)}) {
        EXPECT_EQ(image.pixel(at), storedRgbColour(at.x(), at.y())) << at.x() << "," << at.y();
    }
    // Odd rows come only in pass seven, and row 63 is its last, so it is missing here; (10, 62)
    // was delivered by pass five.
    EXPECT_EQ(image.pixel(10, 63), storedRgbColour(10, 62));

    // Cut before the first pass is complete: nothing worth showing.
    const QByteArray early = whole.left(whole.indexOf("IDAT") + 60);
    EXPECT_THROW(readPng({fixtures::bytesOf(early), {}}), Error);
}

} // namespace
