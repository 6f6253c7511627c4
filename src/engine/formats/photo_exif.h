#pragma once

#include "formats/graphic.h"
#include "formats/photo_details.h"

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <vector>

// Reading a photo's EXIF block and making small ones, through libexif. A save's EXIF is
// made ready in details_for_save.h, through Exiv2, which reads blocks of any size.
namespace vellumark {

// The EXIF orientation of the block, 1 to 8: 1 when the block, the tag or its value is
// missing, damaged or out of range.
int exifOrientation(const QByteArray& exif);

// Whether the kind's file keeps its orientation in an EXIF block that the reader leaves
// unapplied. HEIF, AVIF and JPEG XL readers apply their container's own transform; TIFF
// applies its Orientation tag itself.
bool orientsByExif(GraphicKind kind);

// The picture as it is meant to be seen, for an EXIF orientation: 2 to 8 mirror and turn
// it, anything else returns it as it is.
QImage uprightPicture(const QImage& stored, int orientation);

// One text tag of a small EXIF block made from nothing.
struct ExifText {
    bool inExifDirectory; // false: the main directory (IFD0)
    std::uint16_t tag;
    QByteArray text; // without the closing zero
};

// A little-endian EXIF block holding the given texts; empty when there are none.
QByteArray makeExifBlock(const std::vector<ExifText>& texts);

// The text tags of the block's main and EXIF directories, in the block's order, each without
// its closing zero; none when libexif cannot read the block.
std::vector<ExifText> exifTexts(const QByteArray& exif);

} // namespace vellumark
