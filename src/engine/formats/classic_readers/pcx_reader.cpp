// ZSoft PCX: 1 to 8 bits a pixel in one or more planes, with the 16-colour palette of the
// header or the 256-colour palette at the end of the file, and 24-bit pictures in three
// planes of 8 bits.
#include "formats/readers.h"
#include "formats/readers/byte_cursor.h"

#include <array>
#include <vector>

namespace vellumark {

namespace {

constexpr char kFormat[] = "PCX";
constexpr std::uint64_t kHeaderSize = 128;
constexpr std::uint64_t kEndPaletteSize = 769; // the marker byte 12, then 256 RGB entries
constexpr unsigned kLongestRun = 63;

// The palette of 16-colour files that carry none (version 3): the standard EGA colours.
constexpr std::array<QRgb, 16> kEgaPalette = {
    0xFF000000, 0xFF0000AA, 0xFF00AA00, 0xFF00AAAA, 0xFFAA0000, 0xFFAA00AA, 0xFFAA5500, 0xFFAAAAAA,
    0xFF555555, 0xFF5555FF, 0xFF55FF55, 0xFF55FFFF, 0xFFFF5555, 0xFFFF55FF, 0xFFFFFF55, 0xFFFFFFFF,
};

struct Header {
    unsigned version = 0;
    unsigned encoding = 0;
    unsigned bits = 0; // a pixel in each plane
    std::int64_t width = 0;
    std::int64_t height = 0;
    const std::uint8_t* palette = nullptr; // 16 RGB entries
    unsigned planes = 0;
    std::uint64_t bytesPerLine = 0; // of each plane
};

Header readHeader(ByteCursor& in) {
    if (in.size() == 0) {
        in.fail(QStringLiteral("the file is empty"));
    }
    if (in.u8() != 0x0A) {
        in.fail(QStringLiteral("the file does not start with the PCX signature"));
    }
    Header h;
    h.version = in.u8();
    h.encoding = in.u8();
    h.bits = in.u8();
    const int xMin = in.u16le();
    const int yMin = in.u16le();
    const int xMax = in.u16le();
    const int yMax = in.u16le();
    h.width = std::int64_t(xMax) - xMin + 1;
    h.height = std::int64_t(yMax) - yMin + 1;
    in.skip(4); // resolution
    h.palette = in.take(48).data();
    in.skip(1);
    h.planes = in.u8();
    h.bytesPerLine = in.u16le();
    in.seek(kHeaderSize);
    return h;
}

void checkHeader(const ByteCursor& in, const Header& h) {
    if (h.encoding > 1) {
        in.fail(QStringLiteral("unknown encoding %1").arg(h.encoding));
    }
    const unsigned layout = h.bits << 8 | h.planes;
    switch (layout) {
    case 0x101: // 1 bit, 1 to 4 planes
    case 0x102:
    case 0x103:
    case 0x104:
    case 0x201: // 2 bits, 1 plane
    case 0x401: // 4 bits, 1 plane
    case 0x801: // 8 bits, 1 plane: 256 colours
    case 0x803: // red, green and blue planes
    case 0x804: // and alpha
        break;
    default:
        in.fail(QStringLiteral("%1 bits a pixel in %2 planes are not supported")
                    .arg(h.bits)
                    .arg(h.planes));
    }
    checkPictureSize(kFormat, h.width, h.height);
    if (h.bytesPerLine * 8 < std::uint64_t(h.width) * h.bits) {
        in.fail(QStringLiteral("rows of %1 bytes cannot hold %2 pixels")
                    .arg(h.bytesPerLine)
                    .arg(h.width));
    }
}

// The colours of indexed pictures.
std::array<QRgb, 256> paletteOf(const Header& h, std::span<const std::uint8_t> bytes,
                                bool& endPalette) {
    std::array<QRgb, 256> palette{};
    endPalette = false;
    if (h.bits == 8) {
        const std::uint64_t size = bytes.size();
        if (size >= kHeaderSize + kEndPaletteSize && bytes[size - kEndPaletteSize] == 12) {
            const std::uint8_t* p = bytes.data() + size - kEndPaletteSize + 1;
            for (std::size_t i = 0; i < 256; ++i, p += 3) {
                palette[i] = qRgb(p[0], p[1], p[2]);
            }
            endPalette = true;
        } else {
            for (int i = 0; i < 256; ++i) {
                palette[std::size_t(i)] = qRgb(i, i, i);
            }
        }
        return palette;
    }
    const std::uint8_t* p = h.palette;
    bool empty = true;
    for (std::size_t i = 0; i < 16; ++i, p += 3) {
        palette[i] = qRgb(p[0], p[1], p[2]);
        empty = empty && palette[i] == qRgb(0, 0, 0);
    }
    if (h.bits * h.planes == 1) {
        // Most writers leave a two-colour palette unset: black and white.
        if (palette[0] == palette[1]) {
            palette[0] = qRgb(0, 0, 0);
            palette[1] = qRgb(255, 255, 255);
        }
    } else if (h.version == 3 || empty) {
        std::copy(kEgaPalette.begin(), kEgaPalette.end(), palette.begin());
    }
    return palette;
}

// Expands the run-length encoded data line by line. Runs may carry on into the next line.
class LineDecoder {
public:
    LineDecoder(ByteCursor& in, std::uint64_t end, bool encoded)
        : in_(in), end_(end), encoded_(encoded) {}

    void read(std::vector<std::uint8_t>& line) {
        std::size_t at = 0;
        while (at < line.size()) {
            if (runLeft_ > 0) {
                const std::size_t count = std::min<std::size_t>(runLeft_, line.size() - at);
                std::fill_n(line.begin() + std::ptrdiff_t(at), count, runValue_);
                at += count;
                runLeft_ -= unsigned(count);
                continue;
            }
            if (in_.position() >= end_) {
                in_.failCutShort();
            }
            const std::uint8_t byte = in_.u8();
            if (!encoded_ || byte < 0xC0) {
                line[at++] = byte;
                continue;
            }
            if (in_.position() >= end_) {
                in_.failCutShort();
            }
            runLeft_ = byte & 0x3F;
            runValue_ = in_.u8();
        }
    }

private:
    ByteCursor& in_;
    std::uint64_t end_;
    bool encoded_;
    unsigned runLeft_ = 0;
    std::uint8_t runValue_ = 0;
};

} // namespace

std::unique_ptr<Graphic> readPcx(const ReaderInput& input) {
    ByteCursor in(kFormat, input.bytes);
    const Header h = readHeader(in);
    checkHeader(in, h);

    bool endPalette = false;
    const std::array<QRgb, 256> palette = paletteOf(h, input.bytes, endPalette);
    const std::uint64_t end = endPalette ? in.size() - kEndPaletteSize : in.size();
    const std::uint64_t lineBytes = h.bytesPerLine * h.planes;
    const std::uint64_t pictureBytes = lineBytes * std::uint64_t(h.height);
    const std::uint64_t dataBytes = end - kHeaderSize;
    // A run of two bytes stands for at most 63.
    const bool encoded = h.encoding == 1;
    if ((encoded ? dataBytes * kLongestRun / 2 : dataBytes) < pictureBytes) {
        in.failCutShort();
    }

    const bool alpha = h.planes == 4 && h.bits == 8;
    QImage image = allocatePicture(kFormat, h.width, h.height,
                                   alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    std::vector<std::uint8_t> line(lineBytes);
    std::vector<QRgb> row(std::size_t(h.width));
    LineDecoder decoder(in, end, encoded);
    const std::size_t plane = h.bytesPerLine;
    bool anyAlpha = false;
    for (int y = 0; y < int(h.height); ++y) {
        decoder.read(line);
        const std::uint8_t* p = line.data();
        for (std::size_t x = 0; x < row.size(); ++x) {
            unsigned index = 0;
            switch (h.bits) {
            case 8:
                if (h.planes == 1) {
                    row[x] = palette[p[x]];
                } else {
                    const int a = alpha ? p[x + 3 * plane] : 255;
                    anyAlpha = anyAlpha || a != 0;
                    row[x] = qRgba(p[x], p[x + plane], p[x + 2 * plane], a);
                }
                continue;
            case 4:
                index = (p[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
                break;
            case 2:
                index = (p[x / 4] >> (6 - 2 * (x & 3))) & 3;
                break;
            default: // one bit in each plane, the first plane the lowest bit
                for (unsigned k = 0; k < h.planes; ++k) {
                    index |= ((p[k * plane + x / 8] >> (7 - (x & 7))) & 1u) << k;
                }
                break;
            }
            row[x] = palette[index];
        }
        storeRow(image, y, row.data());
    }
    // A fourth plane of zeros is padding, not transparency.
    if (alpha && !anyAlpha) {
        makeOpaque(image);
    }
    return std::make_unique<RasterGraphic>(GraphicKind::Pcx, std::move(image));
}

} // namespace vellumark
