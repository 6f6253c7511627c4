#include "editing/rotation.h"

#include "picture/bitmap.h"

#include <algorithm>

namespace vellumark {

namespace {

// Square tiles keep both the rows read and the rows written in cache.
constexpr int kTile = 64;

template <int SourceBytes> void rotateInto(const QImage& source, QImage& rotated, bool clockwise) {
    const int width = source.width();
    const int height = source.height();
    for (int tileY = 0; tileY < height; tileY += kTile) {
        const int endY = std::min(tileY + kTile, height);
        for (int tileX = 0; tileX < width; tileX += kTile) {
            const int endX = std::min(tileX + kTile, width);
            for (int y = tileY; y < endY; ++y) {
                const uchar* from = source.constScanLine(y) + size_t(tileX) * SourceBytes;
                // Clockwise: (x, y) goes to column H - 1 - y, row x; counter-clockwise to
                // column y, row W - 1 - x.
                const int column = clockwise ? height - 1 - y : y;
                for (int x = tileX; x < endX; ++x) {
                    const int row = clockwise ? x : width - 1 - x;
                    uchar* to = rotated.scanLine(row) + size_t(column) * 3;
                    to[0] = from[0];
                    to[1] = from[1];
                    to[2] = from[2];
                    from += SourceBytes;
                }
            }
        }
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
