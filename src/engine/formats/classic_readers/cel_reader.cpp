// Autodesk Animator pictures and cels (32-byte header, 6-bit palette, 8-bit pixels), Animator
// Pro pictures (a 64-byte header and blocks) and Animator Pro cels, which are flics of which
// the first frame is read.
#include "formats/readers.h"
#include "formats/readers/byte_cursor.h"

#include <algorithm>
#include <array>
#include <vector>

namespace vellumark {

namespace {

constexpr char kFormat[] = "Autodesk CEL/PIC";

constexpr std::uint16_t kAnimatorMagic = 0x9119;
constexpr std::uint16_t kProPictureMagic = 0x9500;
constexpr std::uint16_t kFliMagic = 0xAF11;
constexpr std::uint16_t kFlcMagic = 0xAF12;
constexpr std::uint16_t kFrameChunk = 0xF1FA;

// Animator Pro picture blocks.
enum : unsigned { kPaletteBlock = 0, kBytePixelsBlock = 1, kBitPixelsBlock = 2 };

// Chunks of a flic frame.
enum : unsigned {
    kColour256 = 4,
    kColour64 = 11,
    kBlack = 13,
    kByteRun = 15,
    kCopy = 16,
};

using Palette = std::array<QRgb, 256>;

// Reads three bytes from p. Components above 63 are clamped, so that the scaling gets no value
// beyond its stated maximum.
QRgb sixBitColour(const std::uint8_t* p) {
    auto scale = [](std::uint8_t v) {
        return int(scaleTo8Bits(std::min<std::uint8_t>(v, 63), 63));
    };
    return qRgb(scale(p[0]), scale(p[1]), scale(p[2]));
}

// Serves Pro pictures without a palette block, and masks, which need entry 0 black and entry 255
// white.
Palette greyPalette() {
    Palette palette{};
    for (int i = 0; i < 256; ++i) {
        palette[std::size_t(i)] = qRgb(i, i, i);
    }
    return palette;
}

// Expects at least width * height indices, rows packed without padding; the callers see to that. A
// byte cannot index past the 256 palette entries, so the lookup needs no check.
QImage toPicture(const std::vector<std::uint8_t>& indices, std::int64_t width, std::int64_t height,
                 const Palette& palette) {
    QImage image = allocatePicture(kFormat, width, height, QImage::Format_BGR888);
    std::vector<QRgb> row(static_cast<std::size_t>(width));
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* p = indices.data() + y * width;
        for (std::size_t x = 0; x < row.size(); ++x) {
            row[x] = palette[p[x]];
        }
        storeRow(image, int(y), row.data());
    }
    return image;
}

// Reads a fixed layout: the 32-byte header, 256 palette entries of three bytes, then one byte for
// each pixel.
QImage readAnimator(ByteCursor& in) {
    in.seek(2);
    const std::int64_t width = in.u16le();
    const std::int64_t height = in.u16le();
    in.skip(4); // position of a cel
    const unsigned bits = in.u8();
    const unsigned compression = in.u8();
    in.seek(32);
    if (bits != 8) {
        in.fail(QStringLiteral("%1 bits a pixel are not supported").arg(bits));
    }
    if (compression != 0) {
        in.fail(QStringLiteral("unknown compression %1").arg(compression));
    }
    checkPictureSize(kFormat, width, height);
    Palette palette{};
    const std::uint8_t* entries = in.take(768).data();
    for (std::size_t i = 0; i < 256; ++i) {
        palette[i] = sixBitColour(entries + 3 * i);
    }
    const std::uint64_t count = std::uint64_t(width) * std::uint64_t(height);
    const auto pixels = in.take(count);
    // The braces build a vector from the iterator pair, a copy of the pixels.
    return toPicture({pixels.begin(), pixels.end()}, width, height, palette);
}

// Walks all the blocks first, keeping only views of the pixel data, and decodes afterwards. A
// palette block therefore counts even when it follows the pixels.
QImage readProPicture(ByteCursor& in) {
    in.seek(6);
    const std::int64_t width = in.u16le();
    const std::int64_t height = in.u16le();
    in.skip(8); // position, user id
    const unsigned bits = in.u8();
    in.seek(64);
    if (bits != 8 && bits != 1) {
        in.fail(QStringLiteral("%1 bits a pixel are not supported").arg(bits));
    }
    checkPictureSize(kFormat, width, height);
    const std::uint64_t w = std::uint64_t(width);
    const std::uint64_t h = std::uint64_t(height);

    Palette palette = greyPalette();
    std::span<const std::uint8_t> bytePixels;
    std::span<const std::uint8_t> bitPixels;
    // Mask rows are rounded up to whole bytes: a width of 10 takes 2.
    const std::uint64_t bitStride = (w + 7) / 8;
    while (in.remaining() >= 6) {
        const std::uint64_t start = in.position();
        const std::uint64_t size = in.u32le();
        const unsigned type = in.u16le();
        // The size includes the block's own 6-byte header; a smaller one would wrap around in the
        // unsigned subtraction below.
        if (size < 6) {
            in.fail(QStringLiteral("a block of %1 bytes is invalid").arg(size));
        }
        const auto data = in.take(size - 6);
        // The entries start after two leading bytes and are full 8-bit components, unlike those of
        // sixBitColour. A later palette block replaces an earlier one, whereas the first non-empty
        // pixel block of a type is kept.
        if (type == kPaletteBlock && data.size() >= 2 + 768) {
            for (std::size_t i = 0; i < 256; ++i) {
                const std::uint8_t* p = data.data() + 2 + 3 * i;
                palette[i] = qRgb(p[0], p[1], p[2]);
            }
        } else if (type == kBytePixelsBlock && bytePixels.empty()) {
            bytePixels = data;
        } else if (type == kBitPixelsBlock && bitPixels.empty()) {
            bitPixels = data;
        }
        in.seek(start + size);
    }
    std::vector<std::uint8_t> indices;
    // Byte pixels win over a mask when the file has both. Bytes beyond width * height are ignored.
    if (!bytePixels.empty()) {
        if (bytePixels.size() < w * h) {
            in.failCutShort();
        }
        indices.assign(bytePixels.begin(), bytePixels.begin() + std::ptrdiff_t(w * h));
    } else if (!bitPixels.empty()) {
        // A mask: set bits are drawn in black.
        if (bitPixels.size() < bitStride * h) {
            in.failCutShort();
        }
        indices.resize(std::size_t(w * h));
        for (std::uint64_t y = 0; y < h; ++y) {
            for (std::uint64_t x = 0; x < w; ++x) {
                // The highest bit is the leftmost pixel: x = 10 reads byte 1 of the row, shifted
                // right by 5.
                const bool set = (bitPixels[y * bitStride + x / 8] >> (7 - (x & 7))) & 1;
                indices[y * w + x] = set ? 0 : 255;
            }
        }
        // A palette block may have changed entries 0 and 255, so the grey palette is restored for
        // the mask.
        palette = greyPalette();
    } else {
        in.fail(QStringLiteral("the file holds no pixels"));
    }
    return toPicture(indices, width, height, palette);
}

// The first frame of a flic: palette chunks and a full-frame chunk (run-length, copy or
// black) on a frame that starts black with palette entry 0.
QImage readFlic(ByteCursor& in, bool flc) {
    in.seek(8);
    const std::int64_t width = in.u16le();
    const std::int64_t height = in.u16le();
    const unsigned depth = in.u16le();
    // A depth of 0 is accepted and read as 8 bits.
    if (depth != 8 && depth != 0) {
        in.fail(QStringLiteral("%1 bits a pixel are not supported").arg(depth));
    }
    checkPictureSize(kFormat, width, height);
    const std::uint64_t w = std::uint64_t(width);
    const std::uint64_t h = std::uint64_t(height);
    in.seek(80);
    const std::uint64_t firstFrame = in.u32le();
    // The stored offset counts only for an FLC, and only when it lies past the 128-byte header;
    // otherwise the chunks are taken to start right after the header.
    in.seek(flc && firstFrame >= 128 ? firstFrame : 128);

    // Walk to the first frame chunk, past a prefix chunk or anything else.
    std::span<const std::uint8_t> frame;
    for (;;) {
        const std::uint64_t start = in.position();
        const std::uint64_t size = in.u32le();
        const unsigned type = in.u16le();
        // Six bytes of the chunk are already read, so a size of 20 needs 14 more. Refusing sizes
        // below 6 also means that each turn of the walk moves forward.
        if (size < 6 || size - 6 > in.remaining()) {
            in.failCutShort();
        }
        if (type == kFrameChunk) {
            // The frame chunk has a 16-byte header; a smaller size would wrap around in the
            // subspan length below.
            if (size < 16) {
                in.fail(QStringLiteral("a frame chunk of %1 bytes is invalid").arg(size));
            }
            frame = in.bytes().subspan(start + 16, size - 16);
            break;
        }
        in.seek(start + size);
    }

    // The chunks of the frame, checked before any pixel is allocated: a picture needs a
    // chunk that paints the whole frame, and one that is long enough for it.
    struct SubChunk {
        unsigned type;
        std::span<const std::uint8_t> data;
    };
    std::vector<SubChunk> chunks;
    bool painted = false;
    {
        // A cursor over the frame alone measures chunk sizes against the end of the frame, not of
        // the file.
        ByteCursor sub(kFormat, frame);
        while (sub.remaining() >= 6) {
            const std::uint64_t size = sub.u32le();
            const unsigned type = sub.u16le();
            if (size < 6 || size - 6 > sub.remaining()) {
                sub.failCutShort();
            }
            const auto data = sub.take(size - 6);
            if (type == kByteRun) {
                // A line takes its packet count and at least two bytes for every 127 pixels.
                if (data.size() < h * (1 + (w + 126) / 127 * 2)) {
                    sub.failCutShort();
                }
            } else if (type == kCopy) {
                if (data.size() < w * h) {
                    sub.failCutShort();
                }
            }
            // Chunks of other types are kept in the list too, but do not count as painting the
            // frame.
            painted = painted || type == kByteRun || type == kCopy || type == kBlack;
            chunks.push_back({type, data});
        }
    }
    if (!painted) {
        in.fail(QStringLiteral("the first frame holds no pixels"));
    }

    Palette palette{};
    // qRgb sets the alpha to opaque, which the zeroed entries lack.
    std::fill(palette.begin(), palette.end(), qRgb(0, 0, 0));
    std::vector<std::uint8_t> indices(std::size_t(w * h), 0);
    // Chunks apply in file order, so a later full-frame chunk overwrites an earlier one. Colours
    // are looked up only at the end, so a palette chunk may come after the pixels.
    for (const SubChunk& chunk : chunks) {
        ByteCursor data(kFormat, chunk.data);
        switch (chunk.type) {
        case kColour256:
        case kColour64: {
            // Packets of entries to skip, then a count of entries (0 meaning 256) to set.
            const unsigned packets = data.u16le();
            std::size_t index = 0;
            for (unsigned p = 0; p < packets && !data.atEnd(); ++p) {
                // The index runs on between packets: skipping 10 and setting 5 fills entries 10 to
                // 14, and a skip of 2 in the next packet then starts at 17.
                index += data.u8();
                unsigned count = data.u8();
                count = count == 0 ? 256 : count;
                for (unsigned i = 0; i < count; ++i, ++index) {
                    const std::uint8_t* rgb = data.take(3).data();
                    // Entries past 255 are still read, which keeps the cursor in step with the
                    // packets, but they are not stored.
                    if (index < 256) {
                        palette[index] = chunk.type == kColour64 ? sixBitColour(rgb)
                                                                 : qRgb(rgb[0], rgb[1], rgb[2]);
                    }
                }
            }
            break;
        }
        case kBlack:
            std::fill(indices.begin(), indices.end(), std::uint8_t(0));
            break;
        case kCopy:
            // Relies on the length check made when the chunk was collected; copy_n does none of
            // its own.
            std::copy_n(chunk.data.begin(), w * h, indices.begin());
            break;
        case kByteRun:
            // Each line: an obsolete packet count, then signed counts: positive repeats the
            // next byte, negative copies that many bytes. Lines end by their width.
            for (std::uint64_t y = 0; y < h; ++y) {
                std::uint8_t* line = indices.data() + y * w;
                data.skip(1);
                std::uint64_t x = 0;
                while (x < w) {
                    // The byte is read as signed: 3 repeats the next byte three times, while 0xFD
                    // is -3 and copies three bytes. A count of 0 uses up its value byte and paints
                    // nothing.
                    const int count = std::int8_t(data.u8());
                    if (count >= 0) {
                        const std::uint8_t value = data.u8();
                        // A run longer than the rest of the line is cut there, so it cannot spill
                        // into the next line or past the end of the indices.
                        const std::uint64_t n = std::min<std::uint64_t>(unsigned(count), w - x);
                        std::fill_n(line + x, n, value);
                        x += n;
                    } else {
                        const std::uint64_t n = std::uint64_t(-count);
                        // All n bytes are consumed even when fewer fit, so that the next packet is
                        // read from the right place: at x = 318 of 320, a count of -5 takes five
                        // bytes and stores two.
                        const auto literal = data.take(n);
                        std::copy_n(literal.begin(), std::min(n, w - x), line + x);
                        x += std::min(n, w - x);
                    }
                }
            }
            break;
        default:
            break; // stamps, deltas of later frames, anything new
        }
    }
    return toPicture(indices, width, height, palette);
}

} // namespace

// Chooses the layout by content alone: the Animator number stands at offset 0, the Pro picture and
// flic numbers at offset 4. Offset 0 is tested first, so a file matching both is read as an
// Animator picture. The size tests come before each look at the bytes, since u16leAt gets only a
// pointer.
std::unique_ptr<Graphic> readCel(const ReaderInput& input) {
    ByteCursor in(kFormat, input.bytes);
    if (in.size() == 0) {
        in.fail(QStringLiteral("the file is empty"));
    }
    const auto bytes = input.bytes;
    QImage image;
    if (bytes.size() >= 2 && u16leAt(bytes.data()) == kAnimatorMagic) {
        image = readAnimator(in);
    } else if (bytes.size() >= 6 && u16leAt(bytes.data() + 4) == kProPictureMagic) {
        image = readProPicture(in);
    } else if (bytes.size() >= 6 &&
               (u16leAt(bytes.data() + 4) == kFliMagic || u16leAt(bytes.data() + 4) == kFlcMagic)) {
        image = readFlic(in, u16leAt(bytes.data() + 4) == kFlcMagic);
    } else {
        in.fail(QStringLiteral("the file is neither an Animator picture nor a flic"));
    }
    return std::make_unique<RasterGraphic>(GraphicKind::AutodeskCel, std::move(image));
}

} // namespace vellumark
