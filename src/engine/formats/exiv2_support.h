#pragma once

#include <QByteArray>
#include <optional>

#include <exiv2/xmp_exiv2.hpp>

// XMP packets through Exiv2's XMP toolkit, each use under the Exiv2 guard (exiv2_guard.h).
namespace vellumark {

// The packet's properties; nullopt when Exiv2 cannot read it as XMP.
std::optional<Exiv2::XmpData> decodeXmp(const QByteArray& packet);

// The properties as a packet with its wrapper, compact RDF; empty when there are none or
// Exiv2 cannot write them.
QByteArray encodeXmp(const Exiv2::XmpData& properties);

} // namespace vellumark
