// Feeds bytes to the PNG reader and renders what it returns. Chunk CRCs are set right
// first, so mutations reach the pixel decoding instead of failing the check.
#include "reader_target.h"

#include <vector>
#include <zlib.h>

namespace {

void fixChunkCrcs(std::vector<std::uint8_t>& file) {
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::size_t length = (std::size_t(file[at]) << 24) |
                                   (std::size_t(file[at + 1]) << 16) |
                                   (std::size_t(file[at + 2]) << 8) | file[at + 3];
        if (length > file.size() - at - 12) {
            return;
        }
        const uLong crc = crc32(0L, file.data() + at + 4, uInt(length + 4));
        std::uint8_t* out = file.data() + at + 8 + length;
        out[0] = std::uint8_t(crc >> 24);
        out[1] = std::uint8_t(crc >> 16);
        out[2] = std::uint8_t(crc >> 8);
        out[3] = std::uint8_t(crc);
        at += length + 12;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    fixChunkCrcs(file);
    fuzzing::readAndRender(vellumark::readPng, file);
    return 0;
}
