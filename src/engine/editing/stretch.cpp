#include "editing/stretch.h"

#include "picture/bitmap.h"
#include "progress.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace vellumark {

namespace {

// One target cell along an axis: the source pixels it covers and how much of each, in units
// where a whole target cell weighs `sourceLength`.
struct Span {
    int first = 0;
    std::vector<std::uint32_t> weights;
};

// The target cell i covers [i * s, (i + 1) * s) and source pixel j covers [j * t, (j + 1) * t),
// both measured in units of 1 / (s * t) of the whole length.
std::vector<Span> spansFor(int sourceLength, int targetLength) {
    std::vector<Span> spans;
    spans.resize(size_t(targetLength));
    const std::int64_t s = sourceLength;
    const std::int64_t t = targetLength;
    for (std::int64_t i = 0; i < t; ++i) {
        const std::int64_t begin = i * s;
        const std::int64_t end = begin + s;
        const std::int64_t first = begin / t;
        const std::int64_t last = (end - 1) / t;
        Span& span = spans[size_t(i)];
        span.first = int(first);
        span.weights.reserve(size_t(last - first + 1));
        for (std::int64_t j = first; j <= last; ++j) {
            const std::int64_t from = std::max(j * t, begin);
            const std::int64_t to = std::min((j + 1) * t, end);
            span.weights.push_back(std::uint32_t(to - from));
        }
    }
    return spans;
}

// The weighted sums of one source row for every target column: 3 channels a column.
void sumRow(const uchar* line, int bytesPerPixel, const std::vector<Span>& columns,
            std::uint64_t* sums) {
    for (const Span& span : columns) {
        std::uint64_t blue = 0;
        std::uint64_t green = 0;
        std::uint64_t red = 0;
        const uchar* pixel = line + size_t(span.first) * size_t(bytesPerPixel);
        for (const std::uint32_t weight : span.weights) {
            blue += std::uint64_t(weight) * pixel[0];
            green += std::uint64_t(weight) * pixel[1];
            red += std::uint64_t(weight) * pixel[2];
            pixel += bytesPerPixel;
        }
        sums[0] = blue;
        sums[1] = green;
        sums[2] = red;
        sums += 3;
    }
}

void copySameSize(const QImage& source, QImage& target) {
    const int bytesPerPixel = source.depth() / 8;
    for (int y = 0; y < source.height(); ++y) {
        const uchar* from = source.constScanLine(y);
        uchar* to = target.scanLine(y);
        if (bytesPerPixel == 3) {
            std::memcpy(to, from, size_t(source.width()) * 3);
            continue;
        }
        for (int x = 0; x < source.width(); ++x) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to += 3;
            from += 4;
        }
    }
}

} // namespace

void StretchBitmap(const QImage& sourceImage, QImage& target) {
    if (target.isNull() || sourceImage.isNull()) {
        return;
    }
    if (target.format() != kBitmap24Format) {
        target = QImage(target.size(), kBitmap24Format);
        if (target.isNull()) {
            failOutOfMemory(target.width(), target.height());
        }
    }
    // 24-bit rows are blue, green, red; 32-bit words on a little-endian machine are too.
    QImage converted;
    const QImage* source = &sourceImage;
    const bool usable = sourceImage.format() == kBitmap24Format ||
                        (sourceImage.depth() == 32 && Q_BYTE_ORDER == Q_LITTLE_ENDIAN &&
                         !sourceImage.hasAlphaChannel());
    if (!usable) {
        converted = sourceImage.convertToFormat(kBitmap24Format);
        source = &converted;
    }
    if (source->size() == target.size()) {
        copySameSize(*source, target);
        return;
    }
    const int bytesPerPixel = source->depth() / 8;
    const int sourceWidth = source->width();
    const int sourceHeight = source->height();
    const int targetWidth = target.width();
    const int targetHeight = target.height();
    const std::vector<Span> columns = spansFor(sourceWidth, targetWidth);
    const std::vector<Span> rows = spansFor(sourceHeight, targetHeight);
    // Every weight product sums to the source's pixel count, at most 2^28, so the sums stay
    // far inside 64 bits.
    const std::uint64_t whole = std::uint64_t(sourceWidth) * std::uint64_t(sourceHeight);
    const std::uint64_t half = whole / 2;
    // The rows of a target row are summed first, down whole source rows at once (a loop the
    // compiler does many bytes a step), then across into the target's columns. A column's
    // sum down one target row weighs at most 255 x the source height, inside 32 bits for
    // any picture below 16 million rows; the order of the sums changes no value.
    if (std::uint64_t(sourceHeight) * 255 < (std::uint64_t(1) << 32)) {
        const size_t lineValues = size_t(sourceWidth) * size_t(bytesPerPixel);
        std::vector<std::uint32_t> down(lineValues);
        for (int y = 0; y < targetHeight; ++y) {
            reportProgress(y, targetHeight);
            const Span& span = rows[size_t(y)];
            std::fill(down.begin(), down.end(), 0U);
            for (size_t k = 0; k < span.weights.size(); ++k) {
                const uchar* line = source->constScanLine(span.first + int(k));
                const std::uint32_t weight = span.weights[k];
                std::uint32_t* sums = down.data();
                for (size_t v = 0; v < lineValues; ++v) {
                    sums[v] += weight * line[v];
                }
            }
            uchar* out = target.scanLine(y);
            for (const Span& column : columns) {
                std::uint64_t blue = 0;
                std::uint64_t green = 0;
                std::uint64_t red = 0;
                const std::uint32_t* cell =
                    down.data() + size_t(column.first) * size_t(bytesPerPixel);
                for (const std::uint32_t weight : column.weights) {
                    blue += std::uint64_t(weight) * cell[0];
                    green += std::uint64_t(weight) * cell[1];
                    red += std::uint64_t(weight) * cell[2];
                    cell += bytesPerPixel;
                }
                out[0] = uchar((blue + half) / whole);
                out[1] = uchar((green + half) / whole);
                out[2] = uchar((red + half) / whole);
                out += 3;
            }
        }
        return;
    }
    const size_t rowValues = size_t(targetWidth) * 3;
    std::vector<std::uint64_t> rowSums(rowValues);
    std::vector<std::uint64_t> accumulated(rowValues);
    // A source row shared by two target rows is summed once.
    int summedRow = -1;
    for (int y = 0; y < targetHeight; ++y) {
        reportProgress(y, targetHeight);
        const Span& span = rows[size_t(y)];
        std::fill(accumulated.begin(), accumulated.end(), 0);
        for (size_t k = 0; k < span.weights.size(); ++k) {
            const int sourceRow = span.first + int(k);
            if (sourceRow != summedRow) {
                sumRow(source->constScanLine(sourceRow), bytesPerPixel, columns, rowSums.data());
                summedRow = sourceRow;
            }
            const std::uint64_t weight = span.weights[k];
            for (size_t v = 0; v < rowValues; ++v) {
                accumulated[v] += weight * rowSums[v];
            }
        }
        uchar* out = target.scanLine(y);
        for (size_t v = 0; v < rowValues; ++v) {
            out[v] = uchar((accumulated[v] + half) / whole);
        }
    }
}

} // namespace vellumark
