/*
 * Builds small TIFF and EPS files in memory, decodes them with the readers and compares the pixels
 * with colours worked out separately from the reader. Most TIFF files come from a specification
 * that libtiff writes out. JPEG-coded CMYK files and the EPS wrapper are assembled byte by byte
 * instead. Broken inputs start as good files whose bytes or directory tags are then patched, and
 * the tests look at the error text that results. Both the reader functions and the container that
 * loads through them are exercised, and for large files reading from an open file must agree with
 * reading the bytes.
 */
#include "error.h"
#include "fixtures.h"
#include "formats/picture_container.h"
#include "formats/readers.h"
#include "formats/readers/tiff_samples.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include <tiffio.h>

#include <cstdio>
#include <jpeglib.h>

using namespace vellumark;

namespace {

// One TIFF image as libtiff writes it. Samples are given per pixel; the expected colour is
// what the picture shows there.
struct TiffSpec {
    // Also serves as the test name suffix for the parameterised cases.
    const char* name = "";
    int width = 5;
    int height = 3;
    std::uint16_t samples = 3;
    std::uint16_t bits = 8;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::uint16_t extraSample = 0xFFFF; // none
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    // Tiles are 16 x 16 and need pixels of whole bytes, so 1, 4, 10 and 12-bit specs have to stay
    // in strips.
    bool tiled = false;
    std::uint32_t rowsPerStrip = 0; // 0: the whole picture in one strip
    // Called after the standard tags and before pixel data is written, so it can add tags or
    // override earlier ones.
    std::function<void(TIFF*)> moreTags;
    std::vector<std::uint16_t> colourMap; // red, green and blue ramps one after the other
    // Returns one raw value per sample in stored order, even for planar files. Here y counts
    // stored rows, so a bottom-up file has its last visible row at y 0.
    std::function<std::vector<unsigned>(int x, int y)> pixel;
    // Here y counts visible rows from the top. Tests that do their own comparison leave it empty.
    std::function<QRgb(int x, int y)> expected;
};

// Writes the images as the directories of one file, in order.
QByteArray writeTiff(const std::vector<TiffSpec>& pages) {
    // The directory is deleted with its contents when this object goes out of scope, so the file
    // is read into memory before the function returns.
    QTemporaryDir dir;
    const QString path = dir.filePath("fixture.tif");
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!tif) {
        ADD_FAILURE() << "cannot write a TIFF fixture";
        return {};
    }
    // Each pass sets every tag afresh, because TIFFWriteDirectory closes one directory and begins
    // an empty one.
    for (const TiffSpec& s : pages) {
        // TIFFSetField is variadic and can't convert its arguments, so each value must already
        // have the width libtiff reads for that tag.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(s.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(s.height));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.sampleFormat);
        if (s.extraSample != 0xFFFF) {
            const std::uint16_t extra[] = {s.extraSample};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        if (!s.colourMap.empty()) {
            // The one array is cut into thirds: 48 entries for a 4-bit palette give ramps starting
            // at 0, 16 and 32. libtiff takes the ramp length from the bit count, which therefore
            // has to be set earlier.
            const std::size_t n = s.colourMap.size() / 3;
            TIFFSetField(tif, TIFFTAG_COLORMAP, s.colourMap.data(), s.colourMap.data() + n,
                         s.colourMap.data() + 2 * n);
        }
        if (s.photometric == PHOTOMETRIC_SEPARATED) {
            TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        }
        if (s.moreTags) {
            s.moreTags(tif);
        }

        // Rows of packed samples, top row first as the orientation counts them.
        const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.samples : 1;
        // A separate plane holds one sample per pixel, while a contiguous row holds them all. Five
        // RGB pixels are 15 samples in one row, or 5 samples in each of three planes.
        const int perRow = s.planar == PLANARCONFIG_SEPARATE ? 1 : s.samples;
        // Rounds up to whole bytes. Five RGB pixels of 12 bits are 180 bits, so the row takes 23
        // bytes and its last 4 bits stay zero.
        const std::size_t rowBytes = (std::size_t(s.width) * perRow * s.bits + 7) / 8;
        // Planes follow one another: row y of plane p is at index p * height + y. The writing
        // loops below use the same index.
        std::vector<std::vector<std::uint8_t>> rows(std::size_t(planes * s.height),
                                                    std::vector<std::uint8_t>(rowBytes, 0));
        for (int plane = 0; plane < planes; ++plane) {
            for (int y = 0; y < s.height; ++y) {
                auto& row = rows[std::size_t(plane * s.height + y)];
                // Restarts with every row, so each row begins on a byte boundary whatever the
                // sample size.
                std::size_t bit = 0;
                for (int x = 0; x < s.width; ++x) {
                    // The callback returns the whole pixel each time, and for a planar file it is
                    // asked again for each plane, which then picks its own sample.
                    const std::vector<unsigned> values = s.pixel(x, y);
                    for (int i = 0; i < perRow; ++i) {
                        const unsigned v = values[std::size_t(planes > 1 ? plane : i)];
                        if (s.bits == 16 || s.bits == 32) {
                            // Whole words in the file's byte order, which is this machine's.
                            for (int b = 0; b < s.bits / 8; ++b, bit += 8) {
                                // The lowest byte goes first, which matches libtiff's native order
                                // on a little-endian machine.
                                row[bit / 8] = std::uint8_t(v >> (8 * b));
                            }
                            // The loop above has already moved the bit position past this sample.
                            continue;
                        }
                        // Other sizes are packed from the highest bit down, across byte borders. A
                        // 12-bit 0xABC at the start of a row gives the byte 0xAB and then 0xC in
                        // the upper half of the next one.
                        for (int b = s.bits - 1; b >= 0; --b, ++bit) {
                            if ((v >> b) & 1) {
                                row[bit / 8] |= std::uint8_t(0x80 >> (bit % 8));
                            }
                        }
                    }
                }
            }
        }
        if (s.tiled) {
            // TIFF requires tile sides to be multiples of 16.
            const std::uint32_t tile = 16;
            // Both sides have to be set before TIFFTileSize is asked for the buffer size.
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
            // Whole bytes a pixel here: each tile takes its part of the rows.
            const std::size_t pixelBytes = std::size_t(perRow * s.bits / 8);
            for (int plane = 0; plane < planes; ++plane) {
                for (int ty = 0; ty < s.height; ty += int(tile)) {
                    for (int tx = 0; tx < s.width; tx += int(tile)) {
                        // Edge tiles are stored at full size too. In a picture 20 wide the second
                        // tile takes 4 columns, and the other 12 keep these zeros.
                        std::vector<std::uint8_t> buffer(std::size_t(TIFFTileSize(tif)), 0);
                        const int columns = std::min(int(tile), s.width - tx);
                        // The second condition stops at the last picture row: at height 18 the
                        // lower tiles receive two rows.
                        for (int r = 0; r < int(tile) && ty + r < s.height; ++r) {
                            const auto& row = rows[std::size_t(plane * s.height + ty + r)];
                            std::copy_n(row.begin() + std::ptrdiff_t(tx * pixelBytes),
                                        columns * pixelBytes,
                                        buffer.begin() + std::ptrdiff_t(r * tile * pixelBytes));
                        }
                        // libtiff finds the tile from the pixel position of its corner. The 0 is
                        // the depth, and the last argument selects the plane.
                        TIFFWriteTile(tif, buffer.data(), std::uint32_t(tx), std::uint32_t(ty), 0,
                                      std::uint16_t(plane));
                    }
                }
            }
        } else {
            // Strips may divide the picture unevenly. With 600 rows and 7 per strip there are 86
            // strips, the last holding 5 rows.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                         s.rowsPerStrip ? s.rowsPerStrip : std::uint32_t(s.height));
            // Rows are handed over plane by plane and top to bottom, since libtiff's compressors
            // work through a strip in sequence.
            for (int plane = 0; plane < planes; ++plane) {
                for (int y = 0; y < s.height; ++y) {
                    TIFFWriteScanline(tif, rows[std::size_t(plane * s.height + y)].data(),
                                      std::uint32_t(y), std::uint16_t(plane));
                }
            }
        }
        TIFFWriteDirectory(tif);
    }
    // Closing writes out what libtiff still buffers, so it has to come before the file is opened
    // for reading.
    TIFFClose(tif);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read the TIFF fixture back";
        return {};
    }
    return file.readAll();
}

// Each channel follows its own slope, so swapped channels or shifted pixels change the result. The
// values fit a byte for x up to 6 and y up to 2: x 6 gives red 250 and blue 20, while y 3 would
// already give green 305. Larger pictures need a pattern of their own.
QRgb patternColour(int x, int y) {
    return qRgb(40 * x + 10, 100 * y + 5, 200 - 30 * x);
}

std::vector<unsigned> patternRgb(int x, int y) {
    const QRgb c = patternColour(x, y);
    return {unsigned(qRed(c)), unsigned(qGreen(c)), unsigned(qBlue(c))};
}

// Keeps the default 5 x 3 size with 8-bit RGB samples, for which the shared pattern stays in
// range. Callers change the returned copy to make variants, and the expected colours remain right
// as long as the stored samples still mean the same.
TiffSpec rgb(const char* name, std::uint16_t compression) {
    TiffSpec s;
    s.name = name;
    s.compression = compression;
    s.pixel = patternRgb;
    s.expected = patternColour;
    return s;
}

// The names end up in test names, so they must be unique and consist of letters, digits or
// underscores.
std::vector<TiffSpec> tiffCases() {
    std::vector<TiffSpec> cases = {
        rgb("RgbUncompressed", COMPRESSION_NONE),
        rgb("RgbLzw", COMPRESSION_LZW),
        rgb("RgbDeflate", COMPRESSION_ADOBE_DEFLATE),
        rgb("RgbPackBits", COMPRESSION_PACKBITS),
    };
    TiffSpec planar = rgb("RgbPlanar", COMPRESSION_LZW);
    planar.planar = PLANARCONFIG_SEPARATE;
    cases.push_back(planar);

    TiffSpec tiled = rgb("RgbTiled", COMPRESSION_NONE);
    tiled.tiled = true;
    // 20 x 18 needs four tiles of side 16, with partly filled ones at the right and at the bottom.
    tiled.width = 20;
    tiled.height = 18;
    // The shared pattern would overflow at this size. These slopes reach 19 * 12 = 228 and 17 * 14
    // = 238.
    tiled.pixel = [](int x, int y) {
        return std::vector<unsigned>{unsigned(x * 12), unsigned(y * 14), 77};
    };
    tiled.expected = [](int x, int y) { return qRgb(x * 12, y * 14, 77); };
    cases.push_back(tiled);

    TiffSpec sixteen = rgb("Rgb16Bit", COMPRESSION_NONE);
    sixteen.bits = 16;
    sixteen.pixel = [](int x, int y) {
        const QRgb c = patternColour(x, y);
        // Multiplying by 257 repeats the byte in both halves: 170 becomes 43690, or 0xAAAA. The
        // 8-bit expectation from the shared pattern therefore still holds exactly.
        return std::vector<unsigned>{unsigned(qRed(c)) * 257, unsigned(qGreen(c)) * 257,
                                     unsigned(qBlue(c)) * 257};
    };
    cases.push_back(sixteen);

    TiffSpec bottomUp = rgb("BottomLeftOrientation", COMPRESSION_NONE);
    // The expected colours are left as the upright pattern, so a reader that ignores the
    // orientation returns rows 0 and 2 exchanged and fails.
    bottomUp.orientation = ORIENTATION_BOTLEFT;
    // The first stored row is the bottom one.
    bottomUp.pixel = [](int x, int y) { return patternRgb(x, 2 - y); };
    cases.push_back(bottomUp);

    TiffSpec grey;
    grey.name = "Grey8";
    grey.samples = 1;
    grey.photometric = PHOTOMETRIC_MINISBLACK;
    // The largest value is 4 * 50 + 2 = 202, inside a byte.
    grey.pixel = [](int x, int y) { return std::vector<unsigned>{unsigned(x * 50 + y)}; };
    grey.expected = [](int x, int y) { return qRgb(x * 50 + y, x * 50 + y, x * 50 + y); };
    cases.push_back(grey);

    // A fax page: one bit a pixel, 1 is black, group 4 coding.
    TiffSpec fax;
    fax.name = "BilevelFaxGroup4";
    fax.width = 40;
    fax.height = 6;
    fax.samples = 1;
    fax.bits = 1;
    fax.photometric = PHOTOMETRIC_MINISWHITE;
    fax.compression = COMPRESSION_CCITTFAX4;
    // Runs of five equal pixels swap colour from row to row. At x 0 to 4 row 0 stores 0, which is
    // white under this photometric value, and row 1 stores 1.
    fax.pixel = [](int x, int y) { return std::vector<unsigned>{unsigned((x / 5 + y) % 2)}; };
    fax.expected = [](int x, int y) {
        return (x / 5 + y) % 2 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    };
    cases.push_back(fax);

    TiffSpec palette;
    palette.name = "Palette4Bit";
    palette.samples = 1;
    palette.bits = 4;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.colourMap.assign(3 * 16, 0);
    for (int i = 0; i < 16; ++i) {
        // Colour map entries have 16 bits. Entry 15 gets 240 * 257 = 0xF0F0 and should show as
        // 240. Red rises by 16 and green falls by 17 per step, so exchanged ramps are noticed.
        palette.colourMap[std::size_t(i)] = std::uint16_t(i * 16 * 257);             // red
        palette.colourMap[std::size_t(16 + i)] = std::uint16_t((15 - i) * 17 * 257); // green
        palette.colourMap[std::size_t(32 + i)] = std::uint16_t(0x8080);              // blue
    }
    // The indices run from 0 to 4 * 3 + 2 = 14 and so stay inside the 16 entries.
    palette.pixel = [](int x, int y) { return std::vector<unsigned>{unsigned(x * 3 + y)}; };
    palette.expected = [](int x, int y) {
        const int i = x * 3 + y;
        return qRgb(i * 16, (15 - i) * 17, 0x80);
    };
    cases.push_back(palette);

    TiffSpec cmyk;
    cmyk.name = "Cmyk";
    cmyk.samples = 4;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    // Cyan grows with x and magenta with y. Full black ink is added in the last column.
    cmyk.pixel = [](int x, int y) {
        return std::vector<unsigned>{unsigned(x * 60), unsigned(y * 100), 0, x == 4 ? 255u : 0u};
    };
    // Without black, each channel is 255 minus its ink: at (2, 1) that is 135, 155, 255. In column
    // 4 the black ink makes the result black whatever the other inks are.
    cmyk.expected = [](int x, int y) {
        if (x == 4) {
            return qRgb(0, 0, 0);
        }
        return qRgb(255 - x * 60, 255 - y * 100, 255);
    };
    cases.push_back(cmyk);

    // Five grey samples of one row, with the bytes they must become: rounding, not cutting
    // the low bits off, decides the second, third and fourth.
    auto greyRow = [](const char* name, std::uint16_t bits, std::uint16_t format,
                      std::vector<unsigned> values, std::vector<int> bytes) {
        // The row is as wide as the list of values, and the list of expected bytes is indexed by
        // the same x, so both lists must have the same length.
        TiffSpec s;
        s.name = name;
        s.width = int(values.size());
        s.height = 1;
        s.samples = 1;
        s.bits = bits;
        s.sampleFormat = format;
        s.photometric = PHOTOMETRIC_MINISBLACK;
        // The list is captured by copy because the specification lives on after this call returns.
        s.pixel = [values](int x, int) { return std::vector<unsigned>{values[std::size_t(x)]}; };
        s.expected = [bytes](int x, int) {
            const int v = bytes[std::size_t(x)];
            return qRgb(v, v, v);
        };
        return s;
    };
    // Hands the float's bit pattern through the integer sample path, so writeTiff needs no float
    // code.
    auto floatBits = [](float value) { return std::bit_cast<unsigned>(value); };
    // Scaling by 255 / 4095 gives 0.93 for 15, 127.47 for 2047 and 127.53 for 2048, hence 1, 127
    // and 128.
    cases.push_back(greyRow("Grey12Bit", 12, SAMPLEFORMAT_UINT, {0, 15, 2047, 2048, 4095},
                            {0, 1, 127, 128, 255}));
    // The two middle values differ by one and fall just below and just above 127.5. Single
    // precision would round both to 2^31 and lose the difference.
    cases.push_back(greyRow("Grey32BitUnsigned", 32, SAMPLEFORMAT_UINT,
                            {0, 0x00FFFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF},
                            {0, 1, 127, 128, 255}));
    // Values outside 0 to 1 are expected to stop at the ends. In between, 0.25 * 255 = 63.75
    // becomes 64 and 0.5 * 255 = 127.5 becomes 128.
    cases.push_back(greyRow(
        "Grey32BitFloatClamped", 32, SAMPLEFORMAT_IEEEFP,
        {floatBits(-0.5f), floatBits(0.25f), floatBits(0.5f), floatBits(1.0f), floatBits(7.5f)},
        {0, 64, 128, 255, 255}));
    // Scaling by 255 / 1023 gives 0.75 for 3, 127.37 for 511 and 127.62 for 512. The row packs 50
    // bits into 7 bytes.
    cases.push_back(
        greyRow("Grey10Bit", 10, SAMPLEFORMAT_UINT, {0, 3, 511, 512, 1023}, {0, 1, 127, 128, 255}));

    // The pattern's colours, each sample stretched to `bits` so that it comes back exactly.
    auto wide = [](const char* name, std::uint16_t bits, std::uint16_t format) {
        // The expected colours set by rgb() are kept, and just the stored form of the samples
        // changes.
        TiffSpec s = rgb(name, COMPRESSION_NONE);
        s.bits = bits;
        s.sampleFormat = format;
        s.pixel = [bits, format](int x, int y) {
            std::vector<unsigned> out;
            for (unsigned c : patternRgb(x, y)) {
                if (format == SAMPLEFORMAT_IEEEFP) {
                    out.push_back(std::bit_cast<unsigned>(float(c) / 255.0f));
                } else {
                    // 64 bits are needed: shifting a 32-bit one by 32 is undefined, and 255 times
                    // the largest 32-bit sample would overflow.
                    const std::uint64_t max = (std::uint64_t(1) << bits) - 1;
                    // Adding 127 rounds to the nearest value. At 12 bits, 10 becomes 41077 / 255 =
                    // 161, and 161 * 255 / 4095 = 10.03 rounds back to 10.
                    out.push_back(unsigned((c * max + 127) / 255));
                }
            }
            return out;
        };
        return s;
    };
    cases.push_back(wide("Rgb12Bit", 12, SAMPLEFORMAT_UINT));
    // Each plane row is 60 bits here, padded to 8 bytes, so padding and compression meet in every
    // plane.
    TiffSpec rgb12Lzw = wide("Rgb12BitLzwPlanar", 12, SAMPLEFORMAT_UINT);
    rgb12Lzw.compression = COMPRESSION_LZW;
    rgb12Lzw.planar = PLANARCONFIG_SEPARATE;
    cases.push_back(rgb12Lzw);
    cases.push_back(wide("Rgb32BitUnsigned", 32, SAMPLEFORMAT_UINT));
    TiffSpec rgbFloat = wide("Rgb32BitFloatDeflate", 32, SAMPLEFORMAT_IEEEFP);
    rgbFloat.compression = COMPRESSION_ADOBE_DEFLATE;
    cases.push_back(rgbFloat);

    TiffSpec floatTiled = wide("Rgb32BitFloatTiled", 32, SAMPLEFORMAT_IEEEFP);
    floatTiled.tiled = true;
    floatTiled.width = 20;
    floatTiled.height = 18;
    // Replaces the stretched pattern, which would leave its range at 20 x 18, with the ramps of
    // the 8-bit tiled case divided by 255.
    floatTiled.pixel = [](int x, int y) {
        return std::vector<unsigned>{std::bit_cast<unsigned>(float(x * 12) / 255.0f),
                                     std::bit_cast<unsigned>(float(y * 14) / 255.0f),
                                     std::bit_cast<unsigned>(77.0f / 255.0f)};
    };
    floatTiled.expected = [](int x, int y) { return qRgb(x * 12, y * 14, 77); };
    cases.push_back(floatTiled);

    TiffSpec wideBottomUp = wide("Rgb12BitBottomLeftOrientation", 12, SAMPLEFORMAT_UINT);
    wideBottomUp.orientation = ORIENTATION_BOTLEFT;
    // The capture copies the old callback before the assignment replaces it. Capturing the
    // specification by reference would make the new callback call itself.
    wideBottomUp.pixel = [pixel = wideBottomUp.pixel](int x, int y) { return pixel(x, 2 - y); };
    cases.push_back(wideBottomUp);

    TiffSpec cmyk16 = cmyk;
    cmyk16.name = "Cmyk16Bit";
    cmyk16.bits = 16;
    // Wraps the 8-bit ink callback and repeats each byte in both halves, so the expected colours
    // copied from the 8-bit case still apply.
    cmyk16.pixel = [pixel = cmyk.pixel](int x, int y) {
        std::vector<unsigned> out = pixel(x, y);
        for (unsigned& v : out) {
            v *= 257;
        }
        return out;
    };
    cases.push_back(cmyk16);
    return cases;
}

class TiffVariantTest : public ::testing::TestWithParam<TiffSpec> {};

TEST_P(TiffVariantTest, DecodesToTheExpectedPixels) {
    const TiffSpec& spec = GetParam();
    const QByteArray file = writeTiff({spec});
    const auto graphic = readTiff({fixtures::bytesOf(file), "x.tif"});
    EXPECT_EQ(graphic->kind(), GraphicKind::Tiff);
    const QImage& image = fixtures::imageOf(*graphic);
    // A fatal check, because the loops below take their limits from the specification and would
    // otherwise read outside a smaller image.
    ASSERT_EQ(image.size(), QSize(spec.width, spec.height));
    EXPECT_FALSE(image.hasAlphaChannel());
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            // qRgb sets the top byte to opaque, so the mask reduces the expectation to the 24 bits
            // that rgbAt is compared on.
            ASSERT_EQ(fixtures::rgbAt(image, x, y), spec.expected(x, y) & 0xFFFFFF)
                << "at " << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, TiffVariantTest, ::testing::ValuesIn(tiffCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Three red pixels that are clear, opaque and half covered show how alpha is blended once the
// picture is turned into 24 bits.
TEST(TiffReader, UnassociatedAlphaTurnsWhiteInTheWorkingPicture) {
    TiffSpec s;
    s.width = 3;
    s.height = 1;
    s.samples = 4;
    s.extraSample = EXTRASAMPLE_UNASSALPHA;
    s.pixel = [](int x, int) {
        const unsigned alpha[] = {0, 255, 128};
        return std::vector<unsigned>{200, 0, 0, alpha[x]};
    };
    PictureContainer picture;
    // The upper-case extension also checks that the format is found whatever the case of the name.
    picture.loadFromBytes(fixtures::bytesOf(writeTiff({s})), "alpha.TIFF");
    EXPECT_EQ(picture.graphic()->kind(), GraphicKind::Tiff);
    ConvertTo24Bit(picture);
    ASSERT_NE(picture.bitmap(), nullptr);
    const QImage& bitmap = *picture.bitmap();
    // Coverage 0 leaves nothing of the stored red, and the white background shows alone.
    EXPECT_EQ(fixtures::rgbAt(bitmap, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(fixtures::rgbAt(bitmap, 1, 0), 0xC80000u);
    // Half-covered red over white.
    EXPECT_NEAR(qRed(bitmap.pixel(2, 0)), 227, 2);
    // Alpha 128 leaves 127 parts of white in each channel: red is about 100 + 127 = 227 and green
    // 0 + 127 = 127. The tolerance allows for different rounding.
    EXPECT_NEAR(qGreen(bitmap.pixel(2, 0)), 127, 2);
}

TEST(TiffReader, ReadsTheFirstPageOfSeveral) {
    TiffSpec first = rgb("First", COMPRESSION_NONE);
    TiffSpec second = rgb("Second", COMPRESSION_NONE);
    // The second page differs in both width and colour, so either check below reveals a reader
    // that took the wrong page.
    second.width = 7;
    second.pixel = [](int, int) { return std::vector<unsigned>{0, 0, 255}; };
    const QByteArray file = writeTiff({first, second});
    // Held by value, since the graphic returned by readTiff is a temporary that is gone at the end
    // of this statement.
    const QImage image = fixtures::imageOf(*readTiff({fixtures::bytesOf(file), {}}));
    EXPECT_EQ(image.width(), 5);
    EXPECT_EQ(fixtures::rgbAt(image, 2, 1), patternColour(2, 1) & 0xFFFFFF);
}

// CIE L*a*b* relative to D50 as 8-bit sRGB, worked out independently of the reader from the
// published CIE formulas, the Bradford D50-to-D65 matrix and the sRGB matrix and curve.
std::array<int, 3> referenceLabToSrgb(double lightness, double a, double b) {
    constexpr double epsilon = 216.0 / 24389.0;
    constexpr double kappa = 24389.0 / 27.0;
    // Undoes the lightness curve first; a and b are then offsets from it. For L 50 this is 66 /
    // 116 = 0.569, whose cube is a luminance of 0.184 and ends as the grey 119.
    const double fy = (lightness + 16) / 116;
    const double fx = fy + a / 500;
    const double fz = fy - b / 200;
    const double xr = fx * fx * fx > epsilon ? fx * fx * fx : (116 * fx - 16) / kappa;
    // kappa * epsilon is 8, so the cube applies above L 8 and the straight segment near black
    // below it.
    const double yr = lightness > kappa * epsilon ? fy * fy * fy : lightness / kappa;
    const double zr = fz * fz * fz > epsilon ? fz * fz * fz : (116 * fz - 16) / kappa;
    // The ratios so far are relative to white. Multiplying by the D50 white point gives the
    // absolute values that the matrix expects.
    const double d50[3] = {0.96422 * xr, yr, 0.82521 * zr};
    const double bradford[3][3] = {{0.9555766, -0.0230393, 0.0631636},
                                   {-0.0282895, 1.0099416, 0.0210077},
                                   {0.0122982, -0.0204830, 1.3299098}};
    const double srgb[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                               {-0.9692660, 1.8760108, 0.0415560},
                               {0.0556434, -0.2040259, 1.0572252}};
    // Has to start at zero because the products are added into it.
    double d65[3] = {};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            d65[r] += bradford[r][c] * d50[c];
        }
    }
    std::array<int, 3> out{};
    for (int r = 0; r < 3; ++r) {
        double linear = 0;
        for (int c = 0; c < 3; ++c) {
            linear += srgb[r][c] * d65[c];
        }
        // Saturated Lab colours can lie outside sRGB and give channels below 0 or above 1.
        // Limiting them here keeps the result within 0 to 255.
        linear = std::clamp(linear, 0.0, 1.0);
        const double v =
            linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
        out[std::size_t(r)] = int(std::lround(v * 255));
    }
    return out;
}

struct LabColour {
    double lightness, a, b;
};

// Neutral, saturated and out-of-gamut colours.
const std::vector<LabColour> kLabColours = {
    {100, 0, 0},   {0, 0, 0},      {50, 0, 0},    {75, 0, 0},    {53, 80, 67},
    {88, -86, 83}, {32, 79, -108}, {60, -50, 50}, {30, 20, -60}, {90, -10, 80},
    {70, 0, -30},  {20, 10, 10},   {5, 3, -2},    {97, -20, 94}};

// Takes red from the lowest byte, as labToSrgb returns it. Pixels from rgbAt have red in bits 16
// to 23 and can't be passed here without exchanging red and blue. One step of difference per
// channel is accepted for rounding.
void expectNear(std::uint32_t rgb, const std::array<int, 3>& reference) {
    EXPECT_NEAR(int(rgb & 0xFF), reference[0], 1);
    EXPECT_NEAR(int((rgb >> 8) & 0xFF), reference[1], 1);
    EXPECT_NEAR(int((rgb >> 16) & 0xFF), reference[2], 1);
}

TEST(TiffLab, ConvertsByTheCieFormulasFromD50ToSrgb) {
    // Neutral colours are compared exactly, without the tolerance used for the list below.
    EXPECT_EQ(labToSrgb(100, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(labToSrgb(0, 0, 0), 0x000000u);
    EXPECT_EQ(labToSrgb(50, 0, 0), 0x777777u); // 119
    for (const LabColour& c : kLabColours) {
        SCOPED_TRACE(testing::Message() << c.lightness << " " << c.a << " " << c.b);
        expectNear(labToSrgb(c.lightness, c.a, c.b), referenceLabToSrgb(c.lightness, c.a, c.b));
    }
}

// Stores the same colours in three Lab encodings and decodes each file. The reference is computed
// from the stored numbers, not from the original colours, so rounding while storing doesn't count
// as an error of the reader.
TEST(TiffLab, FilesOfEachEncodingShowTheirColours) {
    struct Encoding {
        const char* name;
        std::uint16_t photometric;
        std::uint16_t bits;
        // The stored samples of a colour, and the colour they stand for exactly.
        std::function<std::vector<unsigned>(const LabColour&)> store;
        // Inverse of store for the rounded samples. L 50 at 8 bits is stored as 128, which stands
        // for 50.2.
        std::function<LabColour(const std::vector<unsigned>&)> meaning;
    };
    const std::vector<Encoding> encodings = {
        {"CIELAB 8 bits", PHOTOMETRIC_CIELAB, 8,
         [](const LabColour& c) {
             // The a and b samples are signed bytes here. The mask turns -86 into its two's
             // complement form 170.
             return std::vector<unsigned>{unsigned(std::lround(c.lightness * 255 / 100)),
                                          unsigned(std::lround(c.a)) & 0xFF,
                                          unsigned(std::lround(c.b)) & 0xFF};
         },
         [](const std::vector<unsigned>& v) {
             // The cast to a signed byte restores the sign: 170 becomes -86 again.
             return LabColour{v[0] * 100.0 / 255, double(std::int8_t(v[1])),
                              double(std::int8_t(v[2]))};
         }},
        {"CIELAB 16 bits", PHOTOMETRIC_CIELAB, 16,
         [](const LabColour& c) {
             // At 16 bits one unit of a or b is 256 steps, so -86 is -22016 and is stored as
             // 43520.
             return std::vector<unsigned>{unsigned(std::lround(c.lightness * 65535 / 100)),
                                          unsigned(std::lround(c.a * 256)) & 0xFFFF,
                                          unsigned(std::lround(c.b * 256)) & 0xFFFF};
         },
         [](const std::vector<unsigned>& v) {
             return LabColour{v[0] * 100.0 / 65535, std::int16_t(v[1]) / 256.0,
                              std::int16_t(v[2]) / 256.0};
         }},
        {"ICCLAB 8 bits", PHOTOMETRIC_ICCLAB, 8,
         [](const LabColour& c) {
             // This encoding shifts a and b by 128 instead of using a sign, so -108 is stored as
             // 20.
             return std::vector<unsigned>{unsigned(std::lround(c.lightness * 255 / 100)),
                                          unsigned(std::lround(c.a + 128)),
                                          unsigned(std::lround(c.b + 128))};
         },
         [](const std::vector<unsigned>& v) {
             return LabColour{v[0] * 100.0 / 255, v[1] - 128.0, v[2] - 128.0};
         }},
    };
    for (const Encoding& e : encodings) {
        SCOPED_TRACE(e.name);
        TiffSpec s;
        s.width = int(kLabColours.size());
        // Both rows hold the same colours. Most checks read row 1, so they also depend on the
        // reader finding the start of a second row.
        s.height = 2;
        s.bits = e.bits;
        s.photometric = e.photometric;
        // Capturing by reference is fine because the specification is used up within this pass of
        // the loop.
        s.pixel = [&](int x, int) { return e.store(kLabColours[std::size_t(x)]); };
        const QByteArray file = writeTiff({s});
        const auto graphic = readTiff({fixtures::bytesOf(file), "lab.tif"});
        const QImage& image = fixtures::imageOf(*graphic);
        ASSERT_EQ(image.size(), QSize(s.width, 2));
        EXPECT_EQ(fixtures::rgbAt(image, 0, 0), 0xFFFFFFu) << "L 100 is white";
        // Relies on the list starting with white and then black, so their order can't change
        // without changing these two checks.
        EXPECT_EQ(fixtures::rgbAt(image, 1, 1), 0x000000u) << "L 0 is black";
        for (int x = 0; x < s.width; ++x) {
            SCOPED_TRACE(x);
            const LabColour c = e.meaning(e.store(kLabColours[std::size_t(x)]));
            const std::array<int, 3> reference = referenceLabToSrgb(c.lightness, c.a, c.b);
            const std::uint32_t rgb = fixtures::rgbAt(image, x, 1);
            // Red is in bits 16 to 23 of this value, the reverse of what expectNear reads, so the
            // channels are compared here directly.
            EXPECT_NEAR(int((rgb >> 16) & 0xFF), reference[0], 1);
            EXPECT_NEAR(int((rgb >> 8) & 0xFF), reference[1], 1);
            EXPECT_NEAR(int(rgb & 0xFF), reference[2], 1);
        }
    }
}

// CMYK pixels as one JPEG stream of 8-bit samples: as they are, or inverted and marked so
// with an Adobe marker, as the JPEG files of that maker hold them.
QByteArray cmykJpeg(int width, int height, const std::function<std::array<int, 4>(int, int)>& ink,
                    bool adobe = false) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error manager must be in place before the compressor is created, as libjpeg reports
    // problems through it from the start.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // A null buffer with size 0 tells jpeg_mem_dest to allocate and grow the output itself. The
    // memory then belongs to this function.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // Derives its settings from the input colour space, which must therefore be set already.
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, JCS_CMYK);
    // Must follow the two calls above, because choosing CMYK switches the Adobe marker on.
    info.write_Adobe_marker = adobe;
    // Quality 100 uses the finest quantisation, which keeps coding errors within the small
    // tolerances of the tests.
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(std::size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::array<int, 4> v = ink(x, y);
            for (int i = 0; i < 4; ++i) {
                // The inverted form stores no ink as 255 and full ink as 0.
                row[std::size_t(x * 4 + i)] =
                    JSAMPLE(adobe ? 255 - v[std::size_t(i)] : v[std::size_t(i)]);
            }
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Flushes the coder and stores the final address and length in buffer and size, so neither is
    // usable before this call.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Copies the stream, after which the allocated buffer can be freed. Destroying the compressor
    // doesn't release that buffer.
    QByteArray out(reinterpret_cast<const char*>(buffer), qsizetype(size));
    std::free(buffer);
    return out;
}

// A little-endian TIFF of one strip, written field by field: libtiff refuses to write JPEG
// data under a bit count that is not the JPEG data's, which is what such files in the wild do.
QByteArray cmykJpegTiff(int width, int height, std::uint16_t bits, const QByteArray& strip) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    constexpr std::uint16_t kShort = 3, kLong = 4;
    constexpr std::uint32_t entries = 11;
    // Header 8, entry count 2, eleven entries of 12 and the next-directory offset 4 put the bit
    // counts at byte 146. They take 8 bytes, so the strip starts at 154. The writes below have to
    // keep exactly this order.
    constexpr std::uint32_t bitsAt = 8 + 2 + entries * 12 + 4;
    constexpr std::uint32_t stripAt = bitsAt + 8;
    // Entries must be in ascending tag order, as TIFF demands. The four bit counts need 8 bytes,
    // too many for the value field, so that entry holds their offset instead.
    const Entry fields[entries] = {
        {256, kLong, 1, std::uint32_t(width)},
        {257, kLong, 1, std::uint32_t(height)},
        {258, kShort, 4, bitsAt},
        {259, kShort, 1, COMPRESSION_JPEG},
        {262, kShort, 1, PHOTOMETRIC_SEPARATED},
        {273, kLong, 1, stripAt},
        {277, kShort, 1, 4},
        {278, kLong, 1, std::uint32_t(height)},
        {279, kLong, 1, std::uint32_t(strip.size())},
        {284, kShort, 1, PLANARCONFIG_CONTIG},
        {332, kShort, 1, INKSET_CMYK},
    };
    // The length is given because the signature ends in a zero byte, at which a plain string would
    // stop.
    QByteArray out("II*\0", 4);
    auto u16 = [&](std::uint32_t v) {
        out.append(char(v & 0xFF));
        out.append(char((v >> 8) & 0xFF));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    // The directory follows the 8-byte header immediately.
    u32(8);
    u16(entries);
    for (const Entry& e : fields) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        // A single short fills the first two bytes of the value field and is padded to four. The
        // bit counts, with a count of 4, take the other branch and write their offset.
        if (e.type == kShort && e.count == 1) {
            u16(e.value);
            u16(0);
        } else {
            u32(e.value);
        }
    }
    // A next-directory offset of zero ends the chain after this one image.
    u32(0);
    // This is byte 146, where the BitsPerSample entry points.
    for (int i = 0; i < 4; ++i) {
        u16(bits);
    }
    return out + strip;
}

TEST(TiffReader, CmykJpegWhoseBitCountSaysSixteenShowsItsEightBitData) {
    // Left half red ink (magenta and yellow), right half half-black; blocks of one colour
    // keep the JPEG coding near exact.
    const auto ink = [](int x, int) {
        return x < 8 ? std::array<int, 4>{0, 255, 255, 0} : std::array<int, 4>{0, 0, 0, 128};
    };
    // Both streams describe the same inks and must look the same, so the reader has to undo the
    // inversion when the marker is there.
    for (const bool adobe : {false, true}) {
        SCOPED_TRACE(adobe ? "inverted, Adobe marker" : "as stored");
        const QByteArray file = cmykJpegTiff(16, 8, 16, cmykJpeg(16, 8, ink, adobe));
        PictureContainer picture;
        picture.loadFromBytes(fixtures::bytesOf(file), QStringLiteral("cmyk16.tif"));
        ConvertTo24Bit(picture);
        ASSERT_NE(picture.bitmap(), nullptr);
        const QImage& image = *picture.bitmap();
        ASSERT_EQ(image.size(), QSize(16, 8));
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) {
                SCOPED_TRACE(testing::Message() << x << ", " << y);
                const QRgb c = image.pixel(x, y);
                // Black ink of 128 leaves 255 - 128 = 127 in every channel. The tolerance of 3
                // covers the JPEG loss.
                const QRgb want = x < 8 ? qRgb(255, 0, 0) : qRgb(127, 127, 127);
                EXPECT_NEAR(qRed(c), qRed(want), 3);
                EXPECT_NEAR(qGreen(c), qGreen(want), 3);
                EXPECT_NEAR(qBlue(c), qBlue(want), 3);
            }
        }
    }
}

TEST(TiffReader, JpegDataThatIsNotJpegFailsWithATiffMessage) {
    const auto ink = [](int, int) { return std::array<int, 4>{10, 20, 30, 40}; };
    const QByteArray jpeg = cmykJpeg(16, 8, ink);
    QByteArray twelveBit = jpeg;
    // The frame header's precision byte follows its marker FF C0 and length.
    const qsizetype frame = twelveBit.indexOf(QByteArray("\xFF\xC0", 2));
    // A stream starts with its own marker, so the frame header can't be at 0, and -1 means it was
    // not found.
    ASSERT_GT(frame, 0);
    // Two marker bytes and two length bytes come first, which puts the precision at offset 4.
    twelveBit[frame + 4] = 12;
    const std::vector<std::pair<const char*, QByteArray>> bad = {
        {"not JPEG data", cmykJpegTiff(16, 8, 16, QByteArray(200, '\x11'))},
        {"no data", cmykJpegTiff(16, 8, 16, QByteArray())},
        {"12-bit JPEG data", cmykJpegTiff(16, 8, 16, twelveBit)},
        {"JPEG data larger than its strip", cmykJpegTiff(16, 8, 16, cmykJpeg(32, 8, ink))},
        {"JPEG data smaller than its strip", cmykJpegTiff(16, 8, 16, cmykJpeg(8, 8, ink))},
        {"a few bytes of JPEG data claiming a big picture",
         [&] {
             // The frame header gives height, then width, after its precision byte.
             QByteArray claim = jpeg;
             // Height is in bytes 5 and 6 and width in 7 and 8. Filling all four with 0x10 makes
             // each side 0x1010, or 4112.
             for (int i : {5, 6, 7, 8}) {
                 claim[frame + i] = char(0x10);
             }
             // The directory claims the same 4112 x 4112, so the sizes agree and the shortage of
             // data is what remains to be found.
             return cmykJpegTiff(0x1010, 0x1010, 16, claim);
         }()},
    };
    for (const auto& [name, file] : bad) {
        SCOPED_TRACE(name);
        fixtures::expectDamagedFileFails(readTiff, file, QStringLiteral("x.tif"),
                                         "TIFF: ", nullptr);
    }
    // Uses the last entry of the list, so the oversized claim has to stay at its end.
    try {
        readTiff({fixtures::bytesOf(bad.back().second), "x.tif"});
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_TRUE(error.message().endsWith(QStringLiteral("cannot hold 4112 x 4112 pixels")))
            << error.message().toStdString();
    }
}

TEST(TiffReader, EveryExtensionLoadsAsTiff) {
    const QByteArray file = writeTiff({rgb("Plain", COMPRESSION_LZW)});
    for (const char* name : {"a.tiff", "b.tif", "c.fax", "D.TIF"}) {
        PictureContainer picture;
        picture.loadFromBytes(fixtures::bytesOf(file), QString::fromLatin1(name));
        EXPECT_EQ(picture.graphic()->kind(), GraphicKind::Tiff) << name;
        EXPECT_EQ(picture.width(), 5) << name;
    }
}

// --- damaged files ---------------------------------------------------------------------------

std::uint16_t u16At(const QByteArray& d, qsizetype at) {
    // The casts to unsigned bytes come first because a plain char may be signed, and 0x90 would
    // then spread ones over the upper byte. Both bytes must lie inside the data.
    return std::uint16_t(std::uint8_t(d[at]) | (std::uint8_t(d[at + 1]) << 8));
}

std::uint32_t u32At(const QByteArray& d, qsizetype at) {
    return std::uint32_t(u16At(d, at)) | (std::uint32_t(u16At(d, at + 2)) << 16);
}

// Sets the value of a one-value tag of the first directory of a little-endian file.
QByteArray withTag(QByteArray file, std::uint16_t tag, std::uint32_t value) {
    // Bytes 4 to 7 of the header hold the offset of the first directory.
    const qsizetype ifd = u32At(file, 4);
    const int count = u16At(file, ifd);
    for (int i = 0; i < count; ++i) {
        // After the 2-byte count come entries of 12 bytes: tag, type, count and value at offsets
        // 0, 2, 4 and 8.
        const qsizetype entry = ifd + 2 + 12 * i;
        if (u16At(file, entry) != tag) {
            continue;
        }
        // A short keeps the low 16 bits of the value and clears the other two bytes, so 60000 fits
        // but 70000 would be cut.
        const bool isShort = u16At(file, entry + 2) == TIFF_SHORT;
        for (int b = 0; b < 4; ++b) {
            file[entry + 8 + b] = char(isShort && b >= 2 ? 0 : (value >> (8 * b)) & 0xFF);
        }
        return file;
    }
    // Makes the test fail visibly when the tag is absent, as the file would go on undamaged.
    ADD_FAILURE() << "no tag " << tag;
    return file;
}

// The pixels start ten bytes before the end of the file.
QByteArray stripNearTheEnd(QByteArray file) {
    // Works for a picture with one strip, whose offset sits in the entry itself. With several
    // strips the entry would point to a list of offsets.
    return withTag(file, TIFFTAG_STRIPOFFSETS, std::uint32_t(file.size() - 10));
}

// A picture 3000 rows tall in one strip, in a file of a few hundred bytes.
QByteArray tallerPicture(QByteArray file) {
    // Both tags change together so that the picture remains a single strip. At 15 bytes a row it
    // now needs 45000 bytes.
    return withTag(withTag(file, TIFFTAG_IMAGELENGTH, 3000), TIFFTAG_ROWSPERSTRIP, 3000);
}

std::vector<fixtures::DamagedFile> damagedTiffs() {
    using fixtures::cutAt;
    // The good file is a 5 x 3 RGB picture without compression: 8 header bytes, 45 pixel bytes,
    // then the directory. A cut at 5 falls in the header, and a cut at 30 leaves a header pointing
    // at a directory that is gone. Entries with an exact text pin the message, while the others
    // pass nullptr.
    return {
        {"Empty", cutAt(0), "TIFF: the file is empty"},
        {"InsideHeader", cutAt(5), nullptr},
        {"BeforeDirectory", cutAt(30), nullptr},
        {"BadMagic",
         [](QByteArray file) {
             // Spoils the first letter of the byte order mark.
             file[0] = 'X';
             return file;
         },
         nullptr},
        {"HugeDimensions",
         [](QByteArray file) {
             return withTag(withTag(file, TIFFTAG_IMAGEWIDTH, 60000), TIFFTAG_IMAGELENGTH, 60000);
         },
         "TIFF: picture of 60000 x 60000 pixels is too large to open"},
        {"ZeroWidth", [](QByteArray file) { return withTag(file, TIFFTAG_IMAGEWIDTH, 0); },
         nullptr},
        {"StripRunsPastTheEnd", stripNearTheEnd, nullptr},
        {"LargerPictureThanTheFile", tallerPicture, nullptr},
        {"StripPastTheEnd",
         [](QByteArray file) { return withTag(file, TIFFTAG_STRIPOFFSETS, 1u << 30); },
         "TIFF: the file holds no pixel data"},
    };
}

class TiffDamageTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(TiffDamageTest, FailsWithATiffMessageAndKeepsTheContainer) {
    const QByteArray file = GetParam().damage(writeTiff({rgb("Good", COMPRESSION_NONE)}));
    fixtures::expectDamagedFileFails(readTiff, file, "damaged.tif", "TIFF: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, TiffDamageTest, ::testing::ValuesIn(damagedTiffs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TiffReader, PixelDataShorterThanThePictureFailsBeforeDecoding) {
    const QByteArray good = writeTiff({rgb("Good", COMPRESSION_NONE)});
    // The two files fall short from different sides, one by moving the data to the end and one by
    // enlarging the picture, yet must give the same kind of message.
    for (const QByteArray& file : {stripNearTheEnd(good), tallerPicture(good)}) {
        try {
            readTiff({fixtures::bytesOf(file), {}});
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_TRUE(error.message().startsWith("TIFF: the file is cut short: "))
                << error.what();
        }
    }
}

// The claimed picture needs 600 million bytes, while Deflate expands by roughly 1032 to 1 at best,
// so the shortage can be told from the sizes.
TEST(TiffReader, CompressedDataThatCannotExpandToThePictureFails) {
    // Deflate data of a few dozen bytes cannot make a picture of 20000 x 10000 pixels.
    const QByteArray file = withTag(
        withTag(writeTiff({rgb("Small", COMPRESSION_ADOBE_DEFLATE)}), TIFFTAG_IMAGEWIDTH, 20000),
        TIFFTAG_IMAGELENGTH, 10000);
    try {
        readTiff({fixtures::bytesOf(file), {}});
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_TRUE(error.message().startsWith("TIFF: the file is cut short: ")) << error.what();
    }
}

// --- EPS -------------------------------------------------------------------------------------

// Big plain RGB files are read from the open file straight into the picture, every other
// one whole; either way the picture and its details are what libtiff's own reading of the
// bytes gives. Over a megabyte, as the open-file reading is only tried there.
TEST(TiffReader, ReadingFromTheOpenFileGivesWhatReadingTheBytesGives) {
    const QByteArray icc = fixtures::iccProfile(3000);
    const QByteArray xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    struct Case {
        const char* name;
        // What readTiffFile should do with the file: return a graphic, or null to leave it to the
        // ordinary reading.
        bool direct; // read from the open file
        // Applied to an RGB picture of 601 x 600 before its pixel callback is set, since the
        // callback depends on the sample count and depth.
        std::function<void(TiffSpec&)> change;
        // Moves the strip to ten bytes before the end, after which both ways of loading must fail
        // alike.
        bool cut = false;
    };
    const Case cases[] = {
        {"one strip, odd width", true, [](TiffSpec&) {}},
        {"strips of 7 rows, the last shorter", true, [](TiffSpec& s) { s.rowsPerStrip = 7; }},
        {"a profile and XMP", true,
         [&](TiffSpec& s) {
             // The inner lambda runs later, inside writeTiff. It refers to the profile and XMP of
             // the test body, which outlive every case.
             s.moreTags = [&](TIFF* tif) {
                 TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.constData());
                 TIFFSetField(tif, TIFFTAG_XMLPACKET, std::uint32_t(xmp.size()), xmp.constData());
             };
         }},
        {"its strip running past the end", false, [](TiffSpec&) {}, true},
        {"stored upside down", false, [](TiffSpec& s) { s.orientation = ORIENTATION_BOTRIGHT; }},
        {"LZW", false, [](TiffSpec& s) { s.compression = COMPRESSION_LZW; }},
        {"16 bits", false, [](TiffSpec& s) { s.bits = 16; }},
        {"tiled", false, [](TiffSpec& s) { s.tiled = true; }},
        {"with alpha", false,
         [](TiffSpec& s) {
             s.samples = 4;
             s.extraSample = EXTRASAMPLE_ASSOCALPHA;
         }},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffSpec spec;
        // 601 * 600 * 3 is 1081800 bytes, just above the limit of 1048576. A row is 1803 bytes,
        // not a multiple of four, so file rows and the aligned rows of a QImage differ in length.
        spec.width = 601;
        spec.height = 600;
        c.change(spec);
        const int samples = spec.samples;
        const unsigned most = spec.bits == 16 ? 65535 : 255;
        spec.pixel = [samples, most](int x, int y) {
            std::vector<unsigned> values;
            for (int i = 0; i < samples; ++i) {
                // The unsigned product wraps in a defined way, so the scattered values are the
                // same on each run and a misplaced row or column shows. A fourth sample is alpha
                // and stays at full value, which keeps the picture opaque.
                values.push_back(i == 3 ? most
                                        : unsigned((x * 7 + y * 13 + i * 101) * 2654435761u >> 7) %
                                              (most + 1));
            }
            return values;
        };
        QByteArray bytes = writeTiff({spec});
        // A direct case below a megabyte would not reach the open-file path, and the comparison
        // would then prove nothing about it.
        ASSERT_TRUE(!c.direct || bytes.size() > (1 << 20));
        if (c.cut) {
            bytes = stripNearTheEnd(bytes);
        }
        const QString path = fixtures::writeFile(dir, "picture.tif", bytes);

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Null is a refusal and not an error: the container must still load such a file, as the
        // checks below require.
        EXPECT_EQ(readTiffFile(file, path) != nullptr, c.direct);

        PictureContainer fromFile;
        PictureContainer fromBytes;
        if (c.cut) {
            QString fileMessage;
            QString bytesMessage;
            try {
                fromFile.loadFromFile(path);
            } catch (const Error& error) {
                fileMessage = error.message();
            }
            try {
                // The same path is given as the name, so a difference in the messages can't come
                // from the name.
                fromBytes.loadFromBytes(fixtures::bytesOf(bytes), path);
            } catch (const Error& error) {
                bytesMessage = error.message();
            }
            // Also catches a load that didn't fail, because two empty messages would pass the
            // equality check below.
            EXPECT_TRUE(fileMessage.startsWith("TIFF: ")) << fileMessage.toStdString();
            EXPECT_EQ(fileMessage, bytesMessage);
            continue;
        }
        fromFile.loadFromFile(path);
        fromBytes.loadFromBytes(fixtures::bytesOf(bytes), path);
        ConvertTo24Bit(fromFile);
        ConvertTo24Bit(fromBytes);
        ASSERT_TRUE(fromFile.bitmap() && fromBytes.bitmap());
        // The pointers are dereferenced to compare the image contents, since the two bitmaps are
        // separate objects.
        EXPECT_TRUE(*fromFile.bitmap() == *fromBytes.bitmap());
        const PhotoDetails& got = fromFile.photoDetails();
        const PhotoDetails& expected = fromBytes.photoDetails();
        EXPECT_EQ(got.icc, expected.icc);
        EXPECT_EQ(got.xmp, expected.xmp);
        EXPECT_EQ(got.exif, expected.exif);
        // The two ways agreeing isn't enough, as both could have lost the data, so the details are
        // also compared with what was written.
        if (spec.moreTags) {
            EXPECT_EQ(got.icc, icc);
            EXPECT_EQ(got.xmp, xmp);
        }
    }
}

// Writes the lowest byte first, the order u32At reads.
void appendU32(QByteArray& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.append(char((value >> (8 * i)) & 0xFF));
    }
}

// A DOS EPS file: the 30-byte header, the PostScript, then the TIFF preview.
QByteArray makeEps(const QByteArray& tiff, std::uint32_t tiffOffset = 0,
                   std::uint32_t tiffLength = 0) {
    const QByteArray postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 5 3\nshowpage\n";
    QByteArray file("\xC5\xD0\xD3\xC6", 4);
    // The PostScript starts directly after the header: 4 signature bytes, six 4-byte fields and 2
    // checksum bytes make 30.
    appendU32(file, 30);
    appendU32(file, std::uint32_t(postscript.size()));
    appendU32(file, 0); // no metafile preview
    appendU32(file, 0);
    // This field is at byte 20 and the length at byte 24, positions the damage cases patch. An
    // argument of 0 means the real value is computed, so a stored zero has to be patched in
    // afterwards.
    appendU32(file, tiffOffset ? tiffOffset : std::uint32_t(30 + postscript.size()));
    appendU32(file, tiffLength ? tiffLength : std::uint32_t(tiff.size()));
    file.append("\xFF\xFF", 2); // no checksum
    return file + postscript + tiff;
}

TEST(EpsReader, ShowsTheTiffPreview) {
    const QByteArray eps = makeEps(writeTiff({rgb("Preview", COMPRESSION_LZW)}));
    PictureContainer picture;
    picture.loadFromBytes(fixtures::bytesOf(eps), "drawing.eps");
    // The graphic must report EPS although its pixels come from an embedded TIFF.
    EXPECT_EQ(picture.graphic()->kind(), GraphicKind::Eps);
    const QImage& image = fixtures::imageOf(*picture.graphic());
    ASSERT_EQ(image.size(), QSize(5, 3));
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(fixtures::rgbAt(image, x, y), patternColour(x, y) & 0xFFFFFF);
        }
    }
}

std::vector<fixtures::DamagedFile> damagedEps() {
    return {
        {"Empty", fixtures::cutAt(0), "EPS: the file is empty"},
        {"PlainPostScript", [](QByteArray) { return QByteArray("%!PS-Adobe-3.0 EPSF-3.0\n"); },
         "EPS: the file holds no TIFF preview, only PostScript"},
        {"NoPreview",
         [](QByteArray file) {
             // Clears the preview's offset and length together and leaves the file size as it was.
             file.replace(20, 8, QByteArray(8, '\0'));
             return file;
         },
         "EPS: the file holds no TIFF preview"},
        {"InsideHeader", fixtures::cutAt(12), "EPS: the file is cut short inside its header"},
        {"PreviewCutShort", [](QByteArray file) { return file.left(file.size() - 10); }, nullptr},
        {"NotEps", [](QByteArray) { return QByteArray("GIF89a"); },
         "EPS: the file does not start with the EPS preview header"},
        {"PreviewNotTiff",
         [](QByteArray file) {
             // Follows the offset in the EPS header to the first byte of the preview, so the
             // wrapper stays valid and the TIFF inside doesn't.
             file[qsizetype(u32At(file, 20))] = 'Z';
             return file;
         },
         nullptr},
    };
}

class EpsDamageTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(EpsDamageTest, FailsWithAnEpsMessageAndKeepsTheContainer) {
    const QByteArray file =
        GetParam().damage(makeEps(writeTiff({rgb("Preview", COMPRESSION_NONE)})));
    // The prefix must be that of EPS even when the fault lies in the embedded TIFF.
    fixtures::expectDamagedFileFails(readEps, file, "damaged.eps", "EPS: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, EpsDamageTest, ::testing::ValuesIn(damagedEps()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
