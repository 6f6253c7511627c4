/*
 * Prepares bitmaps for the writers: sizes that cannot be stored are refused with an Error, pixels
 * are brought to opaque blue, green, red rows, and palettes are made long enough for their pixels.
 * The bitmap passed in is left unchanged. Call paletteOf only where isPaletted is true, as it
 * treats other formats like one-bit ones.
 */
#include "formats/writers/writer_support.h"

#include "error.h"
#include "formats/graphic.h"
#include "formats/picture_container.h"

#include <algorithm>

namespace vellumark::writing {

void checkNotEmpty(const QImage& bitmap) {
    if (bitmap.isNull() || bitmap.width() <= 0 || bitmap.height() <= 0) {
        throw Error(QStringLiteral("Cannot save an empty picture"));
    }
}

void checkSideLimit(const QImage& bitmap, int maxSide, const char* formatName) {
    if (bitmap.width() > maxSide || bitmap.height() > maxSide) {
        throw Error(QStringLiteral("A picture of %1 x %2 pixels is too large for a %3 file")
                        .arg(bitmap.width())
                        .arg(bitmap.height())
                        .arg(QString::fromLatin1(formatName)));
    }
}

QImage opaqueRows(const QImage& bitmap) {
    // 32-bit pixels are read as bytes blue, green, red, unused: their order in memory on a
    // little-endian machine.
    constexpr bool rgb32IsBgrx = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    if (bitmap.format() == QImage::Format_BGR888 ||
        (rgb32IsBgrx && bitmap.format() == QImage::Format_RGB32)) {
        // Shares the pixels with the caller's image instead of copying them.
        return bitmap;
    }
    return renderTo24Bit(RasterGraphic(GraphicKind::Bitmap, bitmap));
}

bool isPaletted(const QImage& bitmap) {
    switch (bitmap.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
        return true;
    default:
        return false;
    }
}

QList<QRgb> paletteOf(const QImage& bitmap) {
    QList<QRgb> palette;
    if (bitmap.format() == QImage::Format_Grayscale8) {
        for (int level = 0; level < 256; ++level) {
            palette.append(qRgb(level, level, level));
        }
        return palette;
    }
    palette = bitmap.colorTable();
    int used = 0;
    if (bitmap.format() == QImage::Format_Indexed8) {
        for (int y = 0; y < bitmap.height(); ++y) {
            const uchar* line = bitmap.constScanLine(y);
            // Only width bytes are scanned, leaving out the row's padding. A highest index of 5
            // means 6 entries are needed.
            used = std::max(used, int(*std::max_element(line, line + bitmap.width())) + 1);
        }
    } else {
        // One-bit pixels can only be 0 or 1.
        used = 2;
    }
    for (QRgb& colour : palette) {
        // qRgb sets full alpha, so transparency in the colour table is dropped.
        colour = qRgb(qRed(colour), qGreen(colour), qBlue(colour));
    }
    // A table of 3 colours with 6 needed gains 3 blacks; a longer table keeps its extra entries.
    while (palette.size() < used) {
        palette.append(qRgb(0, 0, 0));
    }
    return palette;
}

} // namespace vellumark::writing
