/*
 * Prepares pixels and EXIF data for encoders, flattening transparency first because RGB888 has no
 * alpha channel.
 */
#include "formats/writers/modern_writers.h"

#include "formats/writers/writer_support.h"

namespace vellumark::writing {

QImage rgbRows(const QImage& bitmap) {
    return opaqueRows(bitmap).convertToFormat(QImage::Format_RGB888);
}

QByteArray exifWithOffset(const PhotoDetails& details) {
    return QByteArray(4, '\0') + details.exif;
}

} // namespace vellumark::writing
