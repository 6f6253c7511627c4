/*
 * Walks Photoshop image resource records by offset to find the IPTC data and returns it as a
 * size-limited copy; anything malformed on the way gives an empty result.
 */
#include "formats/photo_blocks.h"

#include <cstring>

namespace vellumark {

QByteArray iptcFromImageResources(std::span<const std::uint8_t> resources) {
    // Each record: "8BIM", a 2-byte id, a Pascal name padded to an even length, a 4-byte
    // size, the data padded to an even length. All big-endian.
    std::size_t at = 0;
    const std::size_t size = resources.size();
    const std::uint8_t* bytes = resources.data();
    // Twelve bytes is the smallest record: signature, id, a two-byte empty name and the size. The
    // offset never passes the size, so the unsigned subtraction cannot wrap.
    while (size - at >= 12) {
        if (std::memcmp(bytes + at, "8BIM", 4) != 0) {
            return {};
        }
        const unsigned id = (unsigned(bytes[at + 4]) << 8) | bytes[at + 5];
        at += 6;
        const std::size_t nameLength = bytes[at];
        // Counts the length byte in with the padding: length 0 takes 2 bytes, 3 takes 4, 4 takes
        // 6.
        const std::size_t nameField = (nameLength + 2) & ~std::size_t(1);
        if (size - at < nameField + 4) {
            return {};
        }
        at += nameField;
        const std::size_t dataLength = (std::size_t(bytes[at]) << 24) |
                                       (std::size_t(bytes[at + 1]) << 16) |
                                       (std::size_t(bytes[at + 2]) << 8) | bytes[at + 3];
        at += 4;
        if (dataLength > size - at) {
            return {};
        }
        if (id == 0x0404) {
            return boundedBlock(bytes + at, dataLength);
        }
        at += dataLength;
        // The last record may lack its padding byte.
        if (dataLength % 2 == 1 && at < size) {
            ++at;
        }
    }
    return {};
}

QByteArray boundedBlock(const void* data, std::size_t size) {
    if (!data || size == 0 || size > kMaxPhotoBlockBytes) {
        return {};
    }
    return QByteArray(static_cast<const char*>(data), qsizetype(size));
}

} // namespace vellumark
