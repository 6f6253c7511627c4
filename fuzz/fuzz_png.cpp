// Feeds bytes to the PNG reader and renders what it returns, as a load would. Chunk CRCs
// are set right first, so mutations reach the pixel decoding instead of failing the check.
#include "error.h"
#include "formats/picture_container.h"
#include "formats/readers.h"

#include <QGuiApplication>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

std::uint32_t crc32Of(const std::uint8_t* data, std::size_t size) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

void fixChunkCrcs(std::vector<std::uint8_t>& file) {
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::size_t length = (std::size_t(file[at]) << 24) |
                                   (std::size_t(file[at + 1]) << 16) |
                                   (std::size_t(file[at + 2]) << 8) | file[at + 3];
        if (length > file.size() - at - 12) {
            return;
        }
        const std::uint32_t crc = crc32Of(file.data() + at + 4, length + 4);
        std::uint8_t* out = file.data() + at + 8 + length;
        out[0] = std::uint8_t(crc >> 24);
        out[1] = std::uint8_t(crc >> 16);
        out[2] = std::uint8_t(crc >> 8);
        out[3] = std::uint8_t(crc);
        at += length + 12;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    fixChunkCrcs(file);
    try {
        const auto graphic = vellumark::readPng({{file.data(), file.size()}, QString()});
        // Rendering huge pictures only slows the search down.
        if (graphic && qint64(graphic->width()) * graphic->height() <= (qint64(1) << 22)) {
            vellumark::renderTo24Bit(*graphic);
        }
    } catch (const vellumark::Error&) {
    }
    return 0;
}
