#include "detail_fixtures.h"

#include "byte_builder.h"

#include <algorithm>

namespace fixtures {

namespace {

constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;

unsigned typeSize(std::uint16_t type) {
    switch (type) {
    case 3:
        return 2;
    case 4:
        return 4;
    case 5:
        return 8;
    default:
        return 1;
    }
}

qsizetype directorySize(const std::vector<TiffEntry>& entries) {
    qsizetype size = 2 + 12 * qsizetype(entries.size()) + 4;
    for (const TiffEntry& entry : entries) {
        if (entry.value.size() > 4) {
            size += (entry.value.size() + 1) / 2 * 2;
        }
    }
    return size;
}

// The directory at `start`, its long values after it; no next directory.
QByteArray directoryAt(std::vector<TiffEntry> entries, std::uint32_t start) {
    std::sort(entries.begin(), entries.end(),
              [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    ByteBuilder table;
    ByteBuilder values;
    const std::uint32_t valuesStart = start + 2 + 12 * std::uint32_t(entries.size()) + 4;
    table.u16le(unsigned(entries.size()));
    for (const TiffEntry& entry : entries) {
        table.u16le(entry.tag)
            .u16le(entry.type)
            .u32le(std::uint32_t(entry.value.size() / typeSize(entry.type)));
        if (entry.value.size() <= 4) {
            table.append(entry.value).fill(4 - entry.value.size());
        } else {
            table.u32le(valuesStart + std::uint32_t(values.size()));
            values.append(entry.value);
            values.padTo((values.size() + 1) / 2 * 2);
        }
    }
    table.u32le(0);
    return table.data() + values.data();
}

TiffEntry longEntry(std::uint16_t tag, std::uint32_t value) {
    return {tag, 4, ByteBuilder().u32le(value)};
}

} // namespace

TiffEntry asciiEntry(std::uint16_t tag, const QByteArray& text) {
    return {tag, 2, text + '\0'};
}

TiffEntry shortEntry(std::uint16_t tag, unsigned value) {
    return {tag, 3, ByteBuilder().u16le(value)};
}

TiffEntry undefinedEntry(std::uint16_t tag, const QByteArray& bytes) {
    return {tag, 7, bytes};
}

TiffEntry degreesEntry(std::uint16_t tag, unsigned degrees, unsigned minutes, unsigned seconds) {
    return {tag, 5,
            ByteBuilder().u32le(degrees).u32le(1).u32le(minutes).u32le(1).u32le(seconds).u32le(1)};
}

QByteArray exifBlockOf(std::vector<TiffEntry> ifd0, std::vector<TiffEntry> exif,
                       std::vector<TiffEntry> gps) {
    // The pointers' values are known once the sizes are: placeholders first.
    if (!exif.empty()) {
        ifd0.push_back(longEntry(kExifPointer, 0));
    }
    if (!gps.empty()) {
        ifd0.push_back(longEntry(kGpsPointer, 0));
    }
    const std::uint32_t exifStart = 8 + std::uint32_t(directorySize(ifd0));
    const std::uint32_t gpsStart =
        exifStart + (exif.empty() ? 0 : std::uint32_t(directorySize(exif)));
    for (TiffEntry& entry : ifd0) {
        if (entry.tag == kExifPointer) {
            entry = longEntry(kExifPointer, exifStart);
        } else if (entry.tag == kGpsPointer) {
            entry = longEntry(kGpsPointer, gpsStart);
        }
    }
    QByteArray block = ByteBuilder().append(QByteArray("II*\0", 4)).u32le(8);
    block += directoryAt(ifd0, 8);
    if (!exif.empty()) {
        block += directoryAt(exif, exifStart);
    }
    if (!gps.empty()) {
        block += directoryAt(gps, gpsStart);
    }
    return block;
}

QByteArray cameraExif(std::vector<TiffEntry> more) {
    more.push_back(asciiEntry(0x9003, "2021:06:05 10:20:30"));
    return exifBlockOf(
        {asciiEntry(0x010F, "Lakeside"), asciiEntry(0x0110, "LX 7"), shortEntry(0x0112, 6)}, more,
        {{0x0000, 1, QByteArray("\x02\x03\x00\x00", 4)}, // version 2.3
         asciiEntry(0x0001, "N"),
         degreesEntry(0x0002, 48, 51, 30),
         asciiEntry(0x0003, "E"),
         degreesEntry(0x0004, 2, 17, 40)});
}

QByteArray photoXmp() {
    return QByteArray(
        "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
        " <rdf:Description rdf:about=''\n"
        "  xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
        "  xmlns:exif='http://ns.adobe.com/exif/1.0/'\n"
        "  xmlns:tiff='http://ns.adobe.com/tiff/1.0/'\n"
        "  xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
        "  xmlns:xmpGImg='http://ns.adobe.com/xap/1.0/g/img/'>\n"
        "  <dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Harbour</rdf:li></rdf:Alt></dc:title>\n"
        "  <dc:description><rdf:Alt><rdf:li xml:lang='x-default'>Boats at dawn</rdf:li>"
        "</rdf:Alt></dc:description>\n"
        "  <dc:rights><rdf:Alt><rdf:li xml:lang='x-default'>(c) Ann</rdf:li></rdf:Alt>"
        "</dc:rights>\n"
        "  <tiff:ImageWidth>64</tiff:ImageWidth>\n"
        "  <tiff:ImageLength>48</tiff:ImageLength>\n"
        "  <tiff:Orientation>6</tiff:Orientation>\n"
        "  <exif:PixelXDimension>64</exif:PixelXDimension>\n"
        "  <exif:PixelYDimension>48</exif:PixelYDimension>\n"
        "  <exif:GPSLatitude>48,51.5N</exif:GPSLatitude>\n"
        "  <exif:GPSLongitude>2,17.6667E</exif:GPSLongitude>\n"
        "  <xmp:Thumbnails><rdf:Alt><rdf:li rdf:parseType='Resource'>\n"
        "   <xmpGImg:format>JPEG</xmpGImg:format><xmpGImg:image>/9j/4AAQ</xmpGImg:image>\n"
        "  </rdf:li></rdf:Alt></xmp:Thumbnails>\n"
        " </rdf:Description>\n"
        "</rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end='w'?>");
}

QByteArray photoIptc() {
    ByteBuilder datasets;
    const auto dataset = [&datasets](unsigned record, unsigned number, const QByteArray& data) {
        datasets.u8(0x1C).u8(record).u8(number).u16be(unsigned(data.size())).append(data);
    };
    dataset(1, 90, QByteArray("\x1B%G", 3)); // UTF-8
    dataset(2, 0, QByteArray("\x00\x04", 2));
    dataset(2, 5, "Harbour");
    dataset(2, 105, "Morning");
    dataset(2, 116, "(c) Ann");
    dataset(2, 120, "Boats at dawn");
    return datasets.data();
}

} // namespace fixtures
