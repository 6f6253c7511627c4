#include "error.h"
#include "formats/writers.h"
#include "formats/writers/writer_support.h"
#include "picture/bitmap.h"
#include "picture/colour_reduction.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vellumark {

namespace {

using writing::putU16LE;

constexpr int kMaxSide = 65535;
constexpr int kMaxCodeBits = 12;
constexpr int kTableLimit = 1 << kMaxCodeBits;

// Packs variable-length codes, low bit first, into data sub-blocks of up to 255 bytes.
class CodeWriter {
public:
    explicit CodeWriter(QByteArray& out) : out_(out) {}

    void put(std::uint32_t code, int bits) {
        buffer_ |= std::uint64_t(code) << pending_;
        pending_ += bits;
        while (pending_ >= 8) {
            pushByte(std::uint8_t(buffer_ & 0xFF));
            buffer_ >>= 8;
            pending_ -= 8;
        }
    }

    // Flushes the last bits and ends the sub-blocks with the empty block.
    void finish() {
        if (pending_ > 0) {
            pushByte(std::uint8_t(buffer_ & 0xFF));
            buffer_ = 0;
            pending_ = 0;
        }
        flushBlock();
        out_.append('\0');
    }

private:
    void pushByte(std::uint8_t byte) {
        block_[blockSize_++] = byte;
        if (blockSize_ == 255) {
            flushBlock();
        }
    }

    void flushBlock() {
        if (blockSize_ == 0) {
            return;
        }
        out_.append(char(blockSize_));
        out_.append(reinterpret_cast<const char*>(block_), blockSize_);
        blockSize_ = 0;
    }

    QByteArray& out_;
    std::uint64_t buffer_ = 0;
    int pending_ = 0;
    std::uint8_t block_[255];
    int blockSize_ = 0;
};

// The string table: (prefix code, next index) to code, open addressing.
class StringTable {
public:
    StringTable() : slots_(kSlots) { clear(); }

    void clear() { std::memset(slots_.data(), 0xFF, slots_.size() * sizeof(Slot)); }

    // The code of prefix + index, or -1; `at` receives the slot to insert at.
    int find(std::uint32_t key, std::size_t& at) const {
        std::size_t slot = (key * 2654435761u) >> (32 - kSlotBits);
        while (slots_[slot].key != kEmpty) {
            if (slots_[slot].key == key) {
                return slots_[slot].code;
            }
            slot = (slot + 1) & (kSlots - 1);
        }
        at = slot;
        return -1;
    }

    void insert(std::size_t at, std::uint32_t key, int code) {
        slots_[at].key = key;
        slots_[at].code = std::int32_t(code);
    }

private:
    static constexpr int kSlotBits = 14; // four times the table limit keeps probes short
    static constexpr std::size_t kSlots = std::size_t(1) << kSlotBits;
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    struct Slot {
        std::uint32_t key;
        std::int32_t code;
    };
    std::vector<Slot> slots_;
};

int bitLength(int value) {
    int bits = 0;
    while (value > 0) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

// GIF's variable-length LZW over the indices, row by row. Each code is as wide as the
// highest code defined so far; a clear code is sent as soon as the table is full.
void compressIndices(const QImage& indexed, int minCodeSize, QByteArray& out) {
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    CodeWriter writer(out);
    StringTable table;
    int nextCode = endCode + 1;
    int codeBits = minCodeSize + 1;
    // The next code may be any defined one, up to nextCode - 1.
    auto widthAfterSending = [&] { return std::min(kMaxCodeBits, bitLength(nextCode - 1)); };

    writer.put(std::uint32_t(clearCode), codeBits);
    int prefix = -1;
    for (int y = 0; y < indexed.height(); ++y) {
        const uchar* line = indexed.constScanLine(y);
        for (int x = 0; x < indexed.width(); ++x) {
            const int index = line[x];
            if (prefix < 0) {
                prefix = index;
                continue;
            }
            const std::uint32_t key = (std::uint32_t(prefix) << 8) | std::uint32_t(index);
            std::size_t at = 0;
            const int code = table.find(key, at);
            if (code >= 0) {
                prefix = code;
                continue;
            }
            writer.put(std::uint32_t(prefix), codeBits);
            table.insert(at, key, nextCode);
            ++nextCode;
            if (nextCode == kTableLimit) {
                writer.put(std::uint32_t(clearCode), kMaxCodeBits);
                table.clear();
                nextCode = endCode + 1;
                codeBits = minCodeSize + 1;
            } else {
                codeBits = std::max(codeBits, widthAfterSending());
            }
            prefix = index;
        }
    }
    writer.put(std::uint32_t(prefix), codeBits);
    // The decoder takes one more table step after this code before it reads the end code.
    if (nextCode < kTableLimit) {
        ++nextCode;
    }
    codeBits = std::max(codeBits, widthAfterSending());
    writer.put(std::uint32_t(endCode), codeBits);
    writer.finish();
}

} // namespace

QByteArray encodeGif(const QImage& bitmap) {
    writing::checkNotEmpty(bitmap);
    writing::checkSideLimit(bitmap, kMaxSide, "GIF");

    QImage indexed;
    QList<QRgb> palette;
    if (writing::isPaletted(bitmap)) {
        palette = writing::paletteOf(bitmap);
        indexed = bitmap.format() == QImage::Format_Indexed8
                      ? bitmap
                      : bitmap.convertToFormat(QImage::Format_Indexed8, palette);
    } else {
        indexed = reduceTo256Colours(writing::opaqueRows(bitmap));
        palette = indexed.colorTable();
    }
    if (indexed.isNull()) {
        failOutOfMemory(bitmap.width(), bitmap.height());
    }

    // A colour table holds a power of two entries, at least 2.
    int tableBits = 1;
    while ((1 << tableBits) < palette.size()) {
        ++tableBits;
    }
    const int tableSize = 1 << tableBits;
    const int minCodeSize = std::max(2, tableBits);

    QByteArray file;
    file.reserve(13 + 10 + 3 * tableSize + 1 + qsizetype(indexed.width()) * indexed.height() / 2);
    file.append("GIF87a", 6);
    char screen[7] = {};
    putU16LE(screen, std::uint32_t(indexed.width()));
    putU16LE(screen + 2, std::uint32_t(indexed.height()));
    screen[4] = char(0x70); // no global table; 8 bits a primary colour
    file.append(screen, 7);

    char descriptor[10] = {};
    descriptor[0] = 0x2C;
    putU16LE(descriptor + 5, std::uint32_t(indexed.width()));
    putU16LE(descriptor + 7, std::uint32_t(indexed.height()));
    descriptor[9] = char(0x80 | (tableBits - 1)); // local table, not interlaced
    file.append(descriptor, 10);
    for (int i = 0; i < tableSize; ++i) {
        const QRgb colour = i < palette.size() ? palette[i] : qRgb(0, 0, 0);
        file.append(char(qRed(colour)));
        file.append(char(qGreen(colour)));
        file.append(char(qBlue(colour)));
    }

    file.append(char(minCodeSize));
    compressIndices(indexed, minCodeSize, file);
    file.append(char(0x3B));
    return file;
}

} // namespace vellumark
