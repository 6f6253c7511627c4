// Truevision Targa: colour-mapped, true-colour and grey pictures, uncompressed or run-length
// encoded, stored from either corner.
#include "formats/readers.h"
#include "formats/readers/byte_cursor.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vellumark {

namespace {

constexpr char kFormat[] = "Truevision Targa";
constexpr std::uint64_t kHeaderSize = 18;
constexpr std::uint64_t kFooterSize = 26;
// attributesType reads the last byte of an area this long, so the whole area has to fit in the
// file.
constexpr std::uint64_t kExtensionAreaSize = 495;

// The encoded types are the plain ones plus 8: `imageType & 7` gives the kind of picture and
// `imageType & 8` tells whether it is run-length encoded. Type 10 is 8 + 2, encoded true colour.
enum ImageType : std::uint8_t {
    kNoImage = 0,
    kColourMapped = 1,
    kTrueColour = 2,
    kGrey = 3,
    kRleColourMapped = 9,
    kRleTrueColour = 10,
    kRleGrey = 11,
};

struct Header {
    unsigned idLength = 0;
    unsigned mapType = 0;
    unsigned imageType = 0;
    unsigned mapFirst = 0;
    unsigned mapLength = 0;
    unsigned mapEntryBits = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    unsigned pixelBits = 0;
    unsigned alphaBits = 0;
    bool rightToLeft = false;
    bool topDown = false;
};

// One stored value of 15, 16, 24 or 32 bits (or 8 and 16 for grey) as a colour.
QRgb colourOf(const std::uint8_t* p, unsigned bits, bool grey) {
    if (grey) {
        // Grey of 16 bits is a grey byte followed by an alpha byte, not one 16-bit level.
        return bits == 8 ? qRgb(p[0], p[0], p[0]) : qRgba(p[0], p[0], p[0], p[1]);
    }
    switch (bits) {
    case 15:
    case 16: {
        const unsigned v = u16leAt(p);
        // Repeats the top bits in the low ones so that the full range is reached: 31 becomes 255
        // and 16 becomes 128 + 4 = 132.
        auto five = [](unsigned c) { return (c << 3) | (c >> 2); };
        // The top bit of a 16-bit value is the attribute bit: set means opaque.
        return qRgba(int(five((v >> 10) & 31)), int(five((v >> 5) & 31)), int(five(v & 31)),
                     (v & 0x8000) ? 255 : 0);
    }
    case 24:
        return qRgb(p[2], p[1], p[0]);
    // Reached with 32 bits only, because checkHeader has refused other depths for the values
    // converted here.
    default:
        return qRgba(p[2], p[1], p[0], p[3]);
    }
}

// Colours stored already multiplied by their alpha; values above the alpha are clamped.
QRgb unpremultiplied(QRgb colour) {
    // Must not be 0, as it is the divisor below; readTga calls this for colours with some alpha
    // only. With alpha 128, a stored 64 gives (64 * 255 + 64) / 128 = 128.
    const int alpha = qAlpha(colour);
    auto channel = [alpha](int c) { return std::min(255, (c * 255 + alpha / 2) / alpha); };
    return qRgba(channel(qRed(colour)), channel(qGreen(colour)), channel(qBlue(colour)), alpha);
}

// Hands out the stored pixels one by one, expanding run-length packets, which may run on
// from one row to the next.
class PixelSource {
public:
    PixelSource(ByteCursor& in, unsigned bytesPerPixel, bool rle)
        : in_(in), bytesPerPixel_(bytesPerPixel), rle_(rle) {}

    // The pointer leads to `bytesPerPixel_` bytes of the input. In a repeat packet the same
    // pointer is returned until the packet is used up, and the cursor moves only once.
    const std::uint8_t* next() {
        if (!rle_) {
            return in_.take(bytesPerPixel_).data();
        }
        if (left_ == 0) {
            const unsigned packet = in_.u8();
            // The count is stored less one: 0x82 repeats one pixel 3 times and 0x02 is followed by
            // 3 separate pixels. It is therefore at least 1, and the decrement below cannot wrap.
            left_ = (packet & 0x7F) + 1;
            repeat_ = (packet & 0x80) != 0;
            if (repeat_) {
                current_ = in_.take(bytesPerPixel_).data();
            }
        }
        --left_;
        return repeat_ ? current_ : in_.take(bytesPerPixel_).data();
    }

private:
    // Shared with readTga, which must have moved it past the ID and the colour map before the
    // first call of next().
    ByteCursor& in_;
    unsigned bytesPerPixel_;
    bool rle_;
    // Pixels left in the current packet. It is kept between calls and not reset at a row's end,
    // which lets a packet cross rows.
    unsigned left_ = 0;
    bool repeat_ = false;
    const std::uint8_t* current_ = nullptr;
};

// Targa has no signature at the start, so this only collects the fields, and checkHeader has to
// turn away files that are something else.
Header readHeader(ByteCursor& in) {
    if (in.size() == 0) {
        in.fail(QStringLiteral("the file is empty"));
    }
    Header h;
    h.idLength = in.u8();
    h.mapType = in.u8();
    h.imageType = in.u8();
    h.mapFirst = in.u16le();
    h.mapLength = in.u16le();
    h.mapEntryBits = in.u8();
    in.skip(4); // origin on the screen
    h.width = in.u16le();
    h.height = in.u16le();
    h.pixelBits = in.u8();
    // Low four bits: number of alpha bits; the next two: the corner the rows start from. 0x28
    // means 8 alpha bits, left to right, top row first.
    const unsigned descriptor = in.u8();
    h.alphaBits = descriptor & 0x0F;
    h.rightToLeft = (descriptor & 0x10) != 0;
    h.topDown = (descriptor & 0x20) != 0;
    return h;
}

// Has to run before the map and pixels are read, since their sizes and the cases of colourOf
// depend on the depths accepted here.
void checkHeader(const ByteCursor& in, const Header& h) {
    switch (h.imageType) {
    case kColourMapped:
    case kTrueColour:
    case kGrey:
    case kRleColourMapped:
    case kRleTrueColour:
    case kRleGrey:
        break;
    // There is no break after the failing cases: they rely on fail() not returning.
    case kNoImage:
        in.fail(QStringLiteral("the file holds no picture"));
    case 32:
    case 33:
        in.fail(QStringLiteral("Huffman-compressed pictures are not supported"));
    default:
        in.fail(QStringLiteral("unknown image type %1").arg(h.imageType));
    }
    if (h.mapType > 1) {
        in.fail(QStringLiteral("unknown colour map type %1").arg(h.mapType));
    }
    const unsigned base = h.imageType & 7;
    if (base == kColourMapped) {
        if (h.mapType != 1) {
            in.fail(QStringLiteral("a colour-mapped picture without a colour map"));
        }
        if (h.pixelBits != 8 && h.pixelBits != 16) {
            in.fail(QStringLiteral("colour-mapped pictures of %1 bits a pixel are not supported")
                        .arg(h.pixelBits));
        }
        // Entry depth matters for colour-mapped pictures only. In others a map is skipped by its
        // size and its entries are never converted.
        if (h.mapEntryBits != 15 && h.mapEntryBits != 16 && h.mapEntryBits != 24 &&
            h.mapEntryBits != 32) {
            in.fail(QStringLiteral("colour map entries of %1 bits are not supported")
                        .arg(h.mapEntryBits));
        }
    } else if (base == kTrueColour) {
        if (h.pixelBits != 15 && h.pixelBits != 16 && h.pixelBits != 24 && h.pixelBits != 32) {
            in.fail(QStringLiteral("true-colour pictures of %1 bits a pixel are not supported")
                        .arg(h.pixelBits));
        }
    } else if (h.pixelBits != 8 && h.pixelBits != 16) {
        in.fail(
            QStringLiteral("grey pictures of %1 bits a pixel are not supported").arg(h.pixelBits));
    }
}

// The attribute type of the version 2 extension area: whether the alpha bits mean anything.
// -1 when the file has no extension area.
int attributesType(std::span<const std::uint8_t> bytes) {
    static constexpr char kSignature[] = "TRUEVISION-XFILE.";
    // Also keeps the subtractions of the footer size below from wrapping.
    if (bytes.size() < kHeaderSize + kFooterSize) {
        return -1;
    }
    const std::uint8_t* footer = bytes.data() + bytes.size() - kFooterSize;
    // The comparison includes the string's closing zero: 8 bytes of offsets and 18 of signature
    // make up the 26 bytes of the footer.
    if (std::memcmp(footer + 8, kSignature, sizeof kSignature) != 0) {
        return -1;
    }
    const std::uint64_t offset = u32leAt(footer);
    // The area must lie wholly between header and footer. An offset of 0 is refused here as well.
    // The sum is taken in 64 bits, so a large 32-bit offset cannot wrap round and pass.
    if (offset < kHeaderSize || offset + kExtensionAreaSize > bytes.size() - kFooterSize) {
        return -1;
    }
    return bytes[offset + kExtensionAreaSize - 1];
}

} // namespace

std::unique_ptr<Graphic> readTga(const ReaderInput& input) {
    ByteCursor in(kFormat, input.bytes);
    const Header h = readHeader(in);
    checkHeader(in, h);
    checkPictureSize(kFormat, h.width, h.height);
    // The ID text, the colour map and the pixels follow the header in this order, so each must be
    // passed over even if it is not used.
    in.skip(h.idLength);

    const unsigned base = h.imageType & 7;
    const bool mapped = base == kColourMapped;
    const bool grey = base == kGrey;
    const bool rle = (h.imageType & 8) != 0;

    // The map is read whenever present, and used only by colour-mapped pictures.
    std::vector<QRgb> map;
    if (h.mapType == 1) {
        // Rounded up to whole bytes: an entry of 15 bits takes (15 + 7) / 8 = 2.
        const unsigned entryBytes = (h.mapEntryBits + 7) / 8;
        const auto entries = in.take(std::uint64_t(h.mapLength) * entryBytes);
        if (mapped) {
            map.resize(h.mapLength);
            for (unsigned i = 0; i < h.mapLength; ++i) {
                map[i] = colourOf(entries.data() + i * entryBytes, h.mapEntryBits, false);
            }
        }
    }

    // A 15-bit pixel occupies two bytes; dividing 15 by 8 directly would give one.
    const unsigned storedBits = h.pixelBits == 15 ? 16 : h.pixelBits;
    const unsigned bytesPerPixel = storedBits / 8;
    const std::uint64_t pixels = std::uint64_t(h.width) * std::uint64_t(h.height);
    // Every packet carries at most 128 pixels.
    const std::uint64_t leastData =
        rle ? (pixels + 127) / 128 * (1 + bytesPerPixel) : pixels * bytesPerPixel;
    if (in.remaining() < leastData) {
        in.failCutShort();
    }

    // Alpha counts where the descriptor declares alpha bits and a version 2 file does not say
    // they are meaningless.
    const unsigned valueBits = mapped ? h.mapEntryBits : h.pixelBits;
    const bool alphaStored = grey ? h.pixelBits == 16 : (valueBits == 16 || valueBits == 32);
    const int attributes = attributesType(input.bytes);
    const bool useAlpha =
        alphaStored && h.alphaBits > 0 && (attributes < 0 || attributes == 3 || attributes == 4);
    const bool premultiplied = useAlpha && attributes == 4;

    QImage image = allocatePicture(kFormat, h.width, h.height,
                                   useAlpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    std::vector<QRgb> row(std::size_t(h.width));
    PixelSource source(in, bytesPerPixel, rle);
    bool anyAlpha = false;
    for (std::int64_t stored = 0; stored < h.height; ++stored) {
        for (QRgb& colour : row) {
            const std::uint8_t* p = source.next();
            if (mapped) {
                // Indices count from `mapFirst`: with a first index of 16, index 20 is map[4]. The
                // lower bound is tested first because the unsigned difference would wrap. Indices
                // outside the map give opaque black.
                const unsigned index = h.pixelBits == 8 ? p[0] : u16leAt(p);
                colour = index >= h.mapFirst && index - h.mapFirst < map.size()
                             ? map[index - h.mapFirst]
                             : qRgb(0, 0, 0);
            } else {
                colour = colourOf(p, h.pixelBits, grey);
            }
            if (!useAlpha) {
                // 16-bit values with a clear top bit come out of colourOf with alpha 0, so unused
                // alpha is overwritten.
                colour |= 0xFF000000u;
            } else if (qAlpha(colour) != 0) {
                anyAlpha = true;
                if (premultiplied) {
                    colour = unpremultiplied(colour);
                }
            }
        }
        // `stored` counts rows in file order; without the top-down flag the first one is the
        // bottom row.
        const int y = int(h.topDown ? stored : h.height - 1 - stored);
        storeRow(image, y, row.data(), h.rightToLeft);
    }
    // Many writers declare alpha bits and leave them all zero.
    if (useAlpha && !anyAlpha) {
        // Can be decided only after the last row, since a single pixel with alpha makes the zeros
        // elsewhere count.
        makeOpaque(image);
    }
    return std::make_unique<RasterGraphic>(GraphicKind::Targa, std::move(image));
}

} // namespace vellumark
