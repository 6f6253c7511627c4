// Joining two encodings of a picture's halves into the file one encoding makes. Only the
// layout of baseline JPEG (ITU-T T.81) is relied on: markers, Huffman codes, and the DC
// prediction running on from block to block across the whole scan.
#include "formats/jpeg_join.h"

#include <algorithm>
#include <cstring>

namespace vellumark::jpeg {

namespace {

std::uint32_t bigEndian16(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 8) | p[1];
}

// Bits count from the top of each byte: position 10 is byte 1, shifted right by 7 - 2 = 5. The
// position must lie inside the data, as nothing checks it here.
bool bitAt(const std::vector<std::uint8_t>& data, std::uint64_t position) {
    return (data[position >> 3] >> (7 - (position & 7))) & 1;
}

// The one bits that end the bits [from, to).
std::uint64_t trailingOnes(const std::vector<std::uint8_t>& data, std::uint64_t from,
                           std::uint64_t to) {
    std::uint64_t count = 0;
    // The walk stops at from, so a range made wholly of ones returns to - from. joinScans compares
    // against that length to notice a row whose ones might run on into the row before.
    while (to > from && bitAt(data, to - 1)) {
        --to;
        ++count;
    }
    return count;
}

// For each 16-bit window: the length of the code it starts with, and the code's symbol,
// as (length << 8) | symbol; 0 where no code fits.
std::optional<std::vector<std::uint16_t>> lookupTable(const ScanBits::Table& table) {
    std::vector<std::uint16_t> lookup(std::size_t(1) << 16, 0);
    std::uint32_t code = 0;
    std::size_t next = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < table.counts[std::size_t(length - 1)]; ++i) {
            // More codes of a length than its bits can hold would make the fill below run past the
            // table, so such counts are refused here.
            if (next >= table.symbols.size() || code >= (std::uint32_t(1) << length)) {
                return std::nullopt;
            }
            // A short code owns all windows that begin with it: the 2-bit code 01 fills 16384
            // entries from 1 << 14 on. Since length is at least 1, a real entry is at least 0x100
            // and cannot be mistaken for the 0 of an unused window.
            const std::uint32_t first = code << (16 - length);
            const std::uint32_t count = std::uint32_t(1) << (16 - length);
            const auto entry = std::uint16_t((length << 8) | table.symbols[next]);
            std::fill_n(lookup.begin() + first, count, entry);
            ++code;
            ++next;
        }
        // Codes are consecutive within a length, and going one bit longer doubles the next free
        // code. This rebuilds the codes from the counts alone, as the JPEG standard assigns them.
        code <<= 1;
    }
    return lookup;
}

// Writes bits as entropy-coded data: whole bytes, a zero byte stuffed after each 0xFF.
class StuffingWriter {
public:
    explicit StuffingWriter(const ByteWriter& write) : write_(write), piece_(kPiece + kRoom) {
        out_ = piece_.data();
    }

    // Hands over what is still in the piece.
    void flush() {
        // Bits still pending in bits_ are not part of this, so finish has to come first at the end
        // of the scan data.
        write_(piece_.data(), std::size_t(out_ - piece_.data()));
        out_ = piece_.data();
    }

    // Bytes as they are, in pieces.
    void appendBytes(const std::uint8_t* bytes, std::size_t count) {
        // These bytes go past the bit buffer and get no stuffing. The order of the output is right
        // only while no bits are pending, and stuffing is up to the caller.
        while (count > 0) {
            const std::size_t room = kPiece - std::size_t(out_ - piece_.data());
            const std::size_t part = std::min(room, count);
            std::memcpy(out_, bytes, part);
            out_ += part;
            bytes += part;
            count -= part;
            makeRoom();
        }
    }

    void appendBits(const std::vector<std::uint8_t>& data, std::uint64_t from, std::uint64_t to) {
        // Single bits until the source stands on a byte boundary, so that the loops below can take
        // whole source bytes. The output may still be out of step with them, which pending_ tells.
        while (from < to && (from & 7) != 0) {
            put(bitAt(data, from), 1);
            ++from;
        }
        std::size_t byte = std::size_t(from >> 3);
        const std::size_t endByte = std::size_t(to >> 3);
        if (pending_ == 0) {
            // Byte-aligned: runs between 0xFF bytes go over as they are.
            while (byte < endByte) {
                const void* found = std::memchr(data.data() + byte, 0xFF, endByte - byte);
                const std::size_t run =
                    found
                        ? std::size_t(static_cast<const std::uint8_t*>(found) - data.data()) - byte
                        : endByte - byte;
                appendBytes(data.data() + byte, run);
                byte += run;
                if (byte < endByte) {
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
                // At most 7 pending bits and 32 new ones fit easily in 64. With 3 pending, the
                // upper 32 of the 35 bits go out and the lower 3 stay, so pending_ itself doesn't
                // change.
                bits_ = (bits_ << 32) | word;
                const auto out = std::uint32_t(bits_ >> pending_);
                bits_ &= (std::uint64_t(1) << pending_) - 1;
                const std::uint32_t inverted = ~out;
                makeRoom();
                // Nonzero when some byte of inverted is zero, that is, when some byte of out is
                // 0xFF and needs stuffing. For out 0x12FF3456 the result is 0x00800000, and the
                // slower loop runs.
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
        // The leftover bits of the last, partial byte. The maximum matters when the range ended
        // inside its first byte: for bits 10 to 13 the first loop has written them all, and
        // starting at endByte * 8 = 8 would repeat them.
        for (std::uint64_t position = std::max(from, std::uint64_t(endByte) << 3); position < to;
             ++position) {
            put(bitAt(data, position), 1);
        }
    }

    // Pads the last byte with one bits, as the encoder does.
    void finish() {
        if (pending_ > 0) {
            // With 3 bits pending this adds five ones. If the pending bits were all ones too, the
            // byte becomes 0xFF and emitByte stuffs a zero after it, as elsewhere in the scan.
            put((1u << (8 - pending_)) - 1, 8 - pending_);
        }
    }

private:
    static constexpr std::size_t kPiece = 256 * 1024;
    static constexpr std::size_t kRoom = 16; // a step writes at most 8 bytes

    // Keeps the write position below kPiece between steps, so a step can write without checking
    // its bounds, and the unsigned room in appendBytes doesn't wrap.
    void makeRoom() {
        if (std::size_t(out_ - piece_.data()) >= kPiece) {
            flush();
        }
    }

    // The value must have no bits above count, or they would spoil the pending ones. With count at
    // most 8 and fewer than 8 bits pending, one call completes at most one byte.
    void put(std::uint32_t value, int count) {
        bits_ = (bits_ << count) | value;
        pending_ += count;
        while (pending_ >= 8) {
            pending_ -= 8;
            emitByte(std::uint8_t(bits_ >> pending_));
        }
        bits_ &= (std::uint64_t(1) << pending_) - 1;
    }

    // Inside a scan a bare 0xFF announces a marker; the zero after it tells a decoder that it is
    // data.
    void emitByte(std::uint8_t byte) {
        *out_++ = byte;
        if (byte == 0xFF) {
            *out_++ = 0;
        }
        makeRoom();
    }

    // Held by reference, so the callable must outlive the writer.
    const ByteWriter& write_;
    std::vector<std::uint8_t> piece_;
    // Points into piece_, which must therefore not be resized once the constructor has run.
    std::uint8_t* out_;
    std::uint64_t bits_ = 0;
    int pending_ = 0; // bits in bits_ not yet written, fewer than 8 between calls
};

} // namespace

// Walks the segments up to the scan, noting what rowEnds and joinScans need, then strips the
// stuffing from the data. The file's own buffer is reused for that, so its contents are gone on
// success and may be partly overwritten when the result is empty.
std::optional<ScanBits> splitScan(std::vector<std::uint8_t>&& file) {
    const std::size_t size = file.size();
    if (size < 4 || file[0] != 0xFF || file[1] != 0xD8 || file[size - 2] != 0xFF ||
        file[size - 1] != 0xD9) {
        return std::nullopt;
    }
    struct FrameComponent {
        int id;
        int horizontal;
        int vertical;
    };
    std::vector<FrameComponent> frame;
    std::uint32_t width = 0;
    ScanBits scan;
    std::size_t pos = 2;
    while (pos + 4 <= size) {
        if (file[pos] != 0xFF) {
            return std::nullopt;
        }
        const std::uint8_t marker = file[pos + 1];
        const std::uint32_t length = bigEndian16(&file[pos + 2]);
        // The length counts its own two bytes. Anything below 2 would make the segment size below
        // wrap around.
        if (length < 2 || pos + 2 + length > size) {
            return std::nullopt;
        }
        const std::span<const std::uint8_t> segment(file.data() + pos + 4, length - 2);
        switch (marker) {
        case 0xC0:
        case 0xC1: {
            if (segment.size() < 6 || segment[0] != 8) {
                return std::nullopt;
            }
            // The segment begins at pos + 4 with one byte of sample precision, and the two height
            // bytes follow. joinScans writes the full height there.
            scan.heightAt = pos + 5;
            width = bigEndian16(&segment[3]);
            const std::size_t count = segment[5];
            if (width == 0 || segment.size() < 6 + 3 * count) {
                return std::nullopt;
            }
            for (std::size_t i = 0; i < count; ++i) {
                // Three bytes per component: its id, the sampling factors and a quantization table
                // number. Factors of 0x22 mean 2 across and 2 down.
                const std::uint8_t factors = segment[6 + 3 * i + 1];
                frame.push_back({segment[6 + 3 * i], factors >> 4, factors & 15});
            }
            break;
        }
        case 0xC4:
            // One segment may carry several tables back to back, each with a byte for kind and
            // slot, 16 counts and then the symbols.
            for (std::size_t at = 0; at < segment.size();) {
                const int kind = segment[at] >> 4;
                const int slot = segment[at] & 15;
                if (kind > 1 || slot > 3 || at + 17 > segment.size()) {
                    return std::nullopt;
                }
                ScanBits::Table table;
                std::size_t total = 0;
                for (std::size_t i = 0; i < 16; ++i) {
                    table.counts[i] = segment[at + 1 + i];
                    total += table.counts[i];
                }
                if (at + 17 + total > segment.size()) {
                    return std::nullopt;
                }
                table.symbols.assign(segment.begin() + std::ptrdiff_t(at + 17),
                                     segment.begin() + std::ptrdiff_t(at + 17 + total));
                // DC tables take places 0 to 3 and AC tables 4 to 7, so AC slot 1 lands at 5.
                // rowEnds looks them up by the same rule.
                scan.tables[std::size_t(kind * 4 + slot)] = std::move(table);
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
            // A scan of a single component isn't interleaved: its blocks don't follow the sampling
            // factors, and the MCU arithmetic below would not hold for it.
            if (frame.empty() || count < 2 || segment.size() < 1 + 2 * count + 3) {
                return std::nullopt;
            }
            const std::size_t spectral = 1 + 2 * count;
            // Coefficients 0 to 63 at full precision: the scan must hold complete blocks, since
            // rowEnds walks each block from DC to its end.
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
                const auto found = std::find_if(frame.begin(), frame.end(),
                                                [id](const auto& c) { return c.id == id; });
                if (found == frame.end() || (tables >> 4) > 3 || (tables & 15) > 3 ||
                    !scan.tables[tables >> 4] || !scan.tables[4 + (tables & 15)]) {
                    return std::nullopt;
                }
                scan.components.push_back(
                    {found->horizontal * found->vertical, tables >> 4, tables & 15});
            }
            // Rounded up, because a partly covered MCU at the right edge is coded in full. A width
            // of 1001 with a widest factor of 2 gives 1016 / 16 = 63.
            scan.mcusPerRow = int((width + 8 * std::uint32_t(widest) - 1) / (8 * widest));
            const std::size_t dataStart = pos + 2 + length;
            // Has to be copied before the unstuffing, which writes over the buffer from its very
            // start. Beginning at byte 0 of the file also keeps heightAt valid as an index into
            // the headers.
            scan.headers.assign(file.begin(), file.begin() + std::ptrdiff_t(dataStart));
            // Unstuffed in place, in runs between 0xFF bytes, so no second copy is made.
            const std::uint8_t* at = file.data() + dataStart;
            const std::uint8_t* const dataEnd = file.data() + size - 2;
            std::uint8_t* out = file.data();
            while (at < dataEnd) {
                const auto* mark = static_cast<const std::uint8_t*>(
                    std::memchr(at, 0xFF, std::size_t(dataEnd - at)));
                const std::uint8_t* runEnd = mark ? mark + 1 : dataEnd;
                // Source and target can overlap, hence memmove. The run includes its 0xFF, and the
                // zero behind it is skipped: 12 FF 00 34 becomes 12 FF 34.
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
        default:
            break;
        }
        pos += 2 + length;
    }
    return std::nullopt;
}

// Finds the bit position where each of the first rows of MCUs ends. Code lengths and value sizes
// are enough for that, so no coefficient is ever computed. The tables named by the components must
// be present, which splitScan has checked.
std::optional<std::vector<std::uint64_t>> rowEnds(const ScanBits& scan, int rows) {
    std::array<std::vector<std::uint16_t>, 8> lookups;
    for (const ScanBits::Component& component : scan.components) {
        for (const std::size_t slot :
             {std::size_t(component.dcTable), 4 + std::size_t(component.acTable)}) {
            if (lookups[slot].empty()) {
                std::optional<std::vector<std::uint16_t>> lookup = lookupTable(*scan.tables[slot]);
                if (!lookup) {
                    return std::nullopt;
                }
                lookups[slot] = std::move(*lookup);
            }
        }
    }
    const std::vector<std::uint8_t>& data = scan.data;
    const std::uint64_t totalBits = std::uint64_t(data.size()) * 8;
    std::uint64_t position = 0;
    // The next 16 bits; past the end, one bits as in padding.
    auto window = [&]() {
        const std::size_t byte = std::size_t(position >> 3);
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            bits = (bits << 8) | (byte + i < data.size() ? data[byte + i] : 0xFF);
        }
        // Three bytes are enough, as 7 bits already used and 16 wanted make 23. At position 11 the
        // bytes start at bit 8, the shift by 5 drops bits 27 to 31, and the cast drops bits 8 to
        // 10.
        return std::uint16_t(bits >> (8 - (position & 7)));
    };
    // The next symbol of a table; 0xFFFF when no code fits.
    auto decode = [&](const std::vector<std::uint16_t>& lookup) -> std::uint32_t {
        const std::uint16_t entry = lookup[window()];
        if (entry == 0) {
            return 0xFFFF;
        }
        position += entry >> 8;
        return entry & 0xFF;
    };

    std::vector<std::uint64_t> ends;
    for (int row = 0; row < rows; ++row) {
        for (int mcu = 0; mcu < scan.mcusPerRow; ++mcu) {
            for (const ScanBits::Component& component : scan.components) {
                const std::vector<std::uint16_t>& dc = lookups[std::size_t(component.dcTable)];
                const std::vector<std::uint16_t>& ac = lookups[4 + std::size_t(component.acTable)];
                for (int block = 0; block < component.blocks; ++block) {
                    const std::uint32_t size = decode(dc);
                    // Also catches the 0xFFFF of a failed decode. Baseline DC differences of 8-bit
                    // samples need at most 11 bits.
                    if (size > 11) {
                        return std::nullopt;
                    }
                    position += size;
                    for (int k = 1; k < 64;) {
                        const std::uint32_t symbol = decode(ac);
                        if (symbol == 0xFFFF) {
                            return std::nullopt;
                        }
                        const std::uint32_t run = symbol >> 4;
                        const std::uint32_t bits = symbol & 15;
                        if (bits == 0) {
                            // Without value bits, a run of 15 stands for sixteen zeros and the
                            // block goes on; other runs end it.
                            if (run != 15) {
                                break; // end of block
                            }
                            k += 16;
                            continue;
                        }
                        // Symbol 0x32 means three zeros and then a coefficient of 2 bits: k moves
                        // on by 4 and the position by 2. Reaching exactly 64 fills the block,
                        // which then has no end code.
                        k += int(run) + 1;
                        position += bits;
                        if (k > 64) {
                            return std::nullopt;
                        }
                    }
                }
            }
            // The window supplies ones past the end, so overrunning the data reads nothing out of
            // bounds and shows up here, after the MCU.
            if (position > totalBits) {
                return std::nullopt;
            }
        }
        ends.push_back(position);
    }
    return ends;
}

// Takes all of the top and the bottom from its third row of MCUs on. For a height of 2000
// writeInHalves gives the top MCU rows 0 to 67 and starts the bottom at row 66, so its first two
// rows are dropped. All checks come before the first write: false means that nothing was written,
// and the caller can still encode in one pass.
bool joinScans(const ScanBits& top, const ScanBits& bottom, const ScanBits& lastRows, int height,
               const ByteWriter& write) {
    // The parts come from one set of settings: their headers differ in the height alone.
    auto sameHeaders = [&top](const ScanBits& other) {
        if (other.headers.size() != top.headers.size() || other.heightAt != top.heightAt) {
            return false;
        }
        for (std::size_t i = 0; i < top.headers.size(); ++i) {
            if (i != top.heightAt && i != top.heightAt + 1 && top.headers[i] != other.headers[i]) {
                return false;
            }
        }
        return true;
    };
    if (height <= 0 || height > 0xFFFF || !sameHeaders(bottom) || !sameHeaders(lastRows) ||
        top.data.empty() || bottom.data.empty()) {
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
    // The last two rows are decoded to their end, so what remains must be padding: at most 7 bits,
    // all ones. The first comparison keeps the subtraction from wrapping.
    if (lastRowEnd > lastRowsBits || lastRowsBits - lastRowEnd > 7 ||
        trailingOnes(lastRows.data, lastRowEnd, lastRowsBits) != lastRowsBits - lastRowEnd) {
        return false; // the decoding went astray
    }
    const std::uint64_t topRowOnes = trailingOnes(bottom.data, topRowStart, bottomStart);
    const std::uint64_t lastRowOnes = trailingOnes(lastRows.data, lastRowStart, lastRowEnd);
    // A row of nothing but ones gives no zero to count from; the data's run of ones could reach
    // back into the row before, and its true length would be unknown.
    if (topRowOnes == bottomStart - topRowStart || lastRowOnes == lastRowEnd - lastRowStart) {
        return false;
    }
    const std::uint64_t topBits = std::uint64_t(top.data.size()) * 8;
    const std::uint64_t bottomBits = std::uint64_t(bottom.data.size()) * 8;
    const std::uint64_t topOnes = trailingOnes(top.data, 0, topBits);
    const std::uint64_t bottomOnes = trailingOnes(bottom.data, 0, bottomBits);
    if (topOnes < topRowOnes || topOnes - topRowOnes > 7 || bottomOnes < lastRowOnes ||
        bottomOnes - lastRowOnes > 7) {
        return false;
    }
    // The ones beyond those of the row itself are padding. With 8000 bits, 9 trailing ones and 4
    // of them data, 5 are cut off and the top ends at 7995. The bottom is cut the same way, by the
    // separately encoded last rows.
    const std::uint64_t topEnd = topBits - (topOnes - topRowOnes);
    const std::uint64_t bottomEnd = bottomBits - (bottomOnes - lastRowOnes);
    if (bottomEnd < bottomStart) {
        return false;
    }

    std::vector<std::uint8_t> headers(top.headers.begin(), top.headers.end());
    // High byte first: 2000 is 0x07D0 and is stored as 07 D0.
    headers[top.heightAt] = std::uint8_t(height >> 8);
    headers[top.heightAt + 1] = std::uint8_t(height);
    StuffingWriter writer(write);
    writer.appendBytes(headers.data(), headers.size());
    writer.appendBits(top.data, 0, topEnd);
    // The top may end inside a byte: 7995 bits leave 3 pending, and the bottom's bits continue
    // right behind them. No DC value needs adjusting, since both encodings hold the same
    // predictions at this point.
    writer.appendBits(bottom.data, bottomStart, bottomEnd);
    // The padding must be out before the end marker, which bypasses the bit buffer and must not be
    // stuffed.
    writer.finish();
    const std::uint8_t end[2] = {0xFF, 0xD9};
    writer.appendBytes(end, 2);
    writer.flush();
    return true;
}

} // namespace vellumark::jpeg
