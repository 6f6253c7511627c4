// Encapsulated PostScript files with a binary preview header: the TIFF preview is shown. The
// PostScript itself is never interpreted.
#include "formats/readers.h"
#include "formats/readers/tiff_decoder.h"

#include <cstring>

namespace vellumark {

namespace {

constexpr char kFormat[] = "EPS";
constexpr std::size_t kHeaderSize = 30;
constexpr std::uint8_t kSignature[4] = {0xC5, 0xD0, 0xD3, 0xC6};

std::uint32_t readU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

} // namespace

std::unique_ptr<Graphic> readEps(const ReaderInput& input) {
    const std::span<const std::uint8_t> bytes = input.bytes;
    if (bytes.empty()) {
        failRead(kFormat, QStringLiteral("the file is empty"));
    }
    if (bytes.size() < 4 || std::memcmp(bytes.data(), kSignature, 4) != 0) {
        if (bytes.size() >= 2 && bytes[0] == '%' && bytes[1] == '!') {
            failRead(kFormat, QStringLiteral("the file holds no TIFF preview, only PostScript"));
        }
        failRead(kFormat, QStringLiteral("the file does not start with the EPS preview header"));
    }
    if (bytes.size() < kHeaderSize) {
        failRead(kFormat, QStringLiteral("the file is cut short inside its header"));
    }
    // Header: signature, then offset and length of the PostScript, the metafile preview and
    // the TIFF preview, then a checksum.
    const std::uint64_t offset = readU32(bytes.data() + 20);
    const std::uint64_t length = readU32(bytes.data() + 24);
    if (offset == 0 || length == 0) {
        failRead(kFormat, QStringLiteral("the file holds no TIFF preview"));
    }
    if (offset > bytes.size() || length > bytes.size() - offset) {
        failRead(kFormat, QStringLiteral("the file is cut short: the TIFF preview needs %1 bytes "
                                         "at offset %2")
                              .arg(length)
                              .arg(offset));
    }
    return decodeTiff(bytes.subspan(std::size_t(offset), std::size_t(length)), kFormat,
                      GraphicKind::Eps);
}

} // namespace vellumark
