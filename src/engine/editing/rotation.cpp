#include "editing/rotation.h"

#include "picture/bitmap.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELLUMARK_ROTATE_SSSE3 1
#endif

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

// Where a source row and a target row meet: the target pixel (column c, row r).
struct RotationGeometry {
    const uchar* sourceBits;
    size_t sourceStride;
    uchar* targetBits;
    size_t targetStride;
    int width;
    int height;
    bool clockwise;

    const uchar* sourceFor(int c, int r) const {
        const int x = clockwise ? r : width - 1 - r;
        const int y = clockwise ? height - 1 - c : c;
        return sourceBits + size_t(y) * sourceStride + size_t(x) * 3;
    }
    uchar* target(int c, int r) const {
        return targetBits + size_t(r) * targetStride + size_t(c) * 3;
    }
};

#if VELLUMARK_ROTATE_SSSE3
// A 4 x 4 block of 24-bit pixels in one go: four source rows of four pixels are widened to
// 32-bit lanes, transposed, and narrowed back into four target rows. Loads and stores touch
// exactly the twelve bytes of each row, so no edge needs care.
__attribute__((target("ssse3"))) inline __m128i loadWidened(const uchar* at) {
    const __m128i widen = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    std::uint64_t low;
    std::uint32_t high;
    std::memcpy(&low, at, 8);
    std::memcpy(&high, at + 8, 4);
    const __m128i bytes =
        _mm_unpacklo_epi64(_mm_cvtsi64_si128(std::int64_t(low)), _mm_cvtsi32_si128(int(high)));
    return _mm_shuffle_epi8(bytes, widen);
}

__attribute__((target("ssse3"))) inline void storeNarrowed(uchar* at, __m128i lanes) {
    const __m128i narrow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i bytes = _mm_shuffle_epi8(lanes, narrow);
    const std::int64_t low = _mm_cvtsi128_si64(bytes);
    const int high = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8));
    std::memcpy(at, &low, 8);
    std::memcpy(at + 8, &high, 4);
}

__attribute__((target("ssse3"))) void rotateBlocksSsse3(const RotationGeometry& g, int c0, int c1,
                                                        int r0, int r1) {
    const auto load = loadWidened;
    const auto store = storeNarrowed;
    for (int r = r0; r + 4 <= r1; r += 4) {
        for (int c = c0; c + 4 <= c1; c += 4) {
            // Each loaded row holds the source pixels of one target column, in order of
            // rising source x: rows r..r+3 clockwise, r+3..r counter-clockwise.
            const int lowestRow = g.clockwise ? r : r + 3;
            const __m128i a = load(g.sourceFor(c, lowestRow));
            const __m128i b = load(g.sourceFor(c + 1, lowestRow));
            const __m128i cc = load(g.sourceFor(c + 2, lowestRow));
            const __m128i d = load(g.sourceFor(c + 3, lowestRow));
            const __m128i ab0 = _mm_unpacklo_epi32(a, b);
            const __m128i cd0 = _mm_unpacklo_epi32(cc, d);
            const __m128i ab1 = _mm_unpackhi_epi32(a, b);
            const __m128i cd1 = _mm_unpackhi_epi32(cc, d);
            const __m128i lane0 = _mm_unpacklo_epi64(ab0, cd0);
            const __m128i lane1 = _mm_unpackhi_epi64(ab0, cd0);
            const __m128i lane2 = _mm_unpacklo_epi64(ab1, cd1);
            const __m128i lane3 = _mm_unpackhi_epi64(ab1, cd1);
            if (g.clockwise) {
                store(g.target(c, r), lane0);
                store(g.target(c, r + 1), lane1);
                store(g.target(c, r + 2), lane2);
                store(g.target(c, r + 3), lane3);
            } else {
                store(g.target(c, r + 3), lane0);
                store(g.target(c, r + 2), lane1);
                store(g.target(c, r + 1), lane2);
                store(g.target(c, r), lane3);
            }
        }
    }
}

bool hasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

void rotatePixels(const RotationGeometry& g, int c0, int c1, int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
        for (int c = c0; c < c1; ++c) {
            movePixel<3, false>(g.target(c, r), g.sourceFor(c, r));
        }
    }
}

// One tile of a 24-bit picture: whole 4 x 4 blocks by vector, the ragged edges by pixel.
// Returns false when the machine has no vector path.
bool rotateTileVector(const RotationGeometry& g, int c0, int c1, int r0, int r1) {
#if VELLUMARK_ROTATE_SSSE3
    if (!hasSsse3()) {
        return false;
    }
    const int blockColumns = c0 + (c1 - c0) / 4 * 4;
    const int blockRows = r0 + (r1 - r0) / 4 * 4;
    rotateBlocksSsse3(g, c0, blockColumns, r0, blockRows);
    rotatePixels(g, blockColumns, c1, r0, r1);
    rotatePixels(g, c0, blockColumns, blockRows, r1);
    return true;
#else
    (void)g, (void)c0, (void)c1, (void)r0, (void)r1;
    return false;
#endif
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
            if constexpr (SourceBytes == 3) {
                const RotationGeometry geometry{sourceBits, sourceStride, targetBits, targetStride,
                                                width,      height,       clockwise};
                if (rotateTileVector(geometry, tileColumn, endColumn, tileRow, endRow)) {
                    continue;
                }
            }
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
