#include "editing/rotation.h"

#include "picture/bitmap.h"
#include "progress.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELLUMARK_ROTATE_SSSE3 1
#endif

namespace vellumark {

namespace {

// A tile is a few target columns (source rows) by many target rows (a long run of each
// source row), walked in chunks of rows. Reads then come in long runs from few rows, and
// each chunk asks for the matching chunk of a tile further on: the walk down the source's
// rows is what the hardware cannot foresee, and asking a little at a time keeps the fetches
// flowing instead of flooding the queue.
constexpr int kTileColumns = 16;
constexpr int kTileRows = 256;
constexpr int kChunkRows = 16;
constexpr int kTilesAhead = 2;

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

    const uchar* sourceFor(int c, int r, int bytesPerPixel = 3) const {
        const int x = clockwise ? r : width - 1 - r;
        const int y = clockwise ? height - 1 - c : c;
        return sourceBits + size_t(y) * sourceStride + size_t(x) * size_t(bytesPerPixel);
    }
    uchar* target(int c, int r) const {
        return targetBits + size_t(r) * targetStride + size_t(c) * 3;
    }
};

inline void fetchAhead(const uchar* at) {
#if defined(__GNUC__)
    __builtin_prefetch(at);
    // The compiler drops a loop of nothing but prefetches as empty; this keeps it.
    __asm__ volatile("" : : "r"(at));
#else
    (void)at;
#endif
}

// Asks for the source runs that target columns c0..c1, rows r0..r1 will read.
template <int SourceBytes>
void prefetchRuns(const RotationGeometry& g, int c0, int c1, int r0, int r1) {
    const int firstX = g.clockwise ? r0 : g.width - r1;
    const int runBytes = (r1 - r0) * SourceBytes;
    for (int c = c0; c < c1; ++c) {
        const int y = g.clockwise ? g.height - 1 - c : c;
        const uchar* run = g.sourceBits + size_t(y) * g.sourceStride + size_t(firstX) * SourceBytes;
        for (int at = 0; at < runBytes; at += 64) {
            fetchAhead(run + at);
        }
        fetchAhead(run + runBytes - 1);
    }
}

// Pixel by pixel, for 32-bit sources and machines without the vector path.
template <int SourceBytes>
void rotateTilePixels(const RotationGeometry& g, int c0, int c1, int r0, int r1) {
    if (c0 >= c1) {
        return;
    }
    const int targetWidth = g.height;
    for (int r = r0; r < r1; ++r) {
        // Target row r reads source column r (clockwise) or W - 1 - r; a read of four bytes
        // needs a byte after that pixel in its source row, a write of four needs the next
        // pixel of the target row, which is written after this one.
        const int sourceColumn = g.clockwise ? r : g.width - 1 - r;
        const bool wide = SourceBytes == 4 || sourceColumn < g.width - 1;
        const int wideEnd = wide ? std::min(c1, targetWidth - 1) : c0;
        int c = c0;
        for (; c < wideEnd; ++c) {
            movePixel<SourceBytes, true>(g.target(c, r), g.sourceFor(c, r, SourceBytes));
        }
        for (; c < c1; ++c) {
            movePixel<SourceBytes, false>(g.target(c, r), g.sourceFor(c, r, SourceBytes));
        }
    }
}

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
    // Each loaded row holds the source pixels of one target column, in order of rising
    // source x: target rows r..r+3 clockwise, r+3..r counter-clockwise. The next target
    // column is the source row above (clockwise) or below.
    const std::ptrdiff_t sourceStep =
        g.clockwise ? -std::ptrdiff_t(g.sourceStride) : std::ptrdiff_t(g.sourceStride);
    const std::ptrdiff_t targetStep =
        g.clockwise ? std::ptrdiff_t(g.targetStride) : -std::ptrdiff_t(g.targetStride);
    for (int r = r0; r + 4 <= r1; r += 4) {
        const int lowestRow = g.clockwise ? r : r + 3;
        const uchar* from = g.sourceFor(c0, lowestRow);
        uchar* to = g.target(c0, lowestRow);
        for (int c = c0; c + 4 <= c1; c += 4, from += 4 * sourceStep, to += 12) {
            const __m128i a = loadWidened(from);
            const __m128i b = loadWidened(from + sourceStep);
            const __m128i cc = loadWidened(from + 2 * sourceStep);
            const __m128i d = loadWidened(from + 3 * sourceStep);
            const __m128i ab0 = _mm_unpacklo_epi32(a, b);
            const __m128i cd0 = _mm_unpacklo_epi32(cc, d);
            const __m128i ab1 = _mm_unpackhi_epi32(a, b);
            const __m128i cd1 = _mm_unpackhi_epi32(cc, d);
            storeNarrowed(to, _mm_unpacklo_epi64(ab0, cd0));
            storeNarrowed(to + targetStep, _mm_unpackhi_epi64(ab0, cd0));
            storeNarrowed(to + 2 * targetStep, _mm_unpacklo_epi64(ab1, cd1));
            storeNarrowed(to + 3 * targetStep, _mm_unpackhi_epi64(ab1, cd1));
        }
    }
}

bool hasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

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
    // Bottom rows first: their last four-byte write lands on a pixel the right edge then
    // writes.
    rotateTilePixels<3>(g, c0, blockColumns, blockRows, r1);
    rotateTilePixels<3>(g, blockColumns, c1, r0, r1);
    return true;
#else
    (void)g, (void)c0, (void)c1, (void)r0, (void)r1;
    return false;
#endif
}

// Target rows firstRow..lastRow, tile by tile along the target rows, so each thread writes
// its own rows forward through memory.
template <int SourceBytes> void rotateRows(const RotationGeometry& g, int firstRow, int lastRow) {
    const int targetWidth = g.height;
    for (int tileRow = firstRow; tileRow < lastRow; tileRow += kTileRows) {
        const int endRow = std::min(tileRow + kTileRows, lastRow);
        for (int tileColumn = 0; tileColumn < targetWidth; tileColumn += kTileColumns) {
            const int endColumn = std::min(tileColumn + kTileColumns, targetWidth);
            const int ahead = tileColumn + kTilesAhead * kTileColumns;
            const int aheadEnd = std::min(ahead + kTileColumns, targetWidth);
            for (int chunk = tileRow; chunk < endRow; chunk += kChunkRows) {
                const int chunkEnd = std::min(chunk + kChunkRows, endRow);
                prefetchRuns<SourceBytes>(g, ahead, aheadEnd, chunk, chunkEnd);
                if constexpr (SourceBytes == 3) {
                    if (rotateTileVector(g, tileColumn, endColumn, chunk, chunkEnd)) {
                        continue;
                    }
                }
                rotateTilePixels<SourceBytes>(g, tileColumn, endColumn, chunk, chunkEnd);
            }
        }
        // The bands are of one size, so the first band's progress stands for all of them;
        // only the calling thread has a task to report to.
        reportProgress(endRow - firstRow, lastRow - firstRow);
    }
}

// Large pictures are split into bands of target rows, one a core; the bands write
// disjoint rows.
template <int SourceBytes> void rotateInto(const QImage& source, QImage& rotated, bool clockwise) {
    // Raw row addresses: scanLine() on a writable image checks for sharing at every call.
    const RotationGeometry g{source.constBits(), size_t(source.bytesPerLine()),
                             rotated.bits(),     size_t(rotated.bytesPerLine()),
                             source.width(),     source.height(),
                             clockwise};
    const int targetHeight = source.width();
    const long long pixels = (long long)source.width() * source.height();
    const int cores = int(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
    const int bands = pixels < (1 << 20) ? 1 : cores;
    // Band edges on tile edges keep every tile whole.
    const int tilesPerBand = ((targetHeight + kTileRows - 1) / kTileRows + bands - 1) / bands;
    const int bandRows = tilesPerBand * kTileRows;
    std::vector<std::thread> workers;
    for (int band = 1; band < bands; ++band) {
        const int first = std::min(targetHeight, band * bandRows);
        const int last = std::min(targetHeight, first + bandRows);
        if (first < last) {
            workers.emplace_back([&g, first, last] { rotateRows<SourceBytes>(g, first, last); });
        }
    }
    rotateRows<SourceBytes>(g, 0, std::min(targetHeight, bandRows));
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
