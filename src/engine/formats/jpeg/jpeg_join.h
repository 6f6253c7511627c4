#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vellumark::jpeg {

// What the headers of a file of one baseline Huffman-coded scan say about that scan.
struct ScanLayout {
    std::vector<std::uint8_t> headers; // up to and with the start-of-scan segment
    std::size_t heightAt = 0;          // where the frame's height is, in headers
    int width = 0;
    int mcusPerRow = 0;
    // For each component of the scan in order: blocks an MCU holds, DC and AC table.
    struct Component {
        int blocks = 0;
        int dcTable = 0;
        int acTable = 0;
    };
    std::vector<Component> components;
    // The Huffman tables as the file defines them: DC 0-3, then AC 0-3.
    struct Table {
        std::array<std::uint8_t, 16> counts{}; // codes of each length, 1 to 16 bits
        std::vector<std::uint8_t> symbols;
    };
    std::array<std::optional<Table>, 8> tables;
};

// The layout of a file whose first scan is baseline, Huffman-coded, without restart
// markers, and holds every component, two or more, interleaved; nullopt for anything else.
std::optional<ScanLayout> readLayout(std::span<const std::uint8_t> file);

// A file of such a scan cut into its parts: the layout, and the entropy-coded data, the last
// byte padded with one bits. Unless kept as stuffed, the zero after each 0xFF byte is taken
// out; stuffed data is the file itself, without its end marker, from dataStart on.
struct ScanBits : ScanLayout {
    std::vector<std::uint8_t> data;
    bool stuffed = false;
    std::size_t dataStart = 0;
};

// Parses a file of one such scan that ends the file, as our writer makes it; nullopt for
// anything else. The file's memory becomes the data.
enum class Stuffing { Remove, Keep };
std::optional<ScanBits> splitScan(std::vector<std::uint8_t>&& file,
                                  Stuffing stuffing = Stuffing::Remove);

// Where each of the first `rows` rows of MCUs ends, in bits from the start of the data;
// nullopt when the data does not decode.
std::optional<std::vector<std::uint64_t>> rowEnds(const ScanBits& scan, int rows);

// One file from two encodings of the same picture: `top` (kept stuffed, so its bytes go
// over as they are) holds its first rows of MCUs,
// `bottom` the rest and the two rows before them, `lastRows` only its last two rows, and
// `height` is the whole picture's. The result is, bit for bit, what one encoding of the
// whole picture makes: the bottom's own first two rows only set up the DC predictions of
// the rows that follow, and the last two rows of each part show where its padding starts.
// The file goes to `write` in pieces; false, before anything is written, when the parts do
// not fit together so.
using ByteWriter = std::function<void(const std::uint8_t* data, std::size_t size)>;
bool joinScans(const ScanBits& top, const ScanBits& bottom, const ScanBits& lastRows, int height,
               const ByteWriter& write);

} // namespace vellumark::jpeg
