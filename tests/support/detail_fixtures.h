#pragma once
// Photo details beyond the picture, built from their published layouts: EXIF directories of
// any size, an XMP packet, IPTC datasets.
#include <QByteArray>
#include <cstdint>
#include <vector>

namespace fixtures {

// One entry of a TIFF directory: tag, field type and the value's bytes (little-endian).
struct TiffEntry {
    std::uint16_t tag;
    std::uint16_t type; // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED
    QByteArray value;
};

TiffEntry asciiEntry(std::uint16_t tag, const QByteArray& text); // the closing zero added
TiffEntry shortEntry(std::uint16_t tag, unsigned value);
TiffEntry undefinedEntry(std::uint16_t tag, const QByteArray& bytes);
// Degrees, minutes and seconds of a GPS coordinate, as three RATIONALs.
TiffEntry degreesEntry(std::uint16_t tag, unsigned degrees, unsigned minutes, unsigned seconds);

// A little-endian EXIF block: IFD0's entries, and the EXIF and GPS directories linked from it
// (each left out when it has no entries). Entries are put in tag order.
QByteArray exifBlockOf(std::vector<TiffEntry> ifd0, std::vector<TiffEntry> exif,
                       std::vector<TiffEntry> gps = {});

// What a camera says: Make "Lakeside", Model "LX 7", orientation 6, taken 2021:06:05
// 10:20:30, at 48° 51' 30" N, 2° 17' 40" E; `more` goes into the EXIF directory.
QByteArray cameraExif(std::vector<TiffEntry> more = {});

// An XMP packet as photo programs write it: title "Harbour", description "Boats at dawn",
// rights "(c) Ann", 64 x 48 in tiff: and exif:, orientation 6, a GPS position, a thumbnail.
QByteArray photoXmp();

// IPTC datasets: record version, Object Name "Harbour", Headline "Morning",
// Caption-Abstract "Boats at dawn", Copyright Notice "(c) Ann".
QByteArray photoIptc();

} // namespace fixtures
