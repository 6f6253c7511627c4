// Windows icons and cursors: a directory of images, of which the largest and deepest is shown.
#include "error.h"
#include "formats/readers.h"
#include "formats/readers/byte_cursor.h"
#include "formats/readers/icon_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

namespace vellumark {

namespace {

// Turns an icon or cursor file into a single ARGB32 picture. decodeIconFile walks the directory
// but takes only each entry's offset from it; probe then reads size and depth from the image found
// there. The candidates are sorted best first and tried in turn until one decodes, PNG entries
// through readPng and bitmaps by the code here. A failed try travels as an Error exception, which
// moves the loop on to the next candidate. formatName is passed down to the decoders so that
// messages name the format the caller is reading.
constexpr char kFormat[] = "Icon";
// Damaged images give way to the next best, but only a few: each try may read the whole file.
constexpr std::size_t kMostTries = 4;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// An image whose header probe accepted. It only views the file's bytes, so they must outlive it;
// area and depth serve the ranking, and the decoders read the real values again.
struct Candidate {
    std::span<const std::uint8_t> data; // from the image's start to the end of the file
    bool png = false;
    std::int64_t area = 0;
    unsigned depth = 0;
};

bool isPng(std::span<const std::uint8_t> data) {
    return data.size() >= 8 && std::memcmp(data.data(), kPngSignature, 8) == 0;
}

// Size and depth from the image's own header; the directory's copies are often wrong.
std::optional<Candidate> probe(std::span<const std::uint8_t> data) {
    Candidate c;
    c.data = data;
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (isPng(data)) {
        // The signature takes 8 bytes and the chunk length 4, so the chunk name is at 12, width at
        // 16, height at 20, bit depth at 24 and colour type at 25: 26 bytes in all.
        if (data.size() < 26 || std::memcmp(data.data() + 12, "IHDR", 4) != 0) {
            return std::nullopt;
        }
        c.png = true;
        width = u32beAt(data.data() + 16);
        height = u32beAt(data.data() + 20);
        // Samples per pixel by PNG colour type, to make depths comparable with those of bitmaps:
        // 8-bit RGBA (type 6) gives 8 * 4 = 32. An undefined type gives 0, which ranks the image
        // last among equals but does not drop it.
        static constexpr std::array<unsigned, 7> kChannels = {1, 0, 3, 1, 2, 0, 4};
        const unsigned type = data[25];
        c.depth = data[24] * (type < kChannels.size() ? kChannels[type] : 0);
    } else if (data.size() >= 16 && u32leAt(data.data()) == 12) {
        width = u16leAt(data.data() + 4);
        // The stored height counts colours and mask together, so 64 means an icon 32 rows high.
        height = u16leAt(data.data() + 6) / 2;
        c.depth = u16leAt(data.data() + 10);
    } else if (data.size() >= 16 && u32leAt(data.data()) >= 40) {
        width = std::int32_t(u32leAt(data.data() + 4));
        height = std::int32_t(u32leAt(data.data() + 8)) / 2;
        c.depth = u16leAt(data.data() + 14);
    } else {
        return std::nullopt;
    }
    // Also drops negative bitmap heights, and a stored height of 1, which halves to 0.
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    // PNG sizes go up to 2^32 - 1; clamped, their product cannot overflow.
    const std::int64_t limit = std::int64_t(1) << 31;
    c.area = std::min(width, limit) * std::min(height, limit);
    return c;
}

QImage decodePngEntry(const char* formatName, std::span<const std::uint8_t> data) {
    std::unique_ptr<Graphic> graphic;
    try {
        // A PNG cut short after some rows does not throw: readPng fills in the rest and reports
        // damage, so such an image still wins over the next candidate.
        graphic = readPng({data, {}});
    } catch (const Error& error) {
        // Without its own prefix the inner message fits into the sentence below, and only
        // formatName is named as the format.
        QString inner = error.message();
        if (inner.startsWith(QLatin1String("PNG: "))) {
            inner.remove(0, 5);
        }
        failRead(formatName, QStringLiteral("its PNG image cannot be read: %1").arg(inner));
    }
    // The cast holds because readPng returns a RasterGraphic on every successful path.
    const QImage& decoded = static_cast<const RasterGraphic&>(*graphic).image();
    QImage image = decoded.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) {
        failRead(formatName, QStringLiteral("not enough memory for a picture of %1 x %2 pixels")
                                 .arg(decoded.width())
                                 .arg(decoded.height()));
    }
    return image;
}

// A device-independent bitmap of twice the icon's height: the colours (the XOR bitmap), then
// a 1-bit AND mask, both bottom row first and each row padded to 4 bytes.
QImage decodeBitmapEntry(const char* formatName, std::span<const std::uint8_t> data) {
    ByteCursor in(formatName, data);
    const std::uint32_t headerSize = in.u32le();
    const bool core = headerSize == 12;
    std::int64_t width = 0;
    std::int64_t doubleHeight = 0;
    unsigned bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;
    if (core) {
        width = in.u16le();
        doubleHeight = in.u16le();
        in.skip(2);
        bits = in.u16le();
    } else {
        width = std::int32_t(in.u32le());
        doubleHeight = std::int32_t(in.u32le());
        in.skip(2);
        bits = in.u16le();
        compression = in.u32le();
        in.skip(12);
        colorsUsed = in.u32le();
        // Longer headers have further fields; the palette or pixels start only after headerSize
        // bytes. The 12-byte header has been read to its end already.
        in.seek(headerSize);
    }
    const std::int64_t height = doubleHeight / 2;
    checkPictureSize(formatName, width, height);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        in.fail(QStringLiteral("icon bitmaps of %1 bits a pixel are not supported").arg(bits));
    }
    // This also turns away custom bit masks, so 16-bit pixels below have the fixed 5-5-5 layout.
    if (compression != 0) {
        in.fail(QStringLiteral("compressed icon bitmaps are not supported"));
    }

    // Zero-filled to 256 entries, so a pixel index beyond the stored colours stays in bounds and
    // ends up black.
    std::array<QRgb, 256> palette{};
    if (bits <= 8) {
        const std::uint32_t full = 1u << bits;
        // Zero means a full table, and larger claims are cut to it: at 4 bits, 0 and 300 both give
        // 16, while 10 stays 10.
        const std::uint32_t count = colorsUsed == 0 || colorsUsed > full ? full : colorsUsed;
        const unsigned entrySize = core ? 3 : 4;
        const auto entries = in.take(std::uint64_t(count) * entrySize);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* p = entries.data() + i * entrySize;
            palette[i] = qRgb(p[2], p[1], p[0]);
        }
    }
    const std::uint64_t w = std::uint64_t(width);
    const std::uint64_t h = std::uint64_t(height);
    // Bits rounded up to whole 32-bit words: 17 pixels at 4 bits are 68 bits, so 3 words or 12
    // bytes; their mask row takes 4 bytes.
    const std::uint64_t colourStride = (w * bits + 31) / 32 * 4;
    const std::uint64_t maskStride = (w + 31) / 32 * 4;
    // Checked before the picture is allocated, so a header claiming more pixels than the file
    // holds fails early.
    if (in.remaining() < colourStride * h) {
        in.failCutShort();
    }
    const std::uint8_t* colours = in.take(colourStride * h).data();
    // 32-bit images carry alpha and may leave the mask out.
    const std::uint8_t* mask = nullptr;
    if (in.remaining() >= maskStride * h) {
        mask = in.take(maskStride * h).data();
    } else if (bits != 32) {
        in.failCutShort();
    }

    QImage image = allocatePicture(formatName, width, height, QImage::Format_ARGB32);
    bool anyAlpha = false;
    for (std::uint64_t row = 0; row < h; ++row) {
        const std::uint8_t* p = colours + row * colourStride;
        QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(int(h - 1 - row)));
        for (std::uint64_t x = 0; x < w; ++x) {
            switch (bits) {
            case 1:
                // The leftmost pixel is in the highest bit: x = 10 reads byte 1, shifted right by
                // 5.
                out[x] = palette[(p[x / 8] >> (7 - (x & 7))) & 1];
                break;
            case 4:
                out[x] = palette[(p[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F];
                break;
            case 8:
                out[x] = palette[p[x]];
                break;
            case 16: {
                const unsigned v = u16leAt(p + 2 * x);
                // Repeats the top bits in the low ones so that the full range is reached: 31
                // becomes 255, 16 becomes 132.
                auto five = [](unsigned c) { return int((c << 3) | (c >> 2)); };
                out[x] = qRgb(five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31));
                break;
            }
            case 24:
                out[x] = qRgb(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
                break;
            default:
                out[x] = qRgba(p[4 * x + 2], p[4 * x + 1], p[4 * x], p[4 * x + 3]);
                // Alpha that is zero throughout would hide the whole picture, so it counts as no
                // alpha.
                anyAlpha = anyAlpha || p[4 * x + 3] != 0;
                break;
            }
        }
    }
    // Alpha, when the image has any, replaces the mask; otherwise the mask decides.
    if (bits == 32 && anyAlpha) {
        return image;
    }
    for (std::uint64_t row = 0; row < h; ++row) {
        QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(int(h - 1 - row)));
        const std::uint8_t* m = mask ? mask + row * maskStride : nullptr;
        for (std::uint64_t x = 0; x < w; ++x) {
            const bool transparent = m && ((m[x / 8] >> (7 - (x & 7))) & 1);
            // Forcing alpha to 255 matters for 32-bit images with zero alpha and for unset palette
            // entries. Without a mask every pixel becomes opaque.
            out[x] = transparent ? 0 : (out[x] | 0xFF000000u);
        }
    }
    return image;
}

} // namespace

QImage decodeIconFile(const char* formatName, std::span<const std::uint8_t> bytes) {
    ByteCursor in(formatName, bytes);
    if (in.size() == 0) {
        in.fail(QStringLiteral("the file is empty"));
    }
    const unsigned reserved = in.u16le();
    const unsigned type = in.u16le();
    // Type 1 is an icon, 2 a cursor.
    if (reserved != 0 || (type != 1 && type != 2)) {
        in.fail(QStringLiteral("no icon directory at the start"));
    }
    const unsigned count = in.u16le();
    if (count == 0) {
        in.fail(QStringLiteral("the file holds no image"));
    }
    std::vector<Candidate> candidates;
    std::set<std::uint64_t> offsets;
    for (unsigned i = 0; i < count; ++i) {
        in.skip(8); // size, colours and hot spot or planes and depth, as the directory has them
        in.skip(4); // bytes in the image: often wrong, so the image runs to the end of the file
        const std::uint64_t offset = in.u32le();
        // The range check keeps subspan valid; entries sharing an offset count once, so one
        // damaged image cannot use up several tries.
        if (offset >= bytes.size() || !offsets.insert(offset).second) {
            continue;
        }
        if (std::optional<Candidate> c = probe(bytes.subspan(offset))) {
            candidates.push_back(*c);
        }
    }
    if (candidates.empty()) {
        in.fail(QStringLiteral("no image of the file can be read"));
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                         // Area decides first: 256 x 256 at 8 bits beats 48 x 48 at 32. Full ties
                         // keep the directory's order.
                         return a.area != b.area ? a.area > b.area : a.depth > b.depth;
                     });
    // The best one's error is the one reported.
    candidates.resize(std::min(candidates.size(), kMostTries));
    std::optional<Error> firstError;
    for (const Candidate& c : candidates) {
        try {
            return c.png ? decodePngEntry(formatName, c.data)
                         : decodeBitmapEntry(formatName, c.data);
        } catch (const Error& error) {
            if (!firstError) {
                firstError = error;
            }
        }
    }
    // Set whenever this is reached: there was at least one candidate, and each either returned or
    // threw.
    throw *firstError;
}

std::unique_ptr<Graphic> readIco(const ReaderInput& input) {
    return std::make_unique<RasterGraphic>(GraphicKind::Icon, decodeIconFile(kFormat, input.bytes));
}

} // namespace vellumark
