/*
 * Gives a bitmap's bits a pixel, 0 for a null image, and throws the Error for a picture too big
 * for memory.
 */
#include "picture/bitmap.h"

#include "error.h"

namespace vellumark {

int bitsPerPixel(const QImage& image) {
    if (image.isNull()) {
        return 0;
    }
    switch (image.format()) {
    case QImage::Format_BGR888:
    case QImage::Format_RGB888:
        return 24;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return 32;
    // For example 8 for Indexed8 and 1 for Mono.
    default:
        return image.depth();
    }
}

void failOutOfMemory(int width, int height) {
    throw Error(
        QStringLiteral("Not enough memory for a picture of %1 x %2 pixels").arg(width).arg(height));
}

} // namespace vellumark
