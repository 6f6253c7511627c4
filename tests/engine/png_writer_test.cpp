/*
 * Takes apart what encodePng writes and compares it with the bytes the format and the settings
 * call for. chunksOf splits a file and checks lengths and CRCs, idatData joins the pixel data, and
 * inflated undoes the zlib stream, which is then held against subFilteredRows, worked out from the
 * picture alone. Reading the file back with libpng gives a second check that does not rest on
 * these helpers. The last test covers tall pictures, whose stream is made in pieces of
 * pngRowsPerPiece rows and must still read as one.
 */
#include "fixtures.h"
#include "formats/writers.h"

#include <QByteArray>
#include <QImage>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include <png.h>
#include <zlib.h>

using namespace vellumark;

namespace {

// Length and CRC are not kept, since chunksOf has already checked them.
struct Chunk {
    QByteArray type;
    QByteArray data;
};

// Reads a big-endian number; four bytes must be there. The step through quint8 stops bytes above
// 0x7F from being sign-extended where char is signed.
std::uint32_t u32Be(const QByteArray& data, qsizetype at) {
    return std::uint32_t(quint8(data[at])) << 24 | std::uint32_t(quint8(data[at + 1])) << 16 |
           std::uint32_t(quint8(data[at + 2])) << 8 | std::uint32_t(quint8(data[at + 3]));
}

// The chunks after the signature; fails the test on a bad length or CRC.
std::vector<Chunk> chunksOf(const QByteArray& file) {
    std::vector<Chunk> chunks;
    EXPECT_EQ(file.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    qsizetype at = 8;
    // 12 bytes, for length, type and CRC, are the least a chunk can take.
    while (at + 12 <= file.size()) {
        const std::uint32_t length = u32Be(file, at);
        // The length comes from the file, so it is tested before the CRC is computed over that
        // many bytes.
        if (at + 12 + qsizetype(length) > file.size()) {
            ADD_FAILURE() << "chunk runs past the end at " << at;
            break;
        }
        Chunk chunk{file.mid(at + 4, 4), file.mid(at + 8, length)};
        const uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(file.constData() + at + 4), uInt(4 + length));
        EXPECT_EQ(u32Be(file, at + 8 + length), std::uint32_t(crc)) << chunk.type.toStdString();
        chunks.push_back(chunk);
        // From the signature's end at 8, an IHDR with 13 bytes of data leads to 33.
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size()) << "bytes after the last chunk";
    return chunks;
}

QByteArray typesOf(const std::vector<Chunk>& chunks) {
    QByteArray types;
    for (const Chunk& chunk : chunks) {
        types += chunk.type + ' ';
    }
    return types.trimmed();
}

// The IDAT chunks carry one zlib stream that may be split at any byte, so they are joined before
// inflating.
QByteArray idatData(const std::vector<Chunk>& chunks) {
    QByteArray data;
    for (const Chunk& chunk : chunks) {
        if (chunk.type == "IDAT") {
            data += chunk.data;
        }
    }
    return data;
}

QByteArray inflated(const QByteArray& stream, qsizetype expectedSize) {
    // One byte more than expected, so a stream that is too long shows up as a longer result or as
    // an error from uncompress rather than being cut to fit.
    QByteArray out(expectedSize + 1, '\0');
    uLongf size = uLongf(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                         reinterpret_cast<const Bytef*>(stream.constData()), uLong(stream.size())),
              Z_OK);
    // uncompress has set size to the number of bytes it really produced.
    out.resize(qsizetype(size));
    return out;
}

// The rows as the file must hold them: filter byte 1, then red, green and blue minus the
// byte three places to the left.
QByteArray subFilteredRows(const QImage& image) {
    QByteArray rows;
    for (int y = 0; y < image.height(); ++y) {
        rows.append('\x01');
        // Bytes left of the row's start count as zero, so the first pixel is written unchanged,
        // and no row depends on the one before.
        QRgb previous = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Differences wrap modulo 256: 10 after 200 is -190, stored as 66.
            rows.append(char(qRed(pixel) - qRed(previous)));
            rows.append(char(qGreen(pixel) - qGreen(previous)));
            rows.append(char(qBlue(pixel) - qBlue(previous)));
            previous = pixel;
        }
    }
    return rows;
}

// Decodes with libpng into 8-bit RGB.
QImage readWithLibpng(const QByteArray& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.constData(), size_t(file.size()))) {
        ADD_FAILURE() << image.message;
        return {};
    }
    // Set between the two calls, because the first one fills in the format found in the file and
    // the second converts to the one given here.
    image.format = PNG_FORMAT_RGB;
    QImage result(int(image.width), int(image.height), QImage::Format_RGB888);
    // The stride is passed because QImage pads its rows to four bytes. A failure returns a null
    // image, which the size check in expectSamePixels then catches.
    if (!png_image_finish_read(&image, nullptr, result.bits(), result.bytesPerLine(), nullptr)) {
        ADD_FAILURE() << image.message;
        return {};
    }
    return result;
}

void expectSamePixels(const QImage& actual, const QImage& expected) {
    // Sizes first, so the loops stay inside both pictures. An ASSERT here leaves only this helper,
    // not the test that called it.
    ASSERT_EQ(actual.size(), expected.size());
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            ASSERT_EQ(fixtures::rgbAt(actual, x, y), fixtures::rgbAt(expected, x, y))
                << x << "," << y;
        }
    }
}

} // namespace

TEST(PngWriter, ChunksIdatSizesAndOneLevel7Stream) {
    // Noise barely compresses, so the stream needs several chunks.
    const QImage image = fixtures::noiseImage(230, 170, QImage::Format_BGR888);
    const QByteArray file = encodePng(image);
    const std::vector<Chunk> chunks = chunksOf(file);
    // Four chunks mean at least two IDATs, and so at least one that must be full. The rows come to
    // 170 * 691 = 117470 bytes before compression.
    ASSERT_GE(chunks.size(), 4u);
    const QByteArray expectedTypes =
        "IHDR " + QByteArray("IDAT ").repeated(qsizetype(chunks.size() - 2)) + "IEND";
    EXPECT_EQ(typesOf(chunks), expectedTypes);

    const QByteArray& header = chunks[0].data;
    ASSERT_EQ(header.size(), 13);
    EXPECT_EQ(u32Be(header, 0), 230u);
    EXPECT_EQ(u32Be(header, 4), 170u);
    // Bit depth 8, colour type 2 for RGB, then the standard compression and filter methods and no
    // interlacing.
    EXPECT_EQ(header.mid(8), QByteArray("\x08\x02\x00\x00\x00", 5));
    // Stops before the last IDAT, which may be shorter, and IEND. Written as i + 2 so that the
    // unsigned size is not subtracted from.
    for (size_t i = 1; i + 2 < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].data.size(), 65535) << "IDAT " << i;
    }
    EXPECT_GT(chunks[chunks.size() - 2].data.size(), 0);
    EXPECT_LE(chunks[chunks.size() - 2].data.size(), 65535);
    EXPECT_TRUE(chunks.back().data.isEmpty());

    // One zlib stream: the filtered rows compressed at level 7 with default settings.
    const QByteArray stream = idatData(chunks);
    const QByteArray rows = subFilteredRows(image);
    EXPECT_EQ(inflated(stream, rows.size()), rows);
    QByteArray reference(qsizetype(compressBound(uLong(rows.size()))), '\0');
    uLongf referenceSize = uLongf(reference.size());
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(reference.data()), &referenceSize,
                        reinterpret_cast<const Bytef*>(rows.constData()), uLong(rows.size()), 7),
              Z_OK);
    reference.resize(qsizetype(referenceSize));
    // Stricter than inflating: equal bytes mean the same level and settings, provided the encoder
    // uses the same zlib as this test.
    EXPECT_EQ(stream, reference);
}

TEST(PngWriter, OnePixelGivesOneIdatOfFourBytes) {
    QImage image(1, 1, QImage::Format_BGR888);
    image.setPixel(0, 0, qRgb(200, 100, 7));
    const std::vector<Chunk> chunks = chunksOf(encodePng(image));
    EXPECT_EQ(typesOf(chunks), "IHDR IDAT IEND");
    ASSERT_EQ(chunks.size(), 3u);
    // Filter byte 1, then 200, 100 and 7 as they are, since nothing lies to their left.
    EXPECT_EQ(inflated(chunks[1].data, 4), QByteArray("\x01\xc8\x64\x07", 4));
}

TEST(PngWriter, EveryRowUsesTheSubFilter) {
    // RGB32 keeps four bytes per pixel in memory, but the file must hold the same three-byte
    // pixels.
    for (const QImage::Format format : {QImage::Format_BGR888, QImage::Format_RGB32}) {
        SCOPED_TRACE(int(format));
        const QImage image = fixtures::patternImage(17, 9, format);
        const QByteArray rows = subFilteredRows(image);
        const QByteArray data = inflated(idatData(chunksOf(encodePng(image))), rows.size());
        EXPECT_EQ(data, rows);
        for (int y = 0; y < 9; ++y) {
            // A row takes 1 + 17 * 3 = 52 bytes, so the filter bytes stand at 0, 52, 104 and so
            // on.
            EXPECT_EQ(data[y * (1 + 17 * 3)], '\x01') << "row " << y;
        }
    }
}

TEST(PngWriter, LibpngReadsThePixelsBack) {
    const QImage images[] = {
        fixtures::patternImage(31, 17, QImage::Format_BGR888),
        fixtures::patternImage(31, 17, QImage::Format_RGB32),
        fixtures::noiseImage(300, 250, QImage::Format_BGR888),
    };
    for (const QImage& image : images) {
        SCOPED_TRACE(int(image.format()));
        expectSamePixels(readWithLibpng(encodePng(image)), image);
    }
}

TEST(PngWriter, PalettedPicturesWriteTheirPalette) {
    QImage indexed(5, 3, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(9, 8, 7), qRgb(255, 0, 0), qRgb(0, 0, 255)});
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            // For indexed pictures setPixel takes an index into the colour table, not a colour.
            indexed.setPixel(x, y, uint((x + y) % 3));
        }
    }
    std::vector<Chunk> chunks = chunksOf(encodePng(indexed));
    EXPECT_EQ(typesOf(chunks), "IHDR PLTE IDAT IEND");
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].data.mid(8), QByteArray("\x08\x03\x00\x00\x00", 5));
    // Three entries of three bytes; the palette is not filled up to 256.
    EXPECT_EQ(chunks[1].data, QByteArray("\x09\x08\x07\xff\x00\x00\x00\x00\xff", 9));
    // Sub on indices: one byte back.
    EXPECT_EQ(inflated(chunks[2].data, 18).left(6), QByteArray("\x01\x00\x01\x01\xfe\x01", 6));
    expectSamePixels(readWithLibpng(encodePng(indexed)), indexed);

    // Eleven pixels need a second byte in each row, and the white pixel at x = 10 lies in it.
    QImage mono(11, 2, QImage::Format_Mono);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    mono.fill(0);
    mono.setPixel(0, 0, 1);
    mono.setPixel(10, 1, 1);
    chunks = chunksOf(encodePng(mono));
    // Depth 1 with colour type 3: black and white is written through its palette too, not as grey.
    EXPECT_EQ(chunks[0].data.mid(8), QByteArray("\x01\x03\x00\x00\x00", 5));
    expectSamePixels(readWithLibpng(encodePng(mono)), mono);
}

namespace {

// Noise rows repeating every `period` rows: each repeat lies within 32 KiB of its first
// showing, so a piece primed with the bytes before it codes it as a short match.
QImage repeatingNoise(int width, int height, int period) {
    const QImage band = fixtures::noiseImage(width, period, QImage::Format_BGR888);
    QImage image(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y) {
        // Copies the pixel bytes only, leaving out the padding at the end of a scan line. Sub
        // looks only to the left, so equal rows stay equal once filtered.
        std::memcpy(image.scanLine(y), band.constScanLine(y % period), size_t(width) * 3);
    }
    return image;
}

QByteArray level7Stream(const QByteArray& rows) {
    // compressBound gives the largest size the stream can take, so the call cannot fail for lack
    // of room.
    QByteArray reference(qsizetype(compressBound(uLong(rows.size()))), '\0');
    uLongf size = uLongf(reference.size());
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(reference.data()), &size,
                        reinterpret_cast<const Bytef*>(rows.constData()), uLong(rows.size()), 7),
              Z_OK);
    reference.resize(qsizetype(size));
    return reference;
}

} // namespace

TEST(PngWriter, PiecesJoinIntoOneLevel7Stream) {
    constexpr int kWidth = 1000;
    const int pieceRows = pngRowsPerPiece(kWidth * 3);
    // Keeps the height one row short of a piece above 1, so it differs from the one-row case.
    ASSERT_GT(pieceRows, 2);
    struct Case {
        const char* name;
        int height;
    };
    // Heights on both sides of a piece's end, since errors in joining would show there, including
    // a last piece of a single row.
    const Case cases[] = {
        {"one row", 1},
        {"one piece less a row", pieceRows - 1},
        {"one piece", pieceRows},
        {"one piece and a row", pieceRows + 1},
        {"two pieces", 2 * pieceRows},
        {"three pieces and a row", 3 * pieceRows + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Five rows are 5 * 3001 = 15005 filtered bytes, well inside the 32 KiB window. A wider
        // picture or a longer period could push the repeats out of reach.
        const QImage image = repeatingNoise(kWidth, c.height, 5);
        const QByteArray file = encodePng(image);
        const std::vector<Chunk> chunks = chunksOf(file);
        for (size_t i = 1; i + 2 < chunks.size(); ++i) {
            ASSERT_EQ(chunks[i].data.size(), 65535) << "IDAT " << i;
        }
        const QByteArray stream = idatData(chunks);
        // The header one level-7 deflate writes: window 32 KiB, FLEVEL 3.
        ASSERT_GE(stream.size(), 6);
        EXPECT_EQ(stream.left(2), QByteArray("\x78\xda", 2));
        // zlib checks the Adler-32 at the end against the rows it inflated.
        const QByteArray rows = subFilteredRows(image);
        EXPECT_EQ(inflated(stream, rows.size()), rows);
        expectSamePixels(readWithLibpng(file), image);

        const QByteArray reference = level7Stream(rows);
        // Up to one piece nothing is joined, so the bytes must be identical. Beyond that, joins
        // may cost 1% and 64 bytes: a reference of 20000 bytes allows 20264, far less than the 15
        // KB of noise that an unprimed piece would have to code again.
        if (c.height <= pieceRows) {
            EXPECT_EQ(stream, reference) << "one piece is the single stream";
        } else {
            // Primed pieces find the repeats across the joins; unprimed they would code the
            // first rows of every piece afresh.
            EXPECT_LE(double(stream.size()), double(reference.size()) * 1.01 + 64)
                << stream.size() << " against " << reference.size();
        }
    }
}
