#pragma once

#include <QByteArray>
#include <mutex>
#include <optional>

#include <exiv2/xmp_exiv2.hpp>

// Exiv2, for the photo details libexif cannot handle: XMP, IPTC, and EXIF blocks of any
// size. Its XMP toolkit keeps shared state (the namespace registry) and folder runs read and
// write details on several threads, so every use of Exiv2 holds its lock. Exiv2's own
// messages are silenced: what a damaged detail costs is said by the caller, in the
// program's words.
namespace vellumark {

// Exiv2 started (once) and held for this thread; a second lock on the same thread is fine.
std::unique_lock<std::recursive_mutex> lockExiv2();

// The packet's properties; nullopt when Exiv2 cannot read it as XMP.
std::optional<Exiv2::XmpData> decodeXmp(const QByteArray& packet);

// The properties as a packet with its wrapper, compact RDF; empty when there are none or
// Exiv2 cannot write them.
QByteArray encodeXmp(const Exiv2::XmpData& properties);

} // namespace vellumark
