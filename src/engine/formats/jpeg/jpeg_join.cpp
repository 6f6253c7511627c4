// Joining two encodings of a picture's halves into the file one encoding makes. Only the
// layout of baseline JPEG (ITU-T T.81) is relied on: markers, Huffman codes, and the DC
// prediction running on from block to block across the whole scan.
#include "formats/jpeg/jpeg_join.h"

#include <algorithm>
#include <cstring>

namespace vellumark::jpeg {

namespace {

std::uint32_t bigEndian16(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 8) | p[1];
}

// Bits count from the top of each byte down, the order JPEG codes are packed in: position 10 is in
// byte 1, shifted down by 5.
bool bitAt(const std::vector<std::uint8_t>& data, std::uint64_t position) {
    return (data[position >> 3] >> (7 - (position & 7))) & 1;
}

// The one bits that end the bits [from, to).
std::uint64_t trailingOnes(const std::vector<std::uint8_t>& data, std::uint64_t from,
                           std::uint64_t to) {
    std::uint64_t count = 0;
    while (to > from && bitAt(data, to - 1)) {
        --to;
        ++count;
    }
    return count;
}

// Decodes the codes of one Huffman table: codes of up to 9 bits by one look-up, longer ones
// by the largest code of each length (T.81, F.2.2.3).
struct HuffmanDecoder {
    static constexpr int kFastBits = 9;
    std::array<std::uint16_t, 1 << kFastBits> fast{}; // (length << 8) | symbol; 0: longer
    std::array<std::int32_t, 17> maxCode{};           // by length; -1 when none
    std::array<std::int32_t, 17> offset{};            // symbol index minus code, by length
    std::vector<std::uint8_t> symbols;
};

// Codes count up within a length and double on the way to the next. With one code of 2 bits and
// five of 3 bits, the first is 00 and the others run from 010 to 110.
std::optional<HuffmanDecoder> makeDecoder(const ScanLayout::Table& table) {
    HuffmanDecoder decoder;
    decoder.symbols = table.symbols;
    std::int32_t code = 0;
    std::int32_t next = 0;
    for (int length = 1; length <= 16; ++length) {
        const int count = table.counts[std::size_t(length - 1)];
        // Refuses counts that need more symbols than the table lists or more codes than the length
        // has room for. This also keeps the fill below inside the 512 look-up entries.
        if (next + count > std::int32_t(table.symbols.size()) || code + count > (1 << length)) {
            return std::nullopt;
        }
        // Adding this to a code gives its symbol's index. In the example above, length 3 starts at
        // code 2 with one symbol used, so the offset is -1 and code 6 finds symbol 5.
        decoder.offset[std::size_t(length)] = next - code;
        decoder.maxCode[std::size_t(length)] = count > 0 ? code + count - 1 : -1;
        for (int i = 0; i < count; ++i, ++code, ++next) {
            if (length <= HuffmanDecoder::kFastBits) {
                const int shift = HuffmanDecoder::kFastBits - length;
                const auto entry = std::uint16_t((length << 8) | table.symbols[std::size_t(next)]);
                // A short code fills the entries for whatever bits may follow it: the 3-bit code
                // 010 takes 64 entries from 128 on. The length in the upper byte keeps an entry
                // from being 0, which stands for a longer code.
                std::fill_n(decoder.fast.begin() + (code << shift), 1 << shift, entry);
            }
        }
        code <<= 1;
    }
    return decoder;
}

// Writes bits as entropy-coded data: whole bytes, a zero byte stuffed after each 0xFF.
class StuffingWriter {
public:
    // Keeps a reference to the write function, which must outlive the writer. Nothing is handed
    // over on destruction, so the caller has to end with flush.
    explicit StuffingWriter(const ByteWriter& write) : write_(write), piece_(kPiece + kRoom) {
        out_ = piece_.data();
    }

    // Hands over what is still in the piece.
    void flush() {
        if (out_ != piece_.data()) {
            write_(piece_.data(), std::size_t(out_ - piece_.data()));
            out_ = piece_.data();
        }
    }

    // Bytes of entropy-coded data, stuffed already, handed over as they are; only at a whole
    // byte.
    void passThrough(const std::uint8_t* bytes, std::size_t count) {
        // These bytes bypass the piece, so what was gathered before them must go out first to keep
        // the order.
        flush();
        for (std::size_t at = 0; at < count; at += kPiece) {
            write_(bytes + at, std::min(kPiece, count - at));
        }
    }

    // Bytes as they are, in pieces.
    void appendBytes(const std::uint8_t* bytes, std::size_t count) {
        while (count > 0) {
            // Fills the piece up to its limit at most; makeRoom then empties a full one, so the
            // next round has room again.
            const std::size_t room = kPiece - std::size_t(out_ - piece_.data());
            const std::size_t part = std::min(room, count);
            std::memcpy(out_, bytes, part);
            out_ += part;
            bytes += part;
            count -= part;
            makeRoom();
        }
    }

    // Takes the bits in three steps: single bits up to a byte boundary of the source, whole bytes
    // in bulk, then the bits left over. How far the output is from a byte boundary then decides
    // which bulk path runs.
    void appendBits(const std::vector<std::uint8_t>& data, std::uint64_t from, std::uint64_t to) {
        while (from < to && (from & 7) != 0) {
            put(bitAt(data, from), 1);
            ++from;
        }
        std::size_t byte = std::size_t(from >> 3);
        const std::size_t endByte = std::size_t(to >> 3);
        if (pending_ == 0) {
            // Byte-aligned: runs between 0xFF bytes go over as they are.
            while (byte < endByte) {
                // Only 0xFF needs a zero after it, so the bytes before the next one can be copied
                // in one go. Without a match the run reaches endByte.
                const void* found = std::memchr(data.data() + byte, 0xFF, endByte - byte);
                const std::size_t run =
                    found
                        ? std::size_t(static_cast<const std::uint8_t*>(found) - data.data()) - byte
                        : endByte - byte;
                appendBytes(data.data() + byte, run);
                byte += run;
                if (byte < endByte) {
                    // emitByte adds the stuffed zero that appendBytes would leave out.
                    emitByte(0xFF);
                    ++byte;
                }
            }
        } else {
            // Shifted by the pending bits: four bytes at a time, one by one near a 0xFF.
            while (byte + 4 <= endByte) {
                const std::uint32_t word = (std::uint32_t(data[byte]) << 24) |
                                           (std::uint32_t(data[byte + 1]) << 16) |
                                           (std::uint32_t(data[byte + 2]) << 8) | data[byte + 3];
                byte += 4;
                // With 3 bits pending, this makes 35. The upper 32 go out and the mask keeps the
                // lowest 3, so pending_ stays as it was.
                bits_ = (bits_ << 32) | word;
                const auto out = std::uint32_t(bits_ >> pending_);
                bits_ &= (std::uint64_t(1) << pending_) - 1;
                const std::uint32_t inverted = ~out;
                // Checked before the write, as four 0xFF bytes with their zeros take 8 bytes,
                // which the spare room behind the piece can hold.
                makeRoom();
                // Tests four bytes at once for 0xFF, which is a zero byte once inverted. For
                // 0x12FF3456 the result is 0x00800000, so the word goes out byte by byte with its
                // stuffing.
                if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
                    out_[0] = std::uint8_t(out >> 24);
                    out_[1] = std::uint8_t(out >> 16);
                    out_[2] = std::uint8_t(out >> 8);
                    out_[3] = std::uint8_t(out);
                    out_ += 4;
                } else {
                    for (int shift = 24; shift >= 0; shift -= 8) {
                        emitByte(std::uint8_t(out >> shift));
                    }
                }
            }
            for (; byte < endByte; ++byte) {
                put(data[byte], 8);
            }
        }
        // The larger start matters when the range ends inside its first byte. For bits 13 to 15
        // the first loop has already moved from to 15, while endByte gives 8, which would write
        // bits again.
        for (std::uint64_t position = std::max(from, std::uint64_t(endByte) << 3); position < to;
             ++position) {
            put(bitAt(data, position), 1);
        }
    }

    // The low `count` bits of value, at most 16.
    void putBits(std::uint32_t value, int count) { put(value, count); }

    // Pads the last byte with one bits, as the encoder does.
    void finish() {
        if (pending_ > 0) {
            // With 3 bits pending this puts five ones, the value 31. At a whole byte there is
            // nothing to pad.
            put((1u << (8 - pending_)) - 1, 8 - pending_);
        }
    }

private:
    static constexpr std::size_t kPiece = 256 * 1024;
    static constexpr std::size_t kRoom = 16; // a step writes at most 8 bytes

    // Hands the piece over once its limit is reached. A step begun just below the limit may run
    // past it into kRoom.
    void makeRoom() {
        if (std::size_t(out_ - piece_.data()) >= kPiece) {
            flush();
        }
    }

    // The value must have no bits set above count, since it is merged with the pending bits by OR.
    // Whole bytes go out from the top, and the mask drops them from bits_.
    void put(std::uint32_t value, int count) {
        bits_ = (bits_ << count) | value;
        pending_ += count;
        while (pending_ >= 8) {
            pending_ -= 8;
            emitByte(std::uint8_t(bits_ >> pending_));
        }
        bits_ &= (std::uint64_t(1) << pending_) - 1;
    }

    void emitByte(std::uint8_t byte) {
        *out_++ = byte;
        // A decoder would take 0xFF followed by another value for a marker, so a zero marks it as
        // data.
        if (byte == 0xFF) {
            *out_++ = 0;
        }
        makeRoom();
    }

    const ByteWriter& write_;
    std::vector<std::uint8_t> piece_;
    // Points into piece_, so the vector must not be resized or replaced while the writer is in
    // use.
    std::uint8_t* out_;
    std::uint64_t bits_ = 0;
    int pending_ = 0; // bits in bits_ not yet written, fewer than 8 between calls
};

// Reads the blocks of a scan from unstuffed data, for where they end: code lengths only.
class McuReader {
public:
    // Layout and data are held by reference and must outlive the reader. Reading starts at bit 0
    // of the data, which must be unstuffed.
    McuReader(const ScanLayout& layout, const std::vector<std::uint8_t>& data,
              std::uint64_t dataBits)
        : layout_(layout), data_(data), dataBits_(dataBits) {}

    // Must succeed before a block is read, because readBlock uses the decoders unchecked.
    // Components that share a table share its decoder. The tables themselves are there because
    // readLayout refuses a scan that names a missing one.
    bool prepare() {
        for (const ScanLayout::Component& component : layout_.components) {
            for (const std::size_t slot :
                 {std::size_t(component.dcTable), 4 + std::size_t(component.acTable)}) {
                if (!decoders_[slot]) {
                    decoders_[slot] = makeDecoder(*layout_.tables[slot]);
                    if (!decoders_[slot]) {
                        return false;
                    }
                }
            }
        }
        return true;
    }

    // Reads one block of a component; false on a code the tables lack.
    bool readBlock(std::size_t componentIndex) {
        const ScanLayout::Component& component = layout_.components[componentIndex];
        const HuffmanDecoder& dcLookup = *decoders_[std::size_t(component.dcTable)];
        const HuffmanDecoder& acLookup = *decoders_[4 + std::size_t(component.acTable)];
        const std::uint32_t size = symbol(dcLookup);
        // Baseline DC differences take at most 11 bits. The test also catches the 0x100 that
        // symbol returns when no code fits.
        if (size > 11) {
            return false;
        }
        position_ += size; // the DC difference itself
        // k is the index of the next coefficient; the DC value was number 0.
        for (int k = 1; k < 64;) {
            const std::uint32_t runSize = symbol(acLookup);
            if (runSize > 0xFF) {
                return false;
            }
            // The upper four bits count the zero coefficients skipped, the lower four the size of
            // the value after them. 0x23 skips two zeros and reads 3 bits, so k and the position
            // both move on by 3.
            const std::uint32_t run = runSize >> 4;
            const std::uint32_t bits = runSize & 15;
            if (bits == 0) {
                if (run != 15) {
                    break; // end of block
                }
                // Run 15 with no value stands for sixteen zeros, and the block goes on.
                k += 16;
            } else {
                k += int(run) + 1;
                position_ += bits;
            }
            // Reaching exactly 64 is a full block, which has no end-of-block code. Going beyond it
            // means the data is damaged or was read from a wrong position.
            if (k > 64) {
                return false;
            }
        }
        // window supplies one bits past the end of the data, so running over shows up here and not
        // while reading.
        return position_ <= dataBits_;
    }

    bool readMcu() {
        // An interleaved scan stores the blocks of an MCU component by component, in the order the
        // scan header lists them.
        for (std::size_t c = 0; c < layout_.components.size(); ++c) {
            for (int block = 0; block < layout_.components[c].blocks; ++block) {
                if (!readBlock(c)) {
                    return false;
                }
            }
        }
        return true;
    }

    bool readRows(int rows) {
        for (int row = 0; row < rows; ++row) {
            for (int mcu = 0; mcu < layout_.mcusPerRow; ++mcu) {
                if (!readMcu()) {
                    return false;
                }
            }
        }
        return true;
    }

    std::uint64_t position() const { return position_; }

private:
    // The 64 bits from the position on; past the end, one bits as in padding.
    std::uint64_t window() const {
        const std::size_t byte = std::size_t(position_ >> 3);
        std::uint64_t bits = ~std::uint64_t(0);
        if (byte + 8 <= data_.size()) {
            // Loads eight bytes at once, and the swap then brings the first byte to the top, where
            // the codes are read from.
            std::memcpy(&bits, data_.data() + byte, 8);
            bits = __builtin_bswap64(bits);
        } else {
            for (std::size_t i = 0; i < 8; ++i) {
                bits = (bits << 8) | (byte + i < data_.size() ? data_[byte + i] : 0xFF);
            }
        }
        // Dropping up to 7 bits already read leaves at least 57, enough for the longest code of 16
        // bits.
        return bits << (position_ & 7);
    }

    // The next symbol of a table; above 0xFF when no code fits.
    std::uint32_t symbol(const HuffmanDecoder& decoder) {
        const std::uint64_t bits = window();
        const std::uint16_t entry =
            decoder.fast[std::size_t(bits >> (64 - HuffmanDecoder::kFastBits))];
        if (entry != 0) {
            position_ += entry >> 8;
            return entry & 0xFF;
        }
        for (int length = HuffmanDecoder::kFastBits + 1; length <= 16; ++length) {
            const auto code = std::int32_t(bits >> (64 - length));
            // The shortest length that passes is the right one, since a longer code's leading bits
            // lie above the largest code of each shorter length. A length without codes has -1 and
            // cannot match.
            if (code <= decoder.maxCode[std::size_t(length)]) {
                position_ += std::uint64_t(length);
                return decoder.symbols[std::size_t(decoder.offset[std::size_t(length)] + code)];
            }
        }
        return 0x100;
    }

    const ScanLayout& layout_;
    const std::vector<std::uint8_t>& data_;
    std::uint64_t dataBits_;
    // Uses the slot order of ScanLayout::tables, and holds decoders just for the slots the
    // components name.
    std::array<std::optional<HuffmanDecoder>, 8> decoders_;
    std::uint64_t position_ = 0;
};

} // namespace

// Walks the segments after the start-of-image marker, collecting the frame and the tables, and
// returns at the first start-of-scan. Frame and tables must therefore come before the scan, and
// later bytes are not looked at.
std::optional<ScanLayout> readLayout(std::span<const std::uint8_t> file) {
    const std::size_t size = file.size();
    if (size < 4 || file[0] != 0xFF || file[1] != 0xD8) {
        return std::nullopt;
    }
    struct FrameComponent {
        int id;
        int horizontal;
        int vertical;
    };
    std::vector<FrameComponent> frame;
    ScanLayout layout;
    std::size_t pos = 2;
    while (pos + 4 <= size) {
        if (file[pos] != 0xFF) {
            return std::nullopt;
        }
        const std::uint8_t marker = file[pos + 1];
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        const std::uint32_t length = bigEndian16(&file[pos + 2]);
        // The length counts its own two bytes but not the marker, hence the least value of 2 and
        // the next marker at pos + 2 + length.
        if (length < 2 || pos + 2 + length > size) {
            return std::nullopt;
        }
        const std::span<const std::uint8_t> segment(file.data() + pos + 4, length - 2);
        switch (marker) {
        case 0xC0:
        case 0xC1: {
            // Accepts one frame header with 8-bit samples; a second one is refused.
            if (!frame.empty() || segment.size() < 6 || segment[0] != 8) {
                return std::nullopt;
            }
            // The height follows two marker bytes, two length bytes and the sample precision.
            // joinScans overwrites it there.
            layout.heightAt = pos + 5;
            const std::uint32_t height = bigEndian16(&segment[1]);
            layout.width = int(bigEndian16(&segment[3]));
            const std::size_t count = segment[5];
            if (layout.width == 0 || height == 0 || count == 0 || segment.size() < 6 + 3 * count) {
                return std::nullopt;
            }
            for (std::size_t i = 0; i < count; ++i) {
                // One byte holds both factors: 0x21 means 2 across and 1 down.
                const std::uint8_t factors = segment[6 + 3 * i + 1];
                const int horizontal = factors >> 4;
                const int vertical = factors & 15;
                if (horizontal < 1 || horizontal > 4 || vertical < 1 || vertical > 4) {
                    return std::nullopt;
                }
                frame.push_back({segment[6 + 3 * i], horizontal, vertical});
            }
            break;
        }
        case 0xC4:
            // One segment may define several tables, each taking 17 bytes plus its symbols.
            for (std::size_t at = 0; at < segment.size();) {
                const int kind = segment[at] >> 4;
                const int slot = segment[at] & 15;
                if (kind > 1 || slot > 3 || at + 17 > segment.size()) {
                    return std::nullopt;
                }
                ScanLayout::Table table;
                std::size_t total = 0;
                for (std::size_t i = 0; i < 16; ++i) {
                    table.counts[i] = segment[at + 1 + i];
                    total += table.counts[i];
                }
                if (total > 256 || at + 17 + total > segment.size()) {
                    return std::nullopt;
                }
                table.symbols.assign(segment.begin() + std::ptrdiff_t(at + 17),
                                     segment.begin() + std::ptrdiff_t(at + 17 + total));
                // 0x11 is AC table 1 and goes to slot 5. A later definition replaces an earlier
                // one for the same slot.
                layout.tables[std::size_t(kind * 4 + slot)] = std::move(table);
                at += 17 + total;
            }
            break;
        case 0xDD:
            if (segment.size() < 2 || bigEndian16(&segment[0]) != 0) {
                return std::nullopt; // restart markers would cut the data
            }
            break;
        case 0xDA: {
            const std::size_t count = segment.empty() ? 0 : segment[0];
            // The scan must hold all the frame's components, so that its MCUs are the interleaved
            // ones readMcu expects.
            if (count < 2 || count != frame.size() || segment.size() < 1 + 2 * count + 3) {
                return std::nullopt;
            }
            const std::size_t spectral = 1 + 2 * count;
            // Coefficients 0 to 63 at full precision, so one scan carries the complete blocks.
            if (segment[spectral] != 0 || segment[spectral + 1] != 63 ||
                segment[spectral + 2] != 0) {
                return std::nullopt;
            }
            int widest = 1;
            for (const FrameComponent& component : frame) {
                widest = std::max(widest, component.horizontal);
            }
            for (std::size_t i = 0; i < count; ++i) {
                const int id = segment[1 + 2 * i];
                const std::uint8_t tables = segment[2 + 2 * i];
                // Matched by id, as the scan's order is the order of the data.
                const auto found = std::find_if(frame.begin(), frame.end(),
                                                [id](const auto& c) { return c.id == id; });
                if (found == frame.end() || (tables >> 4) > 3 || (tables & 15) > 3 ||
                    !layout.tables[tables >> 4] || !layout.tables[4 + (tables & 15)]) {
                    return std::nullopt;
                }
                layout.components.push_back(
                    {found->horizontal * found->vertical, tables >> 4, tables & 15});
            }
            // An MCU is 8 pixels times the largest horizontal factor wide, and a partly filled one
            // at the right edge counts. Width 100 with factor 2 gives 115 / 16, so 7 MCUs.
            layout.mcusPerRow = (layout.width + 8 * widest - 1) / (8 * widest);
            // Ends with the start-of-scan segment, so the size of headers is also where the
            // entropy-coded data starts.
            layout.headers.assign(file.begin(), file.begin() + std::ptrdiff_t(pos + 2 + length));
            return layout;
        }
        case 0xC2:
        case 0xC3:
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xC9:
        case 0xCA:
        case 0xCB:
        case 0xCD:
        case 0xCE:
        case 0xCF:
            return std::nullopt; // not baseline Huffman coding
        // Other segments are passed over here but stay in headers, where joinScans compares them
        // too.
        default:
            break;
        }
        pos += 2 + length;
    }
    return std::nullopt;
}

std::optional<ScanBits> splitScan(std::vector<std::uint8_t>&& file, Stuffing stuffing) {
    // Must come before the unstuffing, which overwrites the start of the file; the layout keeps
    // its own copy of the headers.
    std::optional<ScanLayout> layout = readLayout(file);
    const std::size_t size = file.size();
    if (!layout || file[size - 2] != 0xFF || file[size - 1] != 0xD9) {
        return std::nullopt;
    }
    ScanBits scan;
    static_cast<ScanLayout&>(scan) = std::move(*layout);
    if (stuffing == Stuffing::Keep) {
        scan.stuffed = true;
        // The headers stay in front of the data here, so readers of it must start at dataStart.
        scan.dataStart = scan.headers.size();
        file.resize(size - 2);
        scan.data = std::move(file);
        return scan;
    }
    // Unstuffed in place, in runs between 0xFF bytes, so no second copy is made.
    const std::uint8_t* at = file.data() + scan.headers.size();
    const std::uint8_t* const dataEnd = file.data() + size - 2;
    // Output starts at the front of the file, over the headers. It stays behind the reading
    // position, and memmove copes with the overlap.
    std::uint8_t* out = file.data();
    while (at < dataEnd) {
        const auto* mark =
            static_cast<const std::uint8_t*>(std::memchr(at, 0xFF, std::size_t(dataEnd - at)));
        // The run takes in the 0xFF itself, and the zero after it is then skipped: FF 00 12
        // becomes FF 12.
        const std::uint8_t* runEnd = mark ? mark + 1 : dataEnd;
        std::memmove(out, at, std::size_t(runEnd - at));
        out += runEnd - at;
        at = runEnd;
        if (mark) {
            if (at >= dataEnd || *at != 0) {
                return std::nullopt; // a marker inside the data
            }
            ++at;
        }
    }
    file.resize(std::size_t(out - file.data()));
    scan.data = std::move(file);
    return scan;
}

// One reader goes through the rows in turn, so each end is also the start of the next row, and the
// DC and AC codes are followed from the first block on.
std::optional<std::vector<std::uint64_t>> rowEnds(const ScanBits& scan, int rows) {
    McuReader reader(scan, scan.data, std::uint64_t(scan.data.size()) * 8);
    if (!reader.prepare()) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> ends;
    for (int row = 0; row < rows; ++row) {
        if (!reader.readRows(1)) {
            return std::nullopt;
        }
        ends.push_back(reader.position());
    }
    return ends;
}

// Works out all the cuts before a writer exists, so a refusal leaves nothing written. The output
// is then new headers, the top's data, the bottom's data from its third row on, padding and the
// end marker.
bool joinScans(const ScanBits& top, const ScanBits& bottom, const ScanBits& lastRows, int height,
               const ByteWriter& write) {
    // The parts come from one set of settings: their headers differ in the height alone.
    auto sameHeaders = [&top](const ScanBits& other) {
        if (other.headers.size() != top.headers.size() || other.heightAt != top.heightAt) {
            return false;
        }
        for (std::size_t i = 0; i < top.headers.size(); ++i) {
            // The two height bytes are the one place where the headers may differ.
            if (i != top.heightAt && i != top.heightAt + 1 && top.headers[i] != other.headers[i]) {
                return false;
            }
        }
        return true;
    };
    // The frame header stores the height in 16 bits. Top must be stuffed as it is passed through,
    // the others unstuffed as they are decoded.
    if (height <= 0 || height > 0xFFFF || !sameHeaders(bottom) || !sameHeaders(lastRows) ||
        !top.stuffed || bottom.stuffed || lastRows.stuffed || top.data.size() <= top.dataStart ||
        bottom.data.empty()) {
        return false;
    }
    const std::optional<std::vector<std::uint64_t>> bottomRows = rowEnds(bottom, 2);
    const std::optional<std::vector<std::uint64_t>> lastRowEnds = rowEnds(lastRows, 2);
    if (!bottomRows || !lastRowEnds) {
        return false;
    }
    // The bottom's second row is the top's last row, coded alike since the first one set
    // up the same predictions: it tells how many of the top's trailing one bits are data.
    const std::uint64_t topRowStart = (*bottomRows)[0];
    const std::uint64_t bottomStart = (*bottomRows)[1];
    const std::uint64_t lastRowStart = (*lastRowEnds)[0];
    const std::uint64_t lastRowEnd = (*lastRowEnds)[1];
    const std::uint64_t lastRowsBits = std::uint64_t(lastRows.data.size()) * 8;
    // After the last row there may be just padding: at most 7 bits, all ones.
    if (lastRowEnd > lastRowsBits || lastRowsBits - lastRowEnd > 7 ||
        trailingOnes(lastRows.data, lastRowEnd, lastRowsBits) != lastRowsBits - lastRowEnd) {
        return false; // the decoding went astray
    }
    const std::uint64_t topRowOnes = trailingOnes(bottom.data, topRowStart, bottomStart);
    const std::uint64_t lastRowOnes = trailingOnes(lastRows.data, lastRowStart, lastRowEnd);
    // A row of nothing but ones would not show where its run of ones begins, as it could reach
    // back into the row before.
    if (topRowOnes == bottomStart - topRowStart || lastRowOnes == lastRowEnd - lastRowStart) {
        return false;
    }
    // The top's last data bytes, unstuffed, and where each starts in the stuffed data.
    std::uint64_t topOnes = 0;
    std::uint8_t lastByte = 0;
    std::size_t lastByteAt = top.data.size();
    bool zeroSeen = false;
    // Goes backwards until a zero bit ends the run of ones, which may span several bytes.
    for (std::size_t at = top.data.size(); at > top.dataStart && !zeroSeen;) {
        std::uint8_t byte = top.data[at - 1];
        --at;
        // A 0xFF and its stuffed zero are one data byte, starting at the 0xFF.
        if (byte == 0 && at > top.dataStart && top.data[at - 1] == 0xFF) {
            byte = 0xFF;
            --at;
        }
        if (lastByteAt == top.data.size()) {
            lastByte = byte;
            lastByteAt = at;
        }
        // Starts at the lowest bit, the last one written.
        for (int bit = 0; bit < 8 && !zeroSeen; ++bit) {
            if ((byte >> bit) & 1) {
                ++topOnes;
            } else {
                zeroSeen = true;
            }
        }
    }
    const std::uint64_t bottomBits = std::uint64_t(bottom.data.size()) * 8;
    const std::uint64_t bottomOnes = trailingOnes(bottom.data, 0, bottomBits);
    // The ones beyond those of the row itself are padding, and a byte has at most 7. With 9 ones
    // at the end and 4 belonging to the row, 5 are padding.
    if (!zeroSeen || topOnes < topRowOnes || topOnes - topRowOnes > 7 || bottomOnes < lastRowOnes ||
        bottomOnes - lastRowOnes > 7) {
        return false;
    }
    const int topPadding = int(topOnes - topRowOnes);
    const std::uint64_t bottomEnd = bottomBits - (bottomOnes - lastRowOnes);
    if (bottomEnd < bottomStart) {
        return false;
    }

    std::vector<std::uint8_t> headers(top.headers.begin(), top.headers.end());
    // The height goes in high byte first: 3000 is stored as 0x0B, 0xB8.
    headers[top.heightAt] = std::uint8_t(height >> 8);
    headers[top.heightAt + 1] = std::uint8_t(height);
    StuffingWriter writer(write);
    writer.appendBytes(headers.data(), headers.size());
    // The top's data but its padded last byte goes over as it is.
    const std::size_t whole = topPadding > 0 ? lastByteAt : top.data.size();
    writer.passThrough(top.data.data() + top.dataStart, whole - top.dataStart);
    if (topPadding > 0) {
        // With 5 bits of padding, 0xBF gives its upper three bits, 101, and the bottom's bits
        // follow directly.
        writer.putBits(std::uint32_t(lastByte >> topPadding), 8 - topPadding);
    }
    // Starts after the bottom's two leading rows, which the top already contains, and stops before
    // its padding.
    writer.appendBits(bottom.data, bottomStart, bottomEnd);
    writer.finish();
    const std::uint8_t end[2] = {0xFF, 0xD9};
    // Goes through appendBytes so that no zero is stuffed after the marker's 0xFF. finish has to
    // run first, as appendBytes takes no account of pending bits.
    writer.appendBytes(end, 2);
    writer.flush();
    return true;
}

} // namespace vellumark::jpeg
