#pragma once

#include "formats/reader.h"

#include <QImage>

namespace vellumark {

// The decoded picture the modern readers fill, bytes R, G, B (and A where the file has alpha,
// drawn on white when converted). The size has been checked already.
inline QImage allocatePicture(const char* formatName, int width, int height, bool hasAlpha) {
    QImage image(width, height, hasAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (image.isNull()) {
        failRead(formatName, QStringLiteral("not enough memory for a picture of %1 x %2 pixels")
                                 .arg(width)
                                 .arg(height));
    }
    return image;
}

} // namespace vellumark
