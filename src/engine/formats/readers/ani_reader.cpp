// Windows animated cursors: a RIFF file of icon frames, of which the first shown is read.
#include "formats/readers.h"
#include "formats/readers/byte_cursor.h"
#include "formats/readers/icon_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vellumark {

namespace {

constexpr char kFormat[] = "Animated cursor";

struct Chunk {
    char id[5] = {};
    std::span<const std::uint8_t> data;
};

// The chunks of a RIFF list, each an id, a length and its data padded to an even length.
// A chunk that claims more than its list holds is cut to fit.
std::vector<Chunk> chunksOf(std::span<const std::uint8_t> list) {
    std::vector<Chunk> chunks;
    std::uint64_t at = 0;
    while (list.size() - at >= 8) {
        Chunk chunk;
        std::memcpy(chunk.id, list.data() + at, 4);
        const std::uint64_t length = u32leAt(list.data() + at + 4);
        at += 8;
        chunk.data = list.subspan(at, std::min<std::uint64_t>(length, list.size() - at));
        chunks.push_back(chunk);
        at += std::min<std::uint64_t>(length + (length & 1), list.size() - at);
    }
    return chunks;
}

} // namespace

std::unique_ptr<Graphic> readAni(const ReaderInput& input) {
    const auto bytes = input.bytes;
    ByteCursor in(kFormat, bytes);
    if (in.size() == 0) {
        in.fail(QStringLiteral("the file is empty"));
    }
    if (in.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "ACON", 4) != 0) {
        in.fail(QStringLiteral("the file does not start with a RIFF \"ACON\" header"));
    }
    // The RIFF length is often wrong; the file's end is what counts.
    std::vector<std::span<const std::uint8_t>> frames;
    std::vector<std::uint32_t> sequence;
    for (const Chunk& chunk : chunksOf(bytes.subspan(12))) {
        if (std::strcmp(chunk.id, "LIST") == 0 && chunk.data.size() >= 4 &&
            std::memcmp(chunk.data.data(), "fram", 4) == 0) {
            for (const Chunk& frame : chunksOf(chunk.data.subspan(4))) {
                if (std::strcmp(frame.id, "icon") == 0) {
                    frames.push_back(frame.data);
                }
            }
        } else if (std::strcmp(chunk.id, "seq ") == 0) {
            for (std::size_t i = 0; i + 4 <= chunk.data.size(); i += 4) {
                sequence.push_back(u32leAt(chunk.data.data() + i));
            }
        }
    }
    if (frames.empty()) {
        in.fail(QStringLiteral("the file holds no frame"));
    }
    // The first step of the sequence, when there is one, names the frame shown first.
    const std::size_t first =
        !sequence.empty() && sequence.front() < frames.size() ? sequence.front() : 0;
    return std::make_unique<RasterGraphic>(GraphicKind::AnimatedCursor,
                                           decodeIconFile(kFormat, frames[first]));
}

} // namespace vellumark
