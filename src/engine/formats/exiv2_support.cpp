/*
 * Converts between XMP packets and Exiv2 property sets, turning error codes and exceptions from
 * the conversion into nullopt or an empty array.
 */
#include "formats/exiv2_support.h"

#include "formats/exiv2_guard.h"

#include <string>

namespace vellumark {

std::optional<Exiv2::XmpData> decodeXmp(const QByteArray& packet) {
    // prepareDetailsForSave already holds a guard when its work gets here; the mutex is recursive,
    // so this second one does not block.
    const Exiv2Guard guard;
    try {
        Exiv2::XmpData properties;
        if (Exiv2::XmpParser::decode(
                properties, std::string(packet.constData(), std::size_t(packet.size()))) != 0) {
            return std::nullopt;
        }
        properties.usePacket(false); // what is written is what the properties have become
        return properties;
    } catch (...) { // the toolkit's own error type is not a std::exception
        return std::nullopt;
    }
}

QByteArray encodeXmp(const Exiv2::XmpData& properties) {
    const Exiv2Guard guard;
    // No properties and a failed encode give the same empty array, so a caller that must tell them
    // apart has to check the set first.
    if (properties.empty()) {
        return {};
    }
    try {
        Exiv2::XmpData copy = properties;
        copy.usePacket(false);
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, copy, Exiv2::XmpParser::useCompactFormat, 0) != 0) {
            return {};
        }
        return QByteArray(packet.data(), qsizetype(packet.size()));
    } catch (...) {
        return {};
    }
}

} // namespace vellumark
