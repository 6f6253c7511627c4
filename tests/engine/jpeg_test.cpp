#include "error.h"
#include "fixtures.h"
#include "formats/picture_container.h"
#include "formats/readers.h"

#include <QByteArray>
#include <QImage>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

using namespace vellumark;

namespace {

// libjpeg's default error handler exits the process; a fixture bug should fail loudly.
[[noreturn]] void encoderErrorExit(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    std::fprintf(stderr, "fixture encoder: %s\n", text);
    std::abort();
}

// Encodes interleaved samples (components per pixel as given by inSpace).
QByteArray encodeJpeg(const std::vector<std::uint8_t>& samples, int width, int height,
                      int components, J_COLOR_SPACE inSpace,
                      const std::function<void(jpeg_compress_struct&)>& configure = {}) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errorManager{};
    cinfo.err = jpeg_std_error(&errorManager);
    errorManager.error_exit = encoderErrorExit;
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = inSpace;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    if (configure) {
        configure(cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPLE*>(samples.data()) +
                       std::size_t(cinfo.next_scanline) * width * components;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char*>(buffer), qsizetype(size));
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

// One flat block of the fixture: the samples written and the colour expected back.
struct Block {
    std::array<std::uint8_t, 4> sample;
    QRgb expected;
};

// Six flat 16 x 16 blocks, three across and two down, so each block covers whole MCUs.
constexpr int kBlock = 16;
constexpr int kBlocksAcross = 3;
constexpr int kBlocksDown = 2;

std::vector<std::uint8_t> blockSamples(const std::vector<Block>& blocks, int components) {
    const int width = kBlock * kBlocksAcross;
    const int height = kBlock * kBlocksDown;
    std::vector<std::uint8_t> samples(std::size_t(width) * height * components);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Block& block = blocks[std::size_t(y / kBlock * kBlocksAcross + x / kBlock)];
            for (int c = 0; c < components; ++c) {
                samples[(std::size_t(y) * width + x) * components + c] = block.sample[c];
            }
        }
    }
    return samples;
}

// JPEG is lossy; flat blocks come back within a few levels.
constexpr int kTolerance = 8;

::testing::AssertionResult closeTo(QRgb actual, QRgb expected) {
    if (std::abs(qRed(actual) - qRed(expected)) <= kTolerance &&
        std::abs(qGreen(actual) - qGreen(expected)) <= kTolerance &&
        std::abs(qBlue(actual) - qBlue(expected)) <= kTolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "got " << qRed(actual) << "," << qGreen(actual) << "," << qBlue(actual)
           << " expected " << qRed(expected) << "," << qGreen(expected) << "," << qBlue(expected);
}

// Pure-ink CMYK blocks (values are ink amounts, 255 = full ink) and their colours.
const std::vector<Block> kInkBlocks = {
    {{255, 0, 0, 0}, qRgb(0, 255, 255)}, {{0, 255, 0, 0}, qRgb(255, 0, 255)},
    {{0, 0, 255, 0}, qRgb(255, 255, 0)}, {{0, 0, 0, 255}, qRgb(0, 0, 0)},
    {{0, 255, 255, 0}, qRgb(255, 0, 0)}, {{0, 0, 0, 128}, qRgb(127, 127, 127)},
};

std::vector<Block> inverted(std::vector<Block> blocks) {
    for (Block& block : blocks) {
        for (auto& value : block.sample) {
            value = std::uint8_t(255 - value);
        }
    }
    return blocks;
}

const std::vector<Block> kColourBlocks = {
    {{255, 0, 0, 0}, qRgb(255, 0, 0)}, {{0, 255, 0, 0}, qRgb(0, 255, 0)},
    {{0, 0, 255, 0}, qRgb(0, 0, 255)}, {{255, 255, 255, 0}, qRgb(255, 255, 255)},
    {{0, 0, 0, 0}, qRgb(0, 0, 0)},     {{200, 120, 40, 0}, qRgb(200, 120, 40)},
};

const std::vector<Block> kGreyBlocks = {
    {{0, 0, 0, 0}, qRgb(0, 0, 0)},         {{60, 0, 0, 0}, qRgb(60, 60, 60)},
    {{128, 0, 0, 0}, qRgb(128, 128, 128)}, {{200, 0, 0, 0}, qRgb(200, 200, 200)},
    {{255, 0, 0, 0}, qRgb(255, 255, 255)}, {{30, 0, 0, 0}, qRgb(30, 30, 30)},
};

struct JpegCase {
    const char* name;
    std::vector<Block> blocks;
    int components;
    J_COLOR_SPACE inSpace;
    std::function<void(jpeg_compress_struct&)> configure;
};

void progressive(jpeg_compress_struct& cinfo) {
    jpeg_simple_progression(&cinfo);
}

// libjpeg writes an Adobe marker with CMYK and YCCK; the data is then taken as inverted.
void adobeCmyk(jpeg_compress_struct& cinfo) {
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
}

void adobeYcck(jpeg_compress_struct& cinfo) {
    jpeg_set_colorspace(&cinfo, JCS_YCCK);
}

void plainCmyk(jpeg_compress_struct& cinfo) {
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    cinfo.write_Adobe_marker = FALSE;
}

std::vector<JpegCase> jpegCases() {
    return {
        {"Greyscale", kGreyBlocks, 1, JCS_GRAYSCALE, {}},
        {"GreyscaleProgressive", kGreyBlocks, 1, JCS_GRAYSCALE, progressive},
        {"Colour", kColourBlocks, 3, JCS_RGB, {}},
        {"ColourProgressive", kColourBlocks, 3, JCS_RGB, progressive},
        {"ColourWithoutSubsampling", kColourBlocks, 3, JCS_RGB,
         [](jpeg_compress_struct& cinfo) {
             cinfo.comp_info[0].h_samp_factor = 1;
             cinfo.comp_info[0].v_samp_factor = 1;
         }},
        {"StoredAsRgb", kColourBlocks, 3, JCS_RGB,
         [](jpeg_compress_struct& cinfo) { jpeg_set_colorspace(&cinfo, JCS_RGB); }},
        {"AdobeInvertedCmyk", inverted(kInkBlocks), 4, JCS_CMYK, adobeCmyk},
        {"AdobeInvertedCmykProgressive", inverted(kInkBlocks), 4, JCS_CMYK,
         [](jpeg_compress_struct& cinfo) {
             adobeCmyk(cinfo);
             jpeg_simple_progression(&cinfo);
         }},
        {"AdobeYcck", inverted(kInkBlocks), 4, JCS_CMYK, adobeYcck},
        {"PlainCmyk", kInkBlocks, 4, JCS_CMYK, plainCmyk},
    };
}

class JpegDecodeTest : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegDecodeTest, FlatBlocksComeBackAsBgrPixels) {
    const JpegCase& c = GetParam();
    const QByteArray file = encodeJpeg(blockSamples(c.blocks, c.components), kBlock * kBlocksAcross,
                                       kBlock * kBlocksDown, c.components, c.inSpace, c.configure);
    const auto graphic = readJpeg({fixtures::bytesOf(file), {}});
    ASSERT_TRUE(graphic);
    EXPECT_EQ(graphic->kind(), GraphicKind::Jpeg);
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.format(), QImage::Format_BGR888);
    ASSERT_EQ(image.size(), QSize(kBlock * kBlocksAcross, kBlock * kBlocksDown));
    for (int i = 0; i < kBlocksAcross * kBlocksDown; ++i) {
        const int left = i % kBlocksAcross * kBlock;
        const int top = i / kBlocksAcross * kBlock;
        // The middle and two corners of each block.
        for (const QPoint offset : {QPoint(8, 8), QPoint(2, 2), QPoint(13, 13)}) {
            const QPoint at = QPoint(left, top) + offset;
            EXPECT_TRUE(closeTo(image.pixel(at), c.blocks[std::size_t(i)].expected))
                << "block " << i << " at " << at.x() << "," << at.y();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, JpegDecodeTest, ::testing::ValuesIn(jpegCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegReader, SizeThatIsNoMultipleOfTheBlockDecodesEveryEdgePixel) {
    const int width = 37;
    const int height = 21;
    std::vector<std::uint8_t> samples;
    for (int i = 0; i < width * height; ++i) {
        samples.insert(samples.end(), {30, 90, 210});
    }
    const QByteArray file = encodeJpeg(samples, width, height, 3, JCS_RGB);
    const auto graphic = readJpeg({fixtures::bytesOf(file), {}});
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), QSize(width, height));
    for (const QPoint at : {QPoint(0, 0), QPoint(width - 1, 0), QPoint(0, height - 1),
                            QPoint(width - 1, height - 1)}) {
        EXPECT_TRUE(closeTo(image.pixel(at), qRgb(30, 90, 210))) << at.x() << "," << at.y();
    }
}

// A 64 x 64 colour picture: red top half, blue bottom half.
QByteArray halvesJpeg(const std::function<void(jpeg_compress_struct&)>& configure = {}) {
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            if (y < 32) {
                samples.insert(samples.end(), {255, 0, 0});
            } else {
                samples.insert(samples.end(), {0, 0, 255});
            }
        }
    }
    return encodeJpeg(samples, 64, 64, 3, JCS_RGB, configure);
}

// Offset of the byte after the marker segment that starts at the first occurrence of the
// marker (0xFF, code); -1 when absent.
qsizetype segmentEnd(const QByteArray& file, unsigned char code) {
    const qsizetype at = file.indexOf(QByteArray("\xFF") + char(code));
    if (at < 0) {
        return -1;
    }
    const int length = (uchar(file[at + 2]) << 8) | uchar(file[at + 3]);
    return at + 2 + length;
}

std::vector<fixtures::DamagedFile> corruptJpegs() {
    using fixtures::cutAt;
    return {
        {"Empty", cutAt(0), nullptr},
        {"OneByte", cutAt(1), nullptr},
        {"StartMarkerOnly", cutAt(2), "JPEG: Premature end of JPEG file"},
        {"InsideFirstSegment", cutAt(12), "JPEG: Premature end of JPEG file"},
        {"BeforeScanHeader", [](QByteArray file) { return file.left(file.indexOf("\xFF\xDA")); },
         "JPEG: Premature end of JPEG file"},
        {"InsideScanHeader",
         [](QByteArray file) { return file.left(file.indexOf("\xFF\xDA") + 6); },
         "JPEG: Premature end of JPEG file"},
        {"AfterScanHeader", [](QByteArray file) { return file.left(segmentEnd(file, 0xDA)); },
         "JPEG: Premature end of JPEG file"},
        {"FirstByteFlipped",
         [](QByteArray file) {
             file[0] = 0x00;
             return file;
         },
         "JPEG: Not a JPEG file: starts with 0x00 0xd8"},
        {"HugeDimensions",
         [](QByteArray file) {
             const qsizetype sof = file.indexOf("\xFF\xC0");
             for (int i : {5, 6, 7, 8}) { // height then width, big-endian
                 file[sof + i] = char(i % 2 ? 0xFD : 0xE8);
             }
             return file;
         },
         "JPEG: picture of 65000 x 65000 pixels is too large to open"},
        {"ZeroHeight",
         [](QByteArray file) {
             const qsizetype sof = file.indexOf("\xFF\xC0");
             file[sof + 5] = 0;
             file[sof + 6] = 0;
             return file;
         },
         nullptr},
        {"TablesOnly",
         [](QByteArray file) { return file.left(file.indexOf("\xFF\xC0")) + "\xFF\xD9"; }, nullptr},
        {"BadSegmentLength",
         [](QByteArray file) {
             const qsizetype dqt = file.indexOf("\xFF\xDB");
             file[dqt + 2] = 0;
             file[dqt + 3] = 1;
             return file;
         },
         nullptr},
    };
}

class JpegCorruptTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(JpegCorruptTest, FailsWithAJpegMessageAndKeepsTheContainer) {
    const QByteArray file = GetParam().damage(halvesJpeg());
    fixtures::expectDamagedFileFails(readJpeg, file, "damaged.jpg", "JPEG: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, JpegCorruptTest, ::testing::ValuesIn(corruptJpegs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegReader, FileCutShortInsidePixelDataShowsWhatArrived) {
    for (const bool isProgressive : {false, true}) {
        SCOPED_TRACE(isProgressive ? "progressive" : "sequential");
        const QByteArray whole = isProgressive ? halvesJpeg(progressive) : halvesJpeg();
        const qsizetype scanData = segmentEnd(whole, 0xDA);
        ASSERT_GT(scanData, 0);
        // Keep the first scan's data up to two thirds of the file's remainder.
        const QByteArray cut = whole.left(scanData + (whole.size() - scanData) * 2 / 3);
        const auto graphic = readJpeg({fixtures::bytesOf(cut), {}});
        const QImage& image = fixtures::imageOf(*graphic);
        ASSERT_EQ(image.size(), QSize(64, 64));
        EXPECT_TRUE(closeTo(image.pixel(8, 8), qRgb(255, 0, 0)));
        if (!isProgressive) {
            // The top rows arrived intact.
            EXPECT_TRUE(closeTo(image.pixel(60, 2), qRgb(255, 0, 0)));
        }
    }
}

TEST(JpegReader, DamagedPixelDataStillGivesAPicture) {
    QByteArray file = halvesJpeg();
    const qsizetype scanData = segmentEnd(file, 0xDA);
    ASSERT_GT(scanData, 0);
    // A stray marker in the middle of the entropy-coded data.
    const qsizetype middle = scanData + (file.size() - 2 - scanData) / 2;
    file[middle] = char(0xFF);
    file[middle + 1] = char(0xD3);
    const auto graphic = readJpeg({fixtures::bytesOf(file), {}});
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), QSize(64, 64));
    EXPECT_TRUE(closeTo(image.pixel(4, 4), qRgb(255, 0, 0)));
}

TEST(JpegReader, TrailingBytesAfterThePictureAreIgnored) {
    QByteArray file = halvesJpeg();
    file.chop(2); // no end marker
    const auto withoutEnd = readJpeg({fixtures::bytesOf(file), {}});
    EXPECT_TRUE(closeTo(fixtures::imageOf(*withoutEnd).pixel(60, 60), qRgb(0, 0, 255)));
    file += QByteArray("\xFF\xD9garbage\x00\xFF", 11);
    const auto withGarbage = readJpeg({fixtures::bytesOf(file), {}});
    EXPECT_TRUE(closeTo(fixtures::imageOf(*withGarbage).pixel(60, 60), qRgb(0, 0, 255)));
}

// Repeats the progressive file's last scan; each repeat is a valid scan header with a
// refinement that libjpeg only warns about.
QByteArray withRepeatedLastScan(int repeats) {
    const QByteArray file = halvesJpeg(progressive);
    const qsizetype lastScan = file.lastIndexOf("\xFF\xDA");
    const qsizetype end = file.size() - 2; // the end marker
    const QByteArray scan = file.mid(lastScan, end - lastScan);
    return file.left(end) + scan.repeated(repeats) + file.right(2);
}

TEST(JpegReader, ProgressiveScansAreBounded) {
    const auto some = readJpeg({fixtures::bytesOf(withRepeatedLastScan(40)), {}});
    EXPECT_EQ(some->size(), QSize(64, 64));
    const QByteArray bomb = withRepeatedLastScan(600);
    try {
        readJpeg({fixtures::bytesOf(bomb), {}});
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), "JPEG: the file holds more than 500 progressive scans");
    }
}

TEST(JpegReader, ProgressiveWorkingMemoryIsBounded) {
    // Three full-resolution components of 16384 x 16384 need 1.5 GiB of coefficients.
    QByteArray file = halvesJpeg([](jpeg_compress_struct& cinfo) {
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
        jpeg_simple_progression(&cinfo);
    });
    const qsizetype sof = file.indexOf("\xFF\xC2");
    ASSERT_GT(sof, 0);
    for (int i : {5, 7}) {
        file[sof + i] = char(0x40);
        file[sof + i + 1] = 0;
    }
    try {
        readJpeg({fixtures::bytesOf(file), {}});
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(),
                  "JPEG: the picture needs more than 1024 MiB of working memory to decode");
    }
}

TEST(JpegReader, ContainerLoadsJpegUnderEveryExtensionCase) {
    const QByteArray file = halvesJpeg();
    for (const char* name : {"photo.jpg", "photo.JPEG", "photo.Jpe", "photo.jfif"}) {
        PictureContainer picture;
        picture.loadFromBytes(fixtures::bytesOf(file), QString::fromLatin1(name));
        ASSERT_FALSE(picture.isEmpty()) << name;
        EXPECT_EQ(picture.graphic()->kind(), GraphicKind::Jpeg) << name;
        ConvertTo24Bit(picture);
        ASSERT_NE(picture.bitmap(), nullptr);
        EXPECT_TRUE(closeTo(picture.bitmap()->pixel(5, 60), qRgb(0, 0, 255))) << name;
    }
}

// libjpeg alone, as the reader sets it up, in one pass on one thread; warnings ignored.
QImage plainDecode(const QByteArray& file) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errorManager{};
    cinfo.err = jpeg_std_error(&errorManager);
    errorManager.error_exit = encoderErrorExit;
    errorManager.emit_message = [](j_common_ptr, int) {};
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.constData()),
                 static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    jpeg_start_decompress(&cinfo);
    QImage image(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_BGR888);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_destroy_decompress(&cinfo);
    return image;
}

TEST(JpegReader, BigPicturesComeOutAsOnePlainPassDecodesThem) {
    // Big sequential pictures are decoded by two threads, the second one skipping to the
    // lower part. Whatever the sampling and whatever the damage, the rows must be those one
    // pass of libjpeg gives.
    constexpr int kWidth = 1100;
    constexpr int kHeight = 1003;
    std::vector<std::uint8_t> rgb(std::size_t(kWidth) * kHeight * 3);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        const std::size_t pixel = i / 3;
        rgb[i] = std::uint8_t((pixel % kWidth) * 200 / kWidth + (pixel / kWidth) % 40 +
                              ((noise >> 16) & 15));
    }
    std::vector<std::uint8_t> grey(std::size_t(kWidth) * kHeight);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        grey[i] = rgb[3 * i + 1];
    }
    auto sampled = [](int h, int v) {
        return [h, v](jpeg_compress_struct& cinfo) {
            cinfo.comp_info[0].h_samp_factor = h;
            cinfo.comp_info[0].v_samp_factor = v;
        };
    };
    const QByteArray plain = encodeJpeg(rgb, kWidth, kHeight, 3, JCS_RGB);
    const qsizetype data = segmentEnd(plain, 0xDA);
    ASSERT_GT(data, 0);
    auto damaged = [&](double at, std::initializer_list<int> bytes) {
        QByteArray file = plain;
        qsizetype where = data + qsizetype(double(plain.size() - 2 - data) * at);
        for (const int byte : bytes) {
            file[where++] = char(byte);
        }
        return file;
    };
    const std::vector<std::pair<const char*, QByteArray>> files = {
        {"4:2:0", plain},
        {"4:4:4", encodeJpeg(rgb, kWidth, kHeight, 3, JCS_RGB, sampled(1, 1))},
        {"4:2:2", encodeJpeg(rgb, kWidth, kHeight, 3, JCS_RGB, sampled(2, 1))},
        {"4:4:0", encodeJpeg(rgb, kWidth, kHeight, 3, JCS_RGB, sampled(1, 2))},
        {"grey", encodeJpeg(grey, kWidth, kHeight, 1, JCS_GRAYSCALE)},
        {"restart markers",
         encodeJpeg(rgb, kWidth, kHeight, 3, JCS_RGB,
                    [](jpeg_compress_struct& cinfo) { cinfo.restart_in_rows = 3; })},
        {"progressive", encodeJpeg(rgb, kWidth, kHeight, 3, JCS_RGB, progressive)},
        {"cut short in the lower part", plain.left(data + (plain.size() - data) * 9 / 10)},
        {"stray marker in the lower part", damaged(0.85, {0xFF, 0xD3})},
        {"stray marker in the upper part", damaged(0.3, {0xFF, 0xD5})},
        {"garbled upper part", damaged(0.2, {0x00, 0xFF, 0x00, 0x13, 0x77})},
        {"garbled lower part", damaged(0.9, {0x00, 0xFF, 0x00, 0x13, 0x77})},
    };
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        const auto graphic = readJpeg({fixtures::bytesOf(file), {}});
        const QImage& image = fixtures::imageOf(*graphic);
        const QImage expected = plainDecode(file);
        ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
        ASSERT_EQ(expected.size(), image.size());
        int firstWrongRow = -1;
        for (int y = 0; y < kHeight && firstWrongRow < 0; ++y) {
            if (std::memcmp(image.constScanLine(y), expected.constScanLine(y),
                            std::size_t(kWidth) * 3) != 0) {
                firstWrongRow = y;
            }
        }
        EXPECT_EQ(firstWrongRow, -1);
    }
}

} // namespace
