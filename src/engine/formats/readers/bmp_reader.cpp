// Windows and OS/2 bitmap files ("BM" file header followed by a device-independent bitmap), and
// the bare device-independent bitmap the clipboard keeps, which starts with its info header.
#include "formats/readers.h"
#include "formats/readers/file_rows.h"
#include "picture/memory.h"

#include "error.h"

#include <QFile>
#include <QImage>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace vellumark {

namespace {

constexpr const char* kFormatName = "BMP";
constexpr std::int64_t kFileHeaderSize = 14;

// Compression values of the information header. OS/2 2.x headers give 3 and 4 other meanings.
enum : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitfields = 3,
    kJpeg = 4,
    kPng = 5,
    kAlphaBitfields = 6,
};

[[noreturn]] void fail(const QString& problem) {
    failRead(kFormatName, problem);
}

std::uint16_t readU16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}

std::uint32_t readU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

using Bgr = std::array<std::uint8_t, 3>;
// Always 256 entries so that any index is in range; entries the file lacks stay black.
using Palette = std::array<Bgr, 256>;

struct Header {
    std::int64_t base = kFileHeaderSize; // where the info header starts: 0 without a file header
    std::uint32_t size = 0;
    bool core = false;    // 12-byte OS/2 1.x header: 16-bit sizes, 3-byte palette entries
    bool os2Info = false; // OS/2 2.x header: compression 3 and 4 mean Huffman and RLE24
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool topDown = false;
    unsigned bits = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t sizeImage = 0;
    std::uint32_t colorsUsed = 0;
    std::array<std::uint32_t, 4> masks{}; // red, green, blue, alpha
};

// One colour channel of a bit-field pixel, scaled so the largest masked value becomes 255.
class Channel {
public:
    explicit Channel(std::uint32_t mask)
        : mask_(mask), shift_(mask ? std::countr_zero(mask) : 0), max_(mask >> shift_) {
        if (max_ > 0 && max_ <= 0xFFFF) {
            table_.resize(max_ + 1);
            for (std::uint32_t v = 0; v <= max_; ++v) {
                table_[v] = scale(v);
            }
        }
    }

    std::uint8_t operator()(std::uint32_t pixel) const {
        const std::uint32_t value = (pixel & mask_) >> shift_;
        if (!table_.empty()) {
            return table_[value];
        }
        return max_ ? scale(value) : 0;
    }

private:
    std::uint8_t scale(std::uint32_t value) const {
        return std::uint8_t((std::uint64_t(value) * 255 + max_ / 2) / max_);
    }

    std::uint32_t mask_;
    int shift_;
    std::uint32_t max_;
    std::vector<std::uint8_t> table_;
};

QImage allocate(std::int64_t width, std::int64_t height, QImage::Format format) {
    QImage image(int(width), int(height), format);
    if (image.isNull()) {
        fail(QStringLiteral("not enough memory for a picture of %1 x %2 pixels")
                 .arg(width)
                 .arg(height));
    }
    return image;
}

// The sizes a bitmap without its file header may start with: the Windows headers and the
// commonest OS/2 ones. Anything else is not taken for a bitmap at all.
bool isBareHeaderSize(std::uint32_t size) {
    switch (size) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
        return true;
    default:
        return false;
    }
}

Header parseHeader(std::span<const std::uint8_t> bytes) {
    const std::int64_t fileSize = std::int64_t(bytes.size());
    if (fileSize == 0) {
        fail(QStringLiteral("the file is empty"));
    }
    Header header;
    if (fileSize >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        header.base = kFileHeaderSize;
    } else if (fileSize >= 4 && isBareHeaderSize(readU32(bytes.data()))) {
        header.base = 0;
    } else {
        fail(QStringLiteral("the file does not start with the bitmap signature \"BM\""));
    }
    if (fileSize < header.base + 4) {
        fail(QStringLiteral("the file is truncated inside its header"));
    }
    header.size = readU32(bytes.data() + header.base);
    if (header.size < 12 || (header.size > 12 && header.size < 16)) {
        fail(QStringLiteral("unknown information header of %1 bytes").arg(header.size));
    }
    if (header.base + std::int64_t(header.size) > fileSize) {
        fail(QStringLiteral("the file is truncated inside its header"));
    }
    const std::uint8_t* info = bytes.data() + header.base;

    if (header.size == 12) {
        header.core = true;
        header.width = readU16(info + 4);
        header.height = readU16(info + 6);
        header.bits = readU16(info + 10);
        return header;
    }

    const bool windowsLayout =
        header.size == 40 || header.size == 52 || header.size == 56 || header.size > 64;
    header.os2Info = !windowsLayout;
    // OS/2 2.x headers may stop after any field; the missing ones are zero.
    auto field = [&](std::uint32_t offset) -> std::uint32_t {
        return offset + 4 <= header.size ? readU32(info + offset) : 0;
    };
    header.width = std::int32_t(field(4));
    const std::int64_t height = std::int32_t(field(8));
    header.topDown = height < 0;
    header.height = height < 0 ? -height : height;
    header.bits = readU16(info + 14);
    header.compression = field(16);
    header.sizeImage = field(20);
    header.colorsUsed = field(32);
    if (windowsLayout && header.size >= 52) {
        header.masks = {field(40), field(44), field(48), field(52)};
    }
    return header;
}

void checkCompression(const Header& header) {
    const std::uint32_t c = header.compression;
    if (header.os2Info && c == 3) {
        fail(QStringLiteral("Huffman-compressed OS/2 bitmaps are not supported"));
    }
    if (header.os2Info && c == 4) {
        fail(QStringLiteral("RLE24-compressed OS/2 bitmaps are not supported"));
    }
    switch (c) {
    case kRgb:
        break;
    case kRle8:
    case kRle4:
        if (header.bits != (c == kRle8 ? 8u : 4u)) {
            fail(QStringLiteral("%1 compression with %2 bits a pixel is invalid")
                     .arg(c == kRle8 ? QStringLiteral("RLE8") : QStringLiteral("RLE4"))
                     .arg(header.bits));
        }
        break;
    case kBitfields:
    case kAlphaBitfields:
        if (header.bits != 16 && header.bits != 32) {
            fail(QStringLiteral("bit-field compression with %1 bits a pixel is invalid")
                     .arg(header.bits));
        }
        break;
    case kJpeg:
        fail(QStringLiteral("bitmaps holding a JPEG picture are not supported"));
    case kPng:
        fail(QStringLiteral("bitmaps holding a PNG picture are not supported"));
    default:
        fail(QStringLiteral("unknown compression type %1").arg(c));
    }
    switch (header.bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        break;
    default:
        fail(QStringLiteral("%1 bits a pixel is not supported").arg(header.bits));
    }
}

// Expands palette indices of 1, 4 or 8 bits into 24-bit pixels.
void expandIndexedRow(const std::uint8_t* source, unsigned bits, std::int64_t width,
                      const Palette& palette, std::uint8_t* out) {
    for (std::int64_t x = 0; x < width; ++x) {
        unsigned index;
        if (bits == 8) {
            index = source[x];
        } else if (bits == 4) {
            const std::uint8_t byte = source[x >> 1];
            index = (x & 1) ? (byte & 0x0F) : (byte >> 4);
        } else {
            index = (source[x >> 3] >> (7 - (x & 7))) & 1;
        }
        std::memcpy(out + 3 * x, palette[index].data(), 3);
    }
}

QImage decodeUncompressed(const Header& header, std::span<const std::uint8_t> data,
                          std::int64_t stride, const Palette& palette) {
    const std::int64_t width = header.width;
    const std::int64_t height = header.height;
    const unsigned bits = header.bits;
    const bool fields = header.compression == kBitfields || header.compression == kAlphaBitfields;

    std::array<std::uint32_t, 4> masks = header.masks;
    if (!fields || (masks[0] == 0 && masks[1] == 0 && masks[2] == 0)) {
        if (bits == 16) {
            masks = {0x7C00, 0x03E0, 0x001F, 0};
        } else {
            masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
        }
    }
    if (!fields) {
        masks[3] = 0; // only bit-field bitmaps carry alpha
    }

    const bool alpha = bits == 32 && masks[3] != 0;
    const QImage::Format format =
        bits == 32 ? (alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32) : QImage::Format_BGR888;
    QImage image = allocate(width, height, format);
    const BackgroundPageMapper mapper(image.bits(), size_t(image.sizeInBytes()),
                                      header.topDown ? BackgroundPageMapper::Order::Forward
                                                     : BackgroundPageMapper::Order::Backward);

    const bool plain32 = bits == 32 && masks[0] == 0x00FF0000 && masks[1] == 0x0000FF00 &&
                         masks[2] == 0x000000FF && (masks[3] == 0 || masks[3] == 0xFF000000);
    const Channel red(masks[0]);
    const Channel green(masks[1]);
    const Channel blue(masks[2]);
    const Channel alphaChannel(masks[3]);

    for (std::int64_t row = 0; row < height; ++row) {
        const std::uint8_t* source = data.data() + row * stride;
        const int y = int(header.topDown ? row : height - 1 - row);
        std::uint8_t* out = image.scanLine(y);
        switch (bits) {
        case 1:
        case 4:
        case 8:
            expandIndexedRow(source, bits, width, palette, out);
            break;
        case 24:
            std::memcpy(out, source, size_t(width * 3));
            break;
        case 16:
            for (std::int64_t x = 0; x < width; ++x) {
                const std::uint32_t pixel = readU16(source + 2 * x);
                out[3 * x] = blue(pixel);
                out[3 * x + 1] = green(pixel);
                out[3 * x + 2] = red(pixel);
            }
            break;
        case 32: {
            auto* line = reinterpret_cast<QRgb*>(out);
            if (plain32) {
                for (std::int64_t x = 0; x < width; ++x) {
                    const std::uint8_t* p = source + 4 * x;
                    line[x] = qRgba(p[2], p[1], p[0], alpha ? p[3] : 0xFF);
                }
            } else {
                for (std::int64_t x = 0; x < width; ++x) {
                    const std::uint32_t pixel = readU32(source + 4 * x);
                    line[x] = qRgba(red(pixel), green(pixel), blue(pixel),
                                    alpha ? alphaChannel(pixel) : 0xFF);
                }
            }
            break;
        }
        }
    }
    return image;
}

// Decodes RLE8 or RLE4 data. Pixels the stream never sets keep palette entry 0; a stream that
// ends early simply leaves the rest so.
QImage decodeRle(const Header& header, std::span<const std::uint8_t> data, const Palette& palette) {
    const std::int64_t width = header.width;
    const std::int64_t height = header.height;
    const bool four = header.compression == kRle4;
    QImage image = allocate(width, height, QImage::Format_BGR888);
    {
        // The first row by doubling copies: a few calls however wide the picture.
        std::uint8_t* first = image.scanLine(0);
        const std::size_t rowBytes = std::size_t(width) * 3;
        std::memcpy(first, palette[0].data(), 3);
        for (std::size_t done = 3; done < rowBytes; done *= 2) {
            std::memcpy(first + done, first, std::min(done, rowBytes - done));
        }
        for (int y = 1; y < int(height); ++y) {
            std::memcpy(image.scanLine(y), first, size_t(width * 3));
        }
    }

    std::int64_t x = 0;
    std::int64_t row = 0; // in file order, bottom row first unless top-down
    std::uint8_t* line = nullptr;
    std::int64_t lineRow = -1;
    auto put = [&](unsigned index) {
        if (x < width) {
            if (lineRow != row) {
                lineRow = row;
                line = image.scanLine(int(header.topDown ? row : height - 1 - row));
            }
            std::memcpy(line + 3 * x, palette[index].data(), 3);
        }
        ++x;
    };

    const size_t size = data.size();
    size_t pos = 0;
    while (pos + 1 < size && row < height) {
        const unsigned count = data[pos];
        const unsigned value = data[pos + 1];
        pos += 2;
        if (count > 0) {
            // Pixels past the end of the row are dropped, not wrapped.
            const unsigned visible = unsigned(std::clamp<std::int64_t>(width - x, 0, count));
            for (unsigned i = 0; i < visible; ++i) {
                put(four ? ((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
            }
            x += count - visible;
        } else if (value == 0) { // end of line
            x = 0;
            ++row;
        } else if (value == 1) { // end of bitmap
            break;
        } else if (value == 2) { // delta: move right and up
            if (pos + 1 >= size) {
                break;
            }
            x += data[pos];
            row += data[pos + 1];
            pos += 2;
        } else { // absolute run of `value` indices, padded to a 16-bit boundary
            const size_t bytesUsed = four ? (value + 1) / 2 : value;
            const size_t available = std::min(bytesUsed, size - pos);
            for (unsigned i = 0; i < value; ++i) {
                const size_t at = four ? i / 2 : i;
                if (at >= available) {
                    break;
                }
                const unsigned byte = data[pos + at];
                put(four ? ((i & 1) ? (byte & 0x0F) : (byte >> 4)) : byte);
            }
            pos += std::min((bytesUsed + 1) & ~size_t(1), size - pos);
        }
    }
    return image;
}

// Where the pixels are and how to read them, from the headers alone.
struct PixelPlan {
    Header header; // masks included
    Palette palette{};
    std::int64_t offset = 0;
    std::int64_t stride = 0;
    std::int64_t needed = 0; // bytes of pixel data
    bool compressed = false;
};

// `head` is the whole file or, for a file of `fileSize` bytes read in pieces, at least its
// first kHeadBytes; a header reaching past the head fails as truncated.
PixelPlan planPixels(std::span<const std::uint8_t> head, std::int64_t fileSize) {
    const Header header = parseHeader(head);
    checkCompression(header);
    if (header.width <= 0 || header.height <= 0) {
        fail(QStringLiteral("invalid picture size %1 x %2")
                 .arg(header.width)
                 .arg(header.topDown ? -header.height : header.height));
    }
    checkPictureSize(kFormatName, header.width, header.height);

    const std::int64_t headBytes = std::int64_t(head.size());
    // Bit masks of a 40-byte header follow it, before the palette.
    std::int64_t headersEnd = header.base + header.size;
    PixelPlan plan;
    plan.header = header;
    if (!header.core && header.size < 52 &&
        (header.compression == kBitfields || header.compression == kAlphaBitfields)) {
        const int count = header.compression == kAlphaBitfields ? 4 : 3;
        if (headersEnd + 4 * count > std::min(fileSize, headBytes)) {
            fail(QStringLiteral("the file is truncated inside its colour masks"));
        }
        for (int i = 0; i < count; ++i) {
            plan.header.masks[size_t(i)] = readU32(head.data() + headersEnd + 4 * i);
        }
        headersEnd += 4 * count;
    }

    const std::int64_t entrySize = header.core ? 3 : 4;
    std::int64_t paletteCount = 0;
    if (header.bits <= 8) {
        const std::int64_t full = std::int64_t(1) << header.bits;
        paletteCount =
            (header.colorsUsed == 0 || header.colorsUsed > full) ? full : header.colorsUsed;
    } else if (header.colorsUsed <= 256) {
        paletteCount = header.colorsUsed; // an optional palette nobody needs, but it takes room
    }
    const std::int64_t expectedOffset = headersEnd + paletteCount * entrySize;

    plan.compressed = header.compression == kRle8 || header.compression == kRle4;
    plan.stride = ((header.width * header.bits + 31) / 32) * 4;
    // The last row's padding is often missing; it is never read.
    plan.needed = plan.compressed
                      ? header.sizeImage
                      : plan.stride * (header.height - 1) + (header.width * header.bits + 7) / 8;

    // The pixel offset is often 0, or counts no palette, or points past the data. When it
    // does not fit, the pixels are taken to follow the palette directly, as they always do
    // in a bitmap without a file header.
    const std::int64_t declaredOffset = header.base > 0 ? readU32(head.data() + 10) : 0;
    plan.offset = expectedOffset;
    if (declaredOffset >= headersEnd && declaredOffset < fileSize) {
        plan.offset = declaredOffset;
        const bool expectedFits = plan.needed > 0 && expectedOffset + plan.needed <= fileSize;
        if (expectedFits &&
            (declaredOffset < expectedOffset || declaredOffset + plan.needed > fileSize)) {
            plan.offset = expectedOffset;
        }
    }

    const std::int64_t paletteEnd = std::min({plan.offset, fileSize, headBytes});
    const std::int64_t entries =
        header.bits <= 8
            ? std::min(paletteCount,
                       std::max<std::int64_t>(0, (paletteEnd - headersEnd) / entrySize))
            : 0;
    for (std::int64_t i = 0; i < entries && i < 256; ++i) {
        const std::uint8_t* entry = head.data() + headersEnd + i * entrySize;
        plan.palette[size_t(i)] = {entry[0], entry[1], entry[2]};
    }
    if (!plan.compressed && plan.offset + plan.needed > fileSize) {
        fail(QStringLiteral("the file is truncated: the pixels need %1 bytes, %2 are present")
                 .arg(plan.needed)
                 .arg(std::max<std::int64_t>(0, fileSize - plan.offset)));
    }
    return plan;
}

// Reads file rows straight into their picture rows, bottom row first unless top-down.
// False when the file ends early or cannot be read; the caller then reads it whole.
bool readRowsInto(QFile& file, const PixelPlan& plan, QImage& image) {
    const std::int64_t height = plan.header.height;
    const std::int64_t lastRow = (plan.header.width * plan.header.bits + 7) / 8;
    return readRowsAt(
        file, plan.offset, height,
        [&](std::int64_t row) {
            return image.scanLine(int(plan.header.topDown ? row : height - 1 - row));
        },
        [&](std::int64_t row) { return row + 1 < height ? plan.stride : lastRow; });
}

} // namespace

std::unique_ptr<Graphic> readBmp(const ReaderInput& input) {
    const PixelPlan plan = planPixels(input.bytes, std::int64_t(input.bytes.size()));
    const std::int64_t fileSize = std::int64_t(input.bytes.size());
    QImage image;
    if (plan.compressed) {
        const std::span<const std::uint8_t> data = plan.offset < fileSize
                                                       ? input.bytes.subspan(size_t(plan.offset))
                                                       : std::span<const std::uint8_t>();
        image = decodeRle(plan.header, data, plan.palette);
    } else {
        image = decodeUncompressed(plan.header, input.bytes.subspan(size_t(plan.offset)),
                                   plan.stride, plan.palette);
    }
    return std::make_unique<RasterGraphic>(GraphicKind::Bitmap, std::move(image));
}

std::unique_ptr<Graphic> readBmpFile(QFile& file, const QString&) {
    // 24-bit rows are stored as the picture keeps them, so they need no decoding. Anything
    // else, and any doubt, goes the usual way.
    constexpr qint64 kHeadBytes = 4096;
    const qint64 fileSize = file.size();
    QByteArray head(int(std::min(fileSize, kHeadBytes)), Qt::Uninitialized);
    if (!file.seek(0) || file.read(head.data(), head.size()) != head.size()) {
        return nullptr;
    }
    PixelPlan plan;
    try {
        plan = planPixels(
            {reinterpret_cast<const std::uint8_t*>(head.constData()), size_t(head.size())},
            fileSize);
    } catch (const Error&) {
        return nullptr; // the usual way gives the message, seeing the whole file
    }
    if (plan.compressed || plan.header.bits != 24) {
        return nullptr;
    }
    QImage image = allocate(plan.header.width, plan.header.height, QImage::Format_BGR888);
    if (image.bytesPerLine() != plan.stride) {
        return nullptr;
    }
    {
        const BackgroundPageMapper mapper(image.bits(), size_t(image.sizeInBytes()),
                                          plan.header.topDown
                                              ? BackgroundPageMapper::Order::Forward
                                              : BackgroundPageMapper::Order::Backward);
        if (!readRowsInto(file, plan, image)) {
            return nullptr;
        }
    }
    return std::make_unique<RasterGraphic>(GraphicKind::Bitmap, std::move(image));
}

} // namespace vellumark
