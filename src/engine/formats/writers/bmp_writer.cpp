#include "error.h"
#include "formats/writers.h"
#include "formats/writers/writer_support.h"
#include "picture/bitmap.h"
#include "progress.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace vellumark {

namespace {

using writing::putU16LE;
using writing::putU32LE;

constexpr std::int64_t kHeadersSize = 14 + 40;
constexpr std::int64_t kChunkBytes = std::int64_t(1) << 20;

// How the rows are stored: the bitmap's own depth where a BMP file has it.
struct BmpLayout {
    QImage source; // the rows to copy, in the stored layout
    int bits;
    QList<QRgb> palette;
};

BmpLayout layoutFor(const QImage& bitmap) {
    switch (bitmap.format()) {
    case QImage::Format_RGB32:
        return {bitmap, 32, {}};
    case QImage::Format_BGR888:
        return {bitmap, 24, {}};
    case QImage::Format_RGB555: // x, 5 red, 5 green, 5 blue: the BMP 16-bit layout
        return {bitmap, 16, {}};
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
        return {bitmap, 8, writing::paletteOf(bitmap)};
    case QImage::Format_Mono:
        return {bitmap, 1, writing::paletteOf(bitmap)};
    case QImage::Format_MonoLSB: {
        // BMP keeps the leftmost pixel in the high bit.
        QImage msbFirst = bitmap.convertToFormat(QImage::Format_Mono);
        if (msbFirst.isNull()) {
            failOutOfMemory(bitmap.width(), bitmap.height());
        }
        return {msbFirst, 1, writing::paletteOf(msbFirst)};
    }
    default:
        // Alpha has no place in a BMP that every reader understands, and the other
        // layouts have no BMP equivalent.
        return {writing::opaqueRows(bitmap), 24, {}};
    }
}

} // namespace

void writeBmp(const QImage& bitmap, const ByteSink& sink) {
    writing::checkNotEmpty(bitmap);
    const BmpLayout layout = layoutFor(bitmap);
    const QImage& source = layout.source;
    if (source.isNull()) {
        failOutOfMemory(bitmap.width(), bitmap.height());
    }

    const std::int64_t width = source.width();
    const std::int64_t height = source.height();
    const bool rgb32 = layout.bits == 32;
    const std::int64_t rowBytes = (width * layout.bits + 7) / 8;
    const std::int64_t stride = (rowBytes + 3) & ~std::int64_t(3);
    const std::int64_t imageSize = stride * height;
    const std::int64_t paletteSize = 4 * std::int64_t(layout.palette.size());
    const std::int64_t pixelOffset = kHeadersSize + paletteSize;
    if (pixelOffset + imageSize > std::numeric_limits<std::uint32_t>::max()) {
        throw Error(QStringLiteral("A picture of %1 x %2 pixels is too large for a BMP file")
                        .arg(width)
                        .arg(height));
    }

    std::vector<char> header(size_t(pixelOffset), 0);
    char* out = header.data();
    out[0] = 'B';
    out[1] = 'M';
    putU32LE(out + 2, std::uint32_t(pixelOffset + imageSize));
    putU32LE(out + 10, std::uint32_t(pixelOffset));
    char* info = out + 14;
    putU32LE(info, 40);
    putU32LE(info + 4, std::uint32_t(width));
    putU32LE(info + 8, std::uint32_t(height)); // positive: rows bottom-up
    putU16LE(info + 12, 1);
    putU16LE(info + 14, std::uint16_t(layout.bits));
    putU32LE(info + 16, 0); // uncompressed
    putU32LE(info + 20, std::uint32_t(imageSize));
    // Resolution stays 0: the bitmap carries no physical size, and 0 tells readers to use
    // their own default rather than a guessed one.
    putU32LE(info + 32, std::uint32_t(layout.palette.size()));
    char* entry = out + kHeadersSize;
    for (const QRgb colour : layout.palette) {
        entry[0] = char(qBlue(colour));
        entry[1] = char(qGreen(colour));
        entry[2] = char(qRed(colour));
        entry += 4;
    }

    sink(header.data(), qsizetype(header.size()));

    // The rows go out a stretch at a time: a whole file's buffer would cost as much again
    // as the picture.
    const std::int64_t rowsPerChunk = std::clamp<std::int64_t>(kChunkBytes / stride, 1, height);
    std::vector<char> chunk(size_t(rowsPerChunk * stride));
    for (std::int64_t first = 0; first < height; first += rowsPerChunk) {
        const std::int64_t count = std::min(rowsPerChunk, height - first);
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t row = first + i;
            char* dest = chunk.data() + i * stride;
            const uchar* line = source.constScanLine(int(height - 1 - row));
            if (rgb32) {
                const auto* pixels = reinterpret_cast<const QRgb*>(line);
                for (std::int64_t x = 0; x < width; ++x) {
                    const QRgb pixel = pixels[x];
                    dest[4 * x] = char(qBlue(pixel));
                    dest[4 * x + 1] = char(qGreen(pixel));
                    dest[4 * x + 2] = char(qRed(pixel));
                    dest[4 * x + 3] = 0; // the stored 0xFF is not part of the picture
                }
            } else {
                std::memcpy(dest, line, size_t(rowBytes));
                if (layout.bits == 1 && width % 8 != 0) {
                    // Bits past the last pixel are whatever the bitmap left there.
                    dest[rowBytes - 1] = char(uchar(dest[rowBytes - 1]) & (0xFF00 >> (width % 8)));
                }
            }
            std::memset(dest + rowBytes, 0, size_t(stride - rowBytes));
        }
        sink(chunk.data(), qsizetype(count * stride));
        reportProgress(first + count, height);
    }
}

QByteArray encodeBmp(const QImage& bitmap) {
    return writing::collectFile(bitmap, writeBmp);
}

} // namespace vellumark
