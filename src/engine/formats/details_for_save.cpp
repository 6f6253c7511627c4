#include "formats/details_for_save.h"

#include "formats/exiv2_guard.h"
#include "formats/exiv2_support.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include <exiv2/convert.hpp>
#include <exiv2/exif.hpp>
#include <exiv2/iptc.hpp>
#include <exiv2/tags.hpp>

namespace vellumark {

namespace {

const QString kTooLong = QStringLiteral("too long for the file");
const QString kDamaged = QStringLiteral("damaged");

void note(QStringList* leftOut, const QString& what, const QString& why) {
    if (leftOut) {
        leftOut->append(QStringLiteral("%1 (%2)").arg(what, why));
    }
}

// ---- EXIF ---------------------------------------------------------------------------------

// What a labelled copy of a photo must still say: when it was taken, with what, and which
// way up (and the size, which is a few bytes).
constexpr std::array<const char*, 16> kNeverDropped = {
    "Exif.Image.Make",
    "Exif.Image.Model",
    "Exif.Image.Orientation",
    "Exif.Image.DateTime",
    "Exif.Image.ExifTag",
    "Exif.Photo.DateTimeOriginal",
    "Exif.Photo.DateTimeDigitized",
    "Exif.Photo.SubSecTime",
    "Exif.Photo.SubSecTimeOriginal",
    "Exif.Photo.SubSecTimeDigitized",
    "Exif.Photo.OffsetTime",
    "Exif.Photo.OffsetTimeOriginal",
    "Exif.Photo.OffsetTimeDigitized",
    "Exif.Photo.PixelXDimension",
    "Exif.Photo.PixelYDimension",
    "Exif.Image.GPSTag", // goes with the GPS fields, never alone
};

bool neverDropped(const Exiv2::Exifdatum& datum) {
    const std::string key = datum.key();
    return std::any_of(kNeverDropped.begin(), kNeverDropped.end(),
                       [&key](const char* kept) { return key == kept; });
}

bool isMakerNote(const Exiv2::Exifdatum& datum) {
    const std::string group = datum.groupName();
    return datum.key() == "Exif.Photo.MakerNote" || group == "MakerNote" ||
           Exiv2::ExifTags::isMakerGroup(group);
}

bool isGps(const Exiv2::Exifdatum& datum) {
    return datum.groupName() == "GPSInfo" || datum.key() == "Exif.Image.GPSTag";
}

// The EXIF or XMP entries that match, removed; whether there were any.
template <typename Data, typename Predicate> bool eraseWhere(Data& data, Predicate matches) {
    bool erased = false;
    for (auto it = data.begin(); it != data.end();) {
        if (matches(*it)) {
            it = data.erase(it);
            erased = true;
        } else {
            ++it;
        }
    }
    return erased;
}

QByteArray encodeExif(const Exiv2::ExifData& data, Exiv2::ByteOrder order) {
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order, data);
    return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
}

// Whether the encoded block fits and holds every large tag it was given: past the APP1
// limit Exiv2 drops large tags by a choice of its own, which ours must come before.
bool fitsWhole(const QByteArray& block, const Exiv2::ExifData& given, qsizetype room) {
    if (block.isEmpty() || block.size() > room) {
        return false;
    }
    Exiv2::ExifData written;
    Exiv2::ExifParser::decode(written, reinterpret_cast<const Exiv2::byte*>(block.constData()),
                              std::uint32_t(block.size()));
    for (const Exiv2::Exifdatum& datum : given) {
        if (datum.size() > 4096 && written.findKey(Exiv2::ExifKey(datum.key())) == written.end()) {
            return false;
        }
    }
    return true;
}

// The next least needed part, taken out of the data; false when only what must stay is left.
bool dropLeastNeeded(Exiv2::ExifData& data, QStringList* leftOut) {
    if (eraseWhere(data, isMakerNote)) {
        note(leftOut, QStringLiteral("the EXIF maker note"), kTooLong);
        return true;
    }
    // Long comments next: they are words about the photo, not about how it was taken.
    constexpr long kLongComment = 1024;
    for (const char* key : {"Exif.Photo.UserComment", "Exif.Image.XPComment",
                            "Exif.Image.XPKeywords", "Exif.Image.XPSubject"}) {
        const auto it = data.findKey(Exiv2::ExifKey(key));
        if (it != data.end() && it->size() > kLongComment) {
            note(leftOut, QStringLiteral("the EXIF %1").arg(QString::fromStdString(it->tagName())),
                 kTooLong);
            data.erase(it);
            return true;
        }
    }
    auto largest = data.end();
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (!neverDropped(*it) && (largest == data.end() || it->size() > largest->size())) {
            largest = it;
        }
    }
    if (largest == data.end()) {
        return false;
    }
    note(leftOut, QStringLiteral("the EXIF %1").arg(QString::fromStdString(largest->tagName())),
         kTooLong);
    data.erase(largest);
    return true;
}

QByteArray exifForSave(const QByteArray& exif, int width, int height, bool keepLocation,
                       qsizetype room, QStringList* leftOut) {
    if (exif.size() < 8 ||
        !(exif.startsWith(QByteArray("II*\0", 4)) || exif.startsWith(QByteArray("MM\0*", 4)))) {
        note(leftOut, QStringLiteral("the EXIF block"), kDamaged);
        return {};
    }
    Exiv2::ExifData data;
    const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(
        data, reinterpret_cast<const Exiv2::byte*>(exif.constData()), std::uint32_t(exif.size()));
    if (data.empty() || order == Exiv2::invalidByteOrder) {
        note(leftOut, QStringLiteral("the EXIF block"), kDamaged);
        return {};
    }
    // The pixels are upright now: a reader must not turn them again.
    const auto orientation = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (orientation != data.end()) {
        *orientation = std::uint16_t(1);
    }
    // The thumbnail shows the picture as it was before it was labelled.
    eraseWhere(data,
               [](const Exiv2::Exifdatum& datum) { return datum.groupName() == "Thumbnail"; });
    data["Exif.Photo.PixelXDimension"] = std::uint32_t(width);
    data["Exif.Photo.PixelYDimension"] = std::uint32_t(height);
    if (!keepLocation) {
        eraseWhere(data, isGps);
    }
    for (;;) {
        const QByteArray block = encodeExif(data, order);
        if (fitsWhole(block, data, room)) {
            return block;
        }
        if (!dropLeastNeeded(data, leftOut)) {
            note(leftOut, QStringLiteral("the EXIF block"), kTooLong);
            return {};
        }
    }
}

// ---- XMP ----------------------------------------------------------------------------------

// The property's own name, the last step of its path: "GPSLatitude" for
// "Xmp.iptcExt.LocationCreated[1]/Iptc4xmpExt:GPSLatitude".
std::string propertyName(const Exiv2::Xmpdatum& datum) {
    std::string name = datum.tagName();
    name = name.substr(name.find_last_of('/') + 1);
    return name.substr(name.find_last_of(':') + 1);
}

bool isXmpLocation(const Exiv2::Xmpdatum& datum) {
    const std::string name = propertyName(datum);
    return name.size() >= 3 && QByteArray::fromStdString(name.substr(0, 3)).toUpper() == "GPS";
}

bool keyStartsWith(const Exiv2::Xmpdatum& datum, const char* prefix) {
    return datum.key().rfind(prefix, 0) == 0;
}

void setWherePresent(Exiv2::XmpData& data, const char* key, int value) {
    const auto it = data.findKey(Exiv2::XmpKey(key));
    if (it != data.end()) {
        it->setValue(std::to_string(value));
    }
}

// IPTC's fields as XMP properties, for a format with no place for IPTC of its own; what the
// XMP already says stays as it is.
void addIptcFields(Exiv2::XmpData& data, const Exiv2::IptcData& iptc) {
    Exiv2::XmpData converted;
    Exiv2::copyIptcToXmp(iptc, converted);
    for (const Exiv2::Xmpdatum& datum : converted) {
        if (data.findKey(Exiv2::XmpKey(datum.key())) == data.end()) {
            data.add(datum);
        }
    }
}

QByteArray xmpForSave(const QByteArray& xmp, const Exiv2::IptcData* iptcToAdd, int width,
                      int height, bool keepLocation, qsizetype room, QStringList* leftOut) {
    Exiv2::XmpData data;
    if (!xmp.isEmpty()) {
        std::optional<Exiv2::XmpData> decoded = decodeXmp(xmp);
        if (decoded && !decoded->empty()) {
            data = std::move(*decoded);
        } else {
            note(leftOut, QStringLiteral("the XMP packet"), kDamaged);
        }
    }
    if (iptcToAdd) {
        addIptcFields(data, *iptcToAdd);
    }
    if (data.empty()) {
        return {};
    }
    setWherePresent(data, "Xmp.tiff.ImageWidth", width);
    setWherePresent(data, "Xmp.tiff.ImageLength", height);
    setWherePresent(data, "Xmp.exif.PixelXDimension", width);
    setWherePresent(data, "Xmp.exif.PixelYDimension", height);
    setWherePresent(data, "Xmp.tiff.Orientation", 1);
    eraseWhere(data, [](const Exiv2::Xmpdatum& datum) {
        // Thumbnails of the unlabelled picture, and a pointer to an extension not written.
        return keyStartsWith(datum, "Xmp.xmp.Thumbnails") ||
               datum.key() == "Xmp.xmpNote.HasExtendedXMP";
    });
    if (!keepLocation) {
        eraseWhere(data, isXmpLocation);
    }
    QByteArray packet = encodeXmp(data);
    if (packet.size() > room && eraseWhere(data, [](const Exiv2::Xmpdatum& datum) {
            // Editing history and raw development settings: for the editor, not the viewer.
            return keyStartsWith(datum, "Xmp.xmpMM.History") ||
                   keyStartsWith(datum, "Xmp.photoshop.DocumentAncestors") ||
                   keyStartsWith(datum, "Xmp.crs.");
        })) {
        note(leftOut, QStringLiteral("the XMP editing history"), kTooLong);
        packet = encodeXmp(data);
    }
    if (packet.size() > room) {
        note(leftOut, QStringLiteral("the XMP packet"), kTooLong);
        return {};
    }
    if (packet.isEmpty()) {
        note(leftOut, QStringLiteral("the XMP packet"), kDamaged);
    }
    return packet;
}

// ---- IPTC ---------------------------------------------------------------------------------

std::optional<Exiv2::IptcData> decodeIptc(const QByteArray& iptc) {
    Exiv2::IptcData data;
    if (Exiv2::IptcParser::decode(data, reinterpret_cast<const Exiv2::byte*>(iptc.constData()),
                                  std::uint32_t(iptc.size())) != 0 ||
        data.empty()) {
        return std::nullopt;
    }
    return data;
}

QByteArray encodeIptc(const Exiv2::IptcData& data) {
    const Exiv2::DataBuf buffer = Exiv2::IptcParser::encode(data);
    return QByteArray(reinterpret_cast<const char*>(buffer.pData_), qsizetype(buffer.size_));
}

// Exiv2 throws on a block it cannot follow: that detail is left out, the save goes on.
template <typename Make> QByteArray orNothing(const char* what, QStringList* leftOut, Make make) {
    try {
        return make();
    } catch (...) {
        note(leftOut, QString::fromLatin1(what), kDamaged);
        return {};
    }
}

PhotoDetails prepareLocked(const PhotoDetails& details, int width, int height, bool keepLocation,
                           const DetailsRoom& room, QStringList* leftOut) {
    PhotoDetails prepared;
    prepared.icc = details.icc;
    if (room.exif > 0 && !details.exif.isEmpty()) {
        prepared.exif = orNothing("the EXIF block", leftOut, [&] {
            return exifForSave(details.exif, width, height, keepLocation, room.exif, leftOut);
        });
    }
    std::optional<Exiv2::IptcData> iptc;
    if (!details.iptc.isEmpty() && (room.iptc > 0 || room.xmp > 0)) {
        try {
            iptc = decodeIptc(details.iptc);
        } catch (...) {
            iptc.reset();
        }
        if (!iptc) {
            note(leftOut, QStringLiteral("the IPTC datasets"), kDamaged);
        }
    }
    if (iptc && room.iptc > 0) {
        prepared.iptc = orNothing("the IPTC datasets", leftOut, [&] { return encodeIptc(*iptc); });
        if (prepared.iptc.size() > room.iptc) {
            prepared.iptc.clear();
            note(leftOut, QStringLiteral("the IPTC datasets"), kTooLong);
        }
    }
    // Without a place of its own, IPTC goes into the XMP.
    const Exiv2::IptcData* iptcToAdd = room.iptc == 0 && iptc ? &*iptc : nullptr;
    if (room.xmp > 0 && (!details.xmp.isEmpty() || iptcToAdd)) {
        prepared.xmp = orNothing("the XMP packet", leftOut, [&] {
            return xmpForSave(details.xmp, iptcToAdd, width, height, keepLocation, room.xmp,
                              leftOut);
        });
    }
    return prepared;
}

} // namespace

DetailsRoom detailsRoomFor(const QString& extension) {
    if (extension == u".jpg" || extension == u".jpeg") {
        // An APP1 segment's 65533 bytes after "http://ns.adobe.com/xap/1.0/\0"; an APP13
        // segment's after "Photoshop 3.0\0" and the resource's header, kept even.
        return {kExifRoom, 65533 - 29, 65533 - 14 - 12 - 1};
    }
    if (extension == u".tif" || extension == u".tiff") {
        return kAmpleDetailsRoom;
    }
    if (extension == u".png" || extension == u".webp" || extension == u".avif" ||
        extension == u".jxl") {
        return {kExifRoom, kAmpleRoom, 0};
    }
    return {};
}

PhotoDetails prepareDetailsForSave(const PhotoDetails& details, int width, int height,
                                   DetailsToKeep keep, const DetailsRoom& room,
                                   QStringList* leftOut) {
    if (!keep.details) {
        PhotoDetails prepared;
        prepared.icc = details.icc;
        return prepared;
    }
    const Exiv2Guard guard;
    return prepareLocked(details, width, height, keep.location, room, leftOut);
}

} // namespace vellumark
