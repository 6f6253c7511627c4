// Feeds bytes to the making ready of a save's photo details, as a kept EXIF block, XMP packet
// or IPTC datasets: readers keep them from other people's files as they are. The first byte
// says which (its value modulo 3) and, with 4 added, that the location is left out. A JPEG's
// room makes long blocks go through the trimming too.
#include "formats/details_for_save.h"

#include <QByteArray>
#include <QStringList>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    vellumark::PhotoDetails details;
    switch (data[0] % 3) {
    case 0:
        details.exif = bytes;
        break;
    case 1:
        details.xmp = bytes;
        break;
    default:
        details.iptc = bytes;
        break;
    }
    const vellumark::DetailsToKeep keep{true, (data[0] & 4) == 0};
    QStringList leftOut;
    for (const char* extension : {".jpg", ".png"}) {
        vellumark::prepareDetailsForSave(details, 640, 480, keep,
                                         vellumark::detailsRoomFor(QString::fromLatin1(extension)),
                                         &leftOut);
    }
    return 0;
}
