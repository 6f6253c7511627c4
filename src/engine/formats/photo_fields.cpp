/*
 * Turns a photo's EXIF, IPTC and XMP blocks into one set of plain fields through Exiv2. The blocks
 * are read in that order, and the order carries the precedence: EXIF fills the fields first, then
 * IPTC and XMP replace some values and XMP fills others only where they are still empty. Each
 * block is decoded on its own, so a damaged one does not stop the next. The small helpers turn a
 * missing or unusable value into an empty string or an empty optional.
 */
#include "formats/photo_fields.h"

#include "formats/exiv2_guard.h"

#include <QStringDecoder>
#include <cmath>
#include <exiv2/exiv2.hpp>

namespace vellumark {

namespace {

// Text of a block that should be ASCII or UTF-8; bytes that are neither are taken as Latin-1,
// which older cameras and programs write.
QString decodeText(const std::string& bytes) {
    QByteArray raw = QByteArray::fromStdString(bytes);
    // Padding zeros have to go here, because trimmed() at the end strips white space but not zero
    // characters.
    while (!raw.isEmpty() && (raw.back() == '\0' || raw.back() == ' ')) {
        raw.chop(1);
    }
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call. Text ending in a lone 0xE9 therefore falls back to Latin-1 and ends in "é".
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(raw);
    if (utf8.hasError()) {
        text = QString::fromLatin1(raw);
    }
    return text.trimmed();
}

// The pointer leads into the given data, so it is good only while that data lives unchanged. A
// field present without any value counts as missing.
const Exiv2::Exifdatum* exifField(const Exiv2::ExifData& exif, const char* key) {
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    return found != exif.end() && found->count() > 0 ? &*found : nullptr;
}

QString exifText(const Exiv2::ExifData& exif, const char* key) {
    const Exiv2::Exifdatum* field = exifField(exif, key);
    return field && field->typeId() == Exiv2::asciiString ? decodeText(field->toString())
                                                          : QString();
}

std::optional<double> exifNumber(const Exiv2::ExifData& exif, const char* key) {
    const Exiv2::Exifdatum* field = exifField(exif, key);
    if (!field) {
        return std::nullopt;
    }
    // An exposure of 1/200 gives 0.005. A zero denominator or a failed conversion gets a second
    // try as a float; ok() tells of the latest conversion, so it is asked again after that one.
    // Zero and negative results count as not set.
    const Exiv2::Rational ratio = field->toRational(0);
    if (ratio.second == 0 || !field->value().ok()) {
        const float value = field->toFloat(0);
        return field->value().ok() && std::isfinite(value) && value > 0
                   ? std::optional<double>(value)
                   : std::nullopt;
    }
    const double value = double(ratio.first) / double(ratio.second);
    return std::isfinite(value) && value > 0 ? std::optional<double>(value) : std::nullopt;
}

// Degrees, minutes and seconds with the hemisphere's letter as a signed number of degrees.
std::optional<double> exifCoordinate(const Exiv2::ExifData& exif, const char* key,
                                     const char* referenceKey, char negative) {
    const Exiv2::Exifdatum* field = exifField(exif, key);
    const QString reference = exifText(exif, referenceKey);
    if (!field || field->count() < 3 || reference.isEmpty()) {
        return std::nullopt;
    }
    // Each part is divided by 1, 60 and 3600 in turn: 48, 51 and 30 give 48 + 0.85 + 0.00833,
    // about 48.8583.
    double degrees = 0;
    double unit = 1;
    for (long i = 0; i < 3; ++i) {
        const Exiv2::Rational part = field->toRational(i);
        if (part.second == 0) {
            // An unused part written as 0/0 adds nothing, so degrees and minutes alone still make
            // a position; 5/0 voids the whole coordinate.
            if (part.first != 0) {
                return std::nullopt;
            }
        } else {
            degrees += double(part.first) / double(part.second) / unit;
        }
        unit *= 60;
    }
    if (!std::isfinite(degrees) || degrees < 0 || degrees > 180) {
        return std::nullopt;
    }
    // Only the given letter, in either case, turns the sign; another reference leaves the value
    // positive.
    return reference.at(0).toUpper() == QLatin1Char(negative) ? -degrees : degrees;
}

QString iptcText(const Exiv2::IptcData& iptc, const char* key, bool utf8) {
    const auto found = iptc.findKey(Exiv2::IptcKey(key));
    if (found == iptc.end()) {
        return {};
    }
    const std::string bytes = found->toString();
    // With a declared character set, bad bytes become replacement characters; without one,
    // decodeText decides between UTF-8 and Latin-1.
    return utf8 ? QString::fromUtf8(bytes).trimmed() : decodeText(bytes);
}

// A language alternative's default text (or its first), an array's items joined, or a plain
// value.
QString xmpText(const Exiv2::XmpData& xmp, const char* key) {
    const auto found = xmp.findKey(Exiv2::XmpKey(key));
    if (found == xmp.end()) {
        return {};
    }
    const Exiv2::Value& value = found->value();
    if (const auto* alternatives = dynamic_cast<const Exiv2::LangAltValue*>(&value)) {
        if (alternatives->value_.empty()) {
            return {};
        }
        const auto standard = alternatives->value_.find("x-default");
        return QString::fromStdString(standard != alternatives->value_.end()
                                          ? standard->second
                                          : alternatives->value_.begin()->second)
            .trimmed();
    }
    if (const auto* items = dynamic_cast<const Exiv2::XmpArrayValue*>(&value)) {
        QStringList joined;
        for (long i = 0; i < items->count(); ++i) {
            joined << QString::fromStdString(items->toString(i)).trimmed();
        }
        // A null string equals an empty one, so blank items drop out too: "Ann", "" and "Bo" join
        // as "Ann, Bo".
        joined.removeAll(QString());
        return joined.join(QLatin1String(", "));
    }
    return QString::fromStdString(value.toString()).trimmed();
}

QDateTime exifDate(const QString& text) {
    // "YYYY:MM:DD HH:MM:SS"; cameras without a set clock write blanks or zeros.
    QDateTime when = QDateTime::fromString(text.left(19), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    // Catches a time whose seconds are missing or blank, such as "2021:06:05 14:30". Zeros fail
    // both patterns, as there is no month 0, and the result stays invalid.
    if (!when.isValid()) {
        when = QDateTime::fromString(text.left(16), QStringLiteral("yyyy:MM:dd HH:mm"));
    }
    return when;
}

void readExif(const QByteArray& block, PhotoFields& fields) {
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(block.constData()),
                              std::uint32_t(block.size()));
    fields.make = exifText(exif, "Exif.Image.Make");
    fields.model = exifText(exif, "Exif.Image.Model");
    fields.lens = exifText(exif, "Exif.Photo.LensModel");
    fields.exposureSeconds = exifNumber(exif, "Exif.Photo.ExposureTime");
    fields.fNumber = exifNumber(exif, "Exif.Photo.FNumber");
    if (const std::optional<double> iso = exifNumber(exif, "Exif.Photo.ISOSpeedRatings")) {
        fields.iso = std::lround(*iso);
    }
    fields.focalMillimetres = exifNumber(exif, "Exif.Photo.FocalLength");
    fields.caption = exifText(exif, "Exif.Image.ImageDescription");
    fields.artist = exifText(exif, "Exif.Image.Artist");
    fields.copyright = exifText(exif, "Exif.Image.Copyright");
    fields.latitude =
        exifCoordinate(exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", 'S');
    fields.longitude =
        exifCoordinate(exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", 'W');
    // Half a position is of no use, so a caller finds either both coordinates or neither.
    if (!fields.latitude || !fields.longitude) {
        fields.latitude.reset();
        fields.longitude.reset();
    }
    fields.taken = exifDate(exifText(exif, "Exif.Photo.DateTimeOriginal"));
}

// Writes to the caller's two strings rather than to the fields, so that readPhotoFields can weigh
// them against what EXIF gave. Both stay empty when the block does not decode.
void readIptc(const QByteArray& block, QString& caption, QString& title) {
    Exiv2::IptcData iptc;
    if (Exiv2::IptcParser::decode(iptc, reinterpret_cast<const Exiv2::byte*>(block.constData()),
                                  std::uint32_t(block.size())) != 0) {
        return;
    }
    // Envelope record 1:90 names the character set; ESC % G is UTF-8.
    const auto charset = iptc.findKey(Exiv2::IptcKey("Iptc.Envelope.CharacterSet"));
    const bool utf8 = charset != iptc.end() && charset->toString() == "\x1b%G";
    caption = iptcText(iptc, "Iptc.Application2.Caption", utf8);
    title = iptcText(iptc, "Iptc.Application2.ObjectName", utf8);
}

void readXmp(const QByteArray& packet, PhotoFields& fields, bool iptcCaption) {
    // The toolkit's XML parser is not asked to expand a document type's entities.
    if (packet.contains("<!DOCTYPE") || packet.contains("<!ENTITY")) {
        return;
    }
    Exiv2::XmpData xmp;
    if (Exiv2::XmpParser::decode(xmp, packet.toStdString()) != 0) {
        return;
    }
    // A description replaces EXIF's caption only when it has text and IPTC gave no caption.
    if (!iptcCaption) {
        if (const QString description = xmpText(xmp, "Xmp.dc.description");
            !description.isEmpty()) {
            fields.caption = description;
        }
    }
    if (const QString title = xmpText(xmp, "Xmp.dc.title"); !title.isEmpty()) {
        fields.title = title;
    }
    if (fields.artist.isEmpty()) {
        fields.artist = xmpText(xmp, "Xmp.dc.creator");
    }
    if (fields.copyright.isEmpty()) {
        fields.copyright = xmpText(xmp, "Xmp.dc.rights");
    }
}

// Runs one block's reading; a block the library cannot read leaves the fields as they were.
template <typename Read> void guarded(Read read) {
    // What a reader assigned before the throw stays assigned.
    try {
        read();
    } catch (...) {
        // Exiv2 throws its own errors, and std ones, for damaged blocks.
    }
}

} // namespace

PhotoFields readPhotoFields(const PhotoDetails& details) {
    PhotoFields fields;
    if (details.exif.isEmpty() && details.iptc.isEmpty() && details.xmp.isEmpty()) {
        return fields;
    }
    // Held until the function returns, so it spans all three readers.
    const Exiv2Guard guard;
    if (!details.exif.isEmpty()) {
        guarded([&] { readExif(details.exif, fields); });
    }
    // IPTC's caption wins over EXIF's and XMP's; XMP's title wins over IPTC's.
    bool iptcCaption = false;
    if (!details.iptc.isEmpty()) {
        QString caption;
        QString title;
        guarded([&] { readIptc(details.iptc, caption, title); });
        // Only a caption with text sets the flag. With "A" in EXIF and "B" in XMP the result is
        // "B"; with "C" in IPTC as well it is "C".
        if (!caption.isEmpty()) {
            fields.caption = caption;
            iptcCaption = true;
        }
        // Can be assigned unchecked, since EXIF sets no title and XMP comes later.
        fields.title = title;
    }
    if (!details.xmp.isEmpty()) {
        guarded([&] { readXmp(details.xmp, fields, iptcCaption); });
    }
    return fields;
}

} // namespace vellumark
