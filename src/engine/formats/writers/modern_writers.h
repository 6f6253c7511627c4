#pragma once

#include "formats/photo_details.h"

#include <QImage>
#include <cstdint>

namespace vellumark::writing {

// The bitmap's pixels as bytes red, green, blue, rows padded to 4 bytes, transparent parts
// on white: what the encoders of today's formats take.
QImage rgbRows(const QImage& bitmap);

// The EXIF block as the box of HEIF and JPEG XL files holds it: a 4-byte offset to the TIFF
// header (zero here), then the block.
QByteArray exifWithOffset(const PhotoDetails& details);

} // namespace vellumark::writing
