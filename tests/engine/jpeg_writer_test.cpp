/*
 * Checks the JPEG encoder from two sides: by walking the raw bytes of its output marker by marker,
 * and by decoding that output with libjpeg. The walk shows the file's structure, such as a single
 * baseline frame and a single scan; the decoder reports colour space, quantisation tables and
 * pixels. The tests compare the tables with scaled reference tables, the pixels with the source
 * picture within an error limit, and whole files with each other byte for byte. Two error paths
 * are covered as well: a picture that is too wide, and an output sink that throws part way
 * through.
 */
#include "error.h"
#include "fixtures.h"
#include "formats/writers.h"

#include <QByteArray>
#include <QImage>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

#include <jpeglib.h>

using namespace vellumark;

namespace {

// The example tables of the JPEG standard (Annex K), in natural order.
constexpr int kLuminanceTable[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
constexpr int kChrominanceTable[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

// Quality 90 scales the example tables to 20 %, rounded, within 1 to 255.
int atQuality90(int base) {
    // Adding 50 before the integer division rounds to the nearest: 99 gives 2030 / 100 = 20, where
    // plain truncation would give 19.
    return std::clamp((base * 20 + 50) / 100, 1, 255);
}

// Gentle ramps hold little fine detail, so quantisation costs them little and tight error limits
// can hold. Blue stays within a byte while x + y is below 512; at 64 x 48 it peaks at 128 + 110 /
// 4 = 155.
QImage smoothImage(int width, int height, QImage::Format format) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128 + (x + y) / 4));
        }
    }
    return image.convertToFormat(format);
}

// The marker codes from the start to the end of the file, stepping over entropy-coded data.
std::vector<int> markersOf(const QByteArray& file) {
    std::vector<int> markers;
    qsizetype at = 0;
    // Through quint8, because a signed char would turn 0xFF into -1 and no marker would match.
    auto byteAt = [&file](qsizetype i) { return int(quint8(file[i])); };
    while (at + 1 < file.size()) {
        if (byteAt(at) != 0xFF) {
            ADD_FAILURE() << "no marker at " << at;
            break;
        }
        const int marker = byteAt(at + 1);
        markers.push_back(marker);
        if (marker == 0xD8) {
            at += 2;
            continue;
        }
        if (marker == 0xD9) {
            EXPECT_EQ(at + 2, file.size()) << "bytes after the end marker";
            break;
        }
        // The big-endian length counts its own two bytes but not the marker's two. A JFIF segment
        // of length 16 at offset 2 therefore leads to 2 + 2 + 16 = 20.
        const int length = byteAt(at + 2) << 8 | byteAt(at + 3);
        at += 2 + length;
        // The length of a scan segment covers only its header; the data after it has no length, so
        // the next marker has to be searched for.
        if (marker == 0xDA) {
            // Entropy-coded data: 0xFF is followed by a stuffed 0 or a restart marker.
            while (at + 1 < file.size() && !(byteAt(at) == 0xFF && byteAt(at + 1) != 0 &&
                                             !(byteAt(at + 1) >= 0xD0 && byteAt(at + 1) <= 0xD7))) {
                ++at;
            }
        }
    }
    return markers;
}

struct Decoded {
    int components = 0;
    J_COLOR_SPACE colourSpace = JCS_UNKNOWN;
    bool jfif = false;
    bool progressive = false;
    std::vector<int> luminance;   // table of component 0
    std::vector<int> chrominance; // table of component 1
    QImage pixels;
};

Decoded decodeWithLibjpeg(const QByteArray& file) {
    Decoded result;
    // The error handler must be in place before the decompressor is created, since creation can
    // already report errors. The memory source reads the caller's bytes in place, so file has to
    // outlive the decoding.
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.constData()),
                 static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    result.components = cinfo.num_components;
    result.colourSpace = cinfo.jpeg_color_space;
    result.jfif = cinfo.saw_JFIF_marker;
    result.progressive = cinfo.progressive_mode;
    // Components choose their table by number. Values are copied out because destroying the
    // decompressor frees the tables; a missing table leaves its vector empty. libjpeg keeps
    // quantval in natural order, so it compares directly with the constants above.
    for (int c = 0; c < 2 && c < cinfo.num_components; ++c) {
        const JQUANT_TBL* table = cinfo.quant_tbl_ptrs[cinfo.comp_info[c].quant_tbl_no];
        std::vector<int>& out = c == 0 ? result.luminance : result.chrominance;
        for (int i = 0; table && i < 64; ++i) {
            out.push_back(table->quantval[i]);
        }
    }
    // Has to come after the header is read, which sets a default, and before decompression starts.
    // JCS_RGB then matches the byte order of Format_RGB888.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    result.pixels =
        QImage(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB888);
    while (cinfo.output_scanline < cinfo.output_height) {
        // QImage pads rows to four bytes, so each row's address comes from scanLine;
        // jpeg_read_scanlines advances output_scanline.
        JSAMPROW row = result.pixels.scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return result;
}

} // namespace

TEST(JpegWriter, BaselineJfifAtQuality90WithThreeComponents) {
    const QImage image = smoothImage(64, 48, QImage::Format_BGR888);
    const QByteArray file = encodeJpeg(image);
    // Start, JFIF, tables, baseline frame, one scan, end.
    const std::vector<int> markers = markersOf(file);
    ASSERT_GE(markers.size(), 5u);
    EXPECT_EQ(markers.front(), 0xD8);
    EXPECT_EQ(markers[1], 0xE0);
    // The identifier follows the start marker, the JFIF marker and the length, two bytes each. The
    // explicit size 5 keeps the terminating zero in the comparison.
    EXPECT_EQ(file.mid(6, 5), QByteArray("JFIF\0", 5));
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xC0), 1);
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xDA), 1) << "sequential: one scan";
    for (const int marker : markers) {
        // 0xC1 to 0xCF are the other frame types, except 0xC4 (Huffman tables), 0xC8 (reserved)
        // and 0xCC (arithmetic coding conditioning).
        EXPECT_FALSE(marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                     marker != 0xCC)
            << "frame type " << std::hex << marker;
    }
    EXPECT_EQ(markers.back(), 0xD9);

    const Decoded decoded = decodeWithLibjpeg(file);
    EXPECT_EQ(decoded.components, 3);
    EXPECT_EQ(decoded.colourSpace, JCS_YCbCr);
    EXPECT_TRUE(decoded.jfif);
    EXPECT_FALSE(decoded.progressive);
    // Fatal checks, because the loop below indexes 64 entries of both tables.
    ASSERT_EQ(decoded.luminance.size(), 64u);
    ASSERT_EQ(decoded.chrominance.size(), 64u);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(decoded.luminance[size_t(i)], atQuality90(kLuminanceTable[i])) << i;
        EXPECT_EQ(decoded.chrominance[size_t(i)], atQuality90(kChrominanceTable[i])) << i;
    }

    ASSERT_EQ(decoded.pixels.size(), image.size());
    long totalError = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb want = image.pixel(x, y);
            const QRgb got = decoded.pixels.pixel(x, y);
            const int error = std::abs(qRed(want) - qRed(got)) +
                              std::abs(qGreen(want) - qGreen(got)) +
                              std::abs(qBlue(want) - qBlue(got));
            // The limit applies to the sum of the three channel errors in one pixel; the average
            // of that sum is held to a much lower limit below.
            EXPECT_LE(error, 24) << x << "," << y;
            totalError += error;
        }
    }
    EXPECT_LT(double(totalError) / (64 * 48), 4.0);
}

TEST(JpegWriter, EveryPixelFormatGivesTheSameFileAsItsTwentyFourBitCopy) {
    // 37 x 23 is no multiple of the 8-pixel block, and a 24-bit row takes 111 bytes padded to 112,
    // so partial blocks and row padding are both exercised.
    const QImage image = fixtures::patternImage(37, 23, QImage::Format_RGB32);
    const QByteArray expected = encodeJpeg(image.convertToFormat(QImage::Format_BGR888));
    for (const QImage::Format format :
         {QImage::Format_RGB32, QImage::Format_RGB888, QImage::Format_ARGB32}) {
        SCOPED_TRACE(int(format));
        EXPECT_EQ(encodeJpeg(image.convertToFormat(format)), expected);
    }
}

TEST(JpegWriter, SizesAndLimits) {
    // 17 and 33 lie one past a multiple of 8 and of 16, so the last block has a single real column
    // or row.
    for (const QSize size : {QSize(1, 1), QSize(17, 1), QSize(1, 33), QSize(1000, 9)}) {
        const Decoded decoded = decodeWithLibjpeg(
            encodeJpeg(fixtures::patternImage(size.width(), size.height(), QImage::Format_BGR888)));
        EXPECT_EQ(decoded.pixels.size(), size);
    }
    // One pixel beyond libjpeg's usual limit of 65500 per side.
    const QImage tooWide(65501, 1, QImage::Format_BGR888);
    try {
        encodeJpeg(tooWide);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("A picture of 65501 x 1 pixels is too large for a JPEG file"));
    }
}

// Saving hands the file over in pieces; a noisy picture fills several of them.
TEST(JpegWriter, PiecesMakeTheSameFileAndTheSinksErrorStopsTheEncoder) {
    const QImage image = fixtures::noiseImage(900, 700, QImage::Format_BGR888);
    const QByteArray whole = encodeJpeg(image);
    int pieces = 0;
    QByteArray joined;
    writeJpeg(image, [&](const char* data, qsizetype size) {
        ++pieces;
        joined.append(data, size);
    });
    // At least three pieces also gives the second half its meaning: an encoder that ignored the
    // error thrown on piece two would still have another to deliver, and calls would pass 2.
    EXPECT_GE(pieces, 3);
    EXPECT_EQ(joined, whole);
    EXPECT_EQ(decodeWithLibjpeg(joined).pixels.size(), image.size());

    // A full disk on the second piece: that error comes out, and nothing more is written.
    int calls = 0;
    try {
        writeJpeg(image, [&](const char*, qsizetype) {
            if (++calls == 2) {
                throw Error(QStringLiteral("Cannot create file \"x.jpg\". No space left"));
            }
        });
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Cannot create file \"x.jpg\". No space left"));
    }
    EXPECT_EQ(calls, 2);
}
