#include "editing/rotation.h"

#include "picture/bitmap.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <vector>

namespace vellumark {

namespace {

// Square tiles keep the rows read and the rows written in cache.
constexpr int kTile = 64;

// Copies one pixel's three bytes. Where the next byte of both rows is known to exist, four
// bytes move in one go and the fourth is put right by the next pixel of the target row.
template <int SourceBytes, bool Wide> inline void movePixel(uchar* to, const uchar* from) {
    if constexpr (Wide) {
        std::uint32_t word;
        std::memcpy(&word, from, 4);
        std::memcpy(to, &word, 4);
    } else {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
    }
}

// Walks the target row by row, so writes run forward through memory; each target row reads
// one source column.
template <int SourceBytes>
void rotateColumns(const QImage& source, QImage& rotated, bool clockwise, int firstColumn,
                   int lastColumn) {
    const int width = source.width();
    const int height = source.height();
    // Raw row addresses: scanLine() on a writable image checks for sharing at every call.
    const uchar* sourceBits = source.constBits();
    const size_t sourceStride = size_t(source.bytesPerLine());
    uchar* targetBits = rotated.bits();
    const size_t targetStride = size_t(rotated.bytesPerLine());
    const int targetHeight = width;
    std::array<const uchar*, kTile> sourceRows{};
    for (int tileColumn = firstColumn; tileColumn < lastColumn; tileColumn += kTile) {
        const int endColumn = std::min(tileColumn + kTile, lastColumn);
        // Target column c reads source row H - 1 - c (clockwise) or c (counter-clockwise).
        for (int c = tileColumn; c < endColumn; ++c) {
            const int sourceRow = clockwise ? height - 1 - c : c;
            sourceRows[size_t(c - tileColumn)] = sourceBits + size_t(sourceRow) * sourceStride;
        }
        // The 4-byte move writes one byte past the pixel: not at the last column of a band,
        // whose next byte another thread may be writing.
        const int wideEnd = endColumn == lastColumn ? endColumn - 1 : endColumn;
        for (int tileRow = 0; tileRow < targetHeight; tileRow += kTile) {
            const int endRow = std::min(tileRow + kTile, targetHeight);
            for (int row = tileRow; row < endRow; ++row) {
                // Target row r reads source column r (clockwise) or W - 1 - r; a read of four
                // bytes needs a byte after that pixel in its source row.
                const int sourceColumn = clockwise ? row : width - 1 - row;
                const size_t sourceOffset = size_t(sourceColumn) * SourceBytes;
                const bool wide = SourceBytes == 4 || sourceColumn < width - 1;
                uchar* to = targetBits + size_t(row) * targetStride + size_t(tileColumn) * 3;
                const uchar* const* from = sourceRows.data();
                int c = tileColumn;
                if (wide) {
                    for (; c < wideEnd; ++c, to += 3, ++from) {
                        movePixel<SourceBytes, true>(to, *from + sourceOffset);
                    }
                }
                for (; c < endColumn; ++c, to += 3, ++from) {
                    movePixel<SourceBytes, false>(to, *from + sourceOffset);
                }
            }
        }
    }
}

// Large pictures are split into bands of target columns, one a core; the bands write
// disjoint bytes.
template <int SourceBytes> void rotateInto(const QImage& source, QImage& rotated, bool clockwise) {
    const int targetWidth = source.height();
    const long long pixels = (long long)source.width() * source.height();
    const int cores = int(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
    const int bands = pixels < (1 << 20) ? 1 : cores;
    if (bands == 1) {
        rotateColumns<SourceBytes>(source, rotated, clockwise, 0, targetWidth);
        return;
    }
    // Band edges on tile edges keep every tile whole.
    const int tilesPerBand = (targetWidth + kTile - 1) / kTile / bands + 1;
    std::vector<std::thread> workers;
    for (int band = 1; band < bands; ++band) {
        const int first = std::min(targetWidth, band * tilesPerBand * kTile);
        const int last = std::min(targetWidth, (band + 1) * tilesPerBand * kTile);
        if (first < last) {
            workers.emplace_back([&, first, last] {
                rotateColumns<SourceBytes>(source, rotated, clockwise, first, last);
            });
        }
    }
    rotateColumns<SourceBytes>(source, rotated, clockwise, 0,
                               std::min(targetWidth, tilesPerBand * kTile));
    for (std::thread& worker : workers) {
        worker.join();
    }
}

void rotate(QImage& bitmap, bool clockwise) {
    if (bitmap.format() != kBitmap24Format &&
        !(bitmap.depth() == 32 && !bitmap.hasAlphaChannel() && Q_BYTE_ORDER == Q_LITTLE_ENDIAN)) {
        bitmap = bitmap.convertToFormat(kBitmap24Format);
    }
    QImage rotated(bitmap.height(), bitmap.width(), kBitmap24Format);
    if (rotated.isNull() && bitmap.width() > 0 && bitmap.height() > 0) {
        failOutOfMemory(bitmap.height(), bitmap.width());
    }
    if (bitmap.depth() == 32) {
        rotateInto<4>(bitmap, rotated, clockwise);
    } else {
        rotateInto<3>(bitmap, rotated, clockwise);
    }
    bitmap = std::move(rotated);
}

} // namespace

void RotateBitmapRight(QImage& bitmap) {
    rotate(bitmap, true);
}

void RotateBitmapLeft(QImage& bitmap) {
    rotate(bitmap, false);
}

} // namespace vellumark
