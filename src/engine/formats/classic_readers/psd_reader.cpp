// Photoshop documents (and large documents): the merged picture that follows the layers,
// raw or PackBits-compressed, in bitmap, grey, duotone, indexed, RGB and CMYK modes of 1, 8,
// 16 and 32 bits a channel.
#include "formats/readers.h"
#include "formats/readers/byte_cursor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace vellumark {

namespace {

// Reads the sections in file order, each found only by stepping over the one before: header, mode
// data, image resources, layer section, compression, channel data. The mode data gives the
// palette, the resources its transparent entry and the layer section whether an extra channel is
// alpha. Those answers fix how many channels are decoded. The picture is stored channel after
// channel, so for each row readPsd gathers that row from every used channel, converts the samples
// to 8 bits and stores one line of QRgb.
constexpr char kFormat[] = "Photoshop";
constexpr std::uint16_t kTransparencyIndexResource = 1047;

enum ColourMode : unsigned {
    kBitmap = 0,
    kGrey = 1,
    kIndexed = 2,
    kRgb = 3,
    kCmyk = 4,
    kMultichannel = 7,
    kDuotone = 8,
    kLab = 9,
};

struct Header {
    bool large = false; // version 2: wider length fields
    unsigned channels = 0;
    // Wide enough that any 32-bit size from the file stays positive until checkPictureSize sees
    // it.
    std::int64_t width = 0;
    std::int64_t height = 0;
    unsigned depth = 0;
    unsigned mode = 0;
};

Header readHeader(ByteCursor& in) {
    if (in.size() == 0) {
        in.fail(QStringLiteral("the file is empty"));
    }
    // Takes no more than the file has, so one of one to three bytes still gets the signature
    // message.
    const auto signature = in.take(std::min<std::uint64_t>(4, in.size()));
    if (signature.size() < 4 || std::memcmp(signature.data(), "8BPS", 4) != 0) {
        in.fail(QStringLiteral("the file does not start with the signature \"8BPS\""));
    }
    Header h;
    const unsigned version = in.u16be();
    if (version != 1 && version != 2) {
        in.fail(QStringLiteral("unknown version %1").arg(version));
    }
    h.large = version == 2;
    in.skip(6);
    h.channels = in.u16be();
    // The height comes before the width in the file.
    h.height = in.u32be();
    h.width = in.u32be();
    h.depth = in.u16be();
    h.mode = in.u16be();
    if (h.channels == 0 || h.channels > 56) {
        in.fail(QStringLiteral("%1 channels are invalid").arg(h.channels));
    }
    if (h.depth != 1 && h.depth != 8 && h.depth != 16 && h.depth != 32) {
        in.fail(QStringLiteral("%1 bits a channel are not supported").arg(h.depth));
    }
    return h;
}

// How many channels make the colour of each mode.
unsigned colourChannels(const ByteCursor& in, const Header& h) {
    switch (h.mode) {
    case kBitmap:
        if (h.depth != 1) {
            in.fail(QStringLiteral("bitmap mode with %1 bits a channel is invalid").arg(h.depth));
        }
        return 1;
    case kIndexed:
        if (h.depth != 8) {
            in.fail(QStringLiteral("indexed mode with %1 bits a channel is invalid").arg(h.depth));
        }
        return 1;
    case kGrey:
    case kDuotone:
        if (h.depth == 1) {
            in.fail(QStringLiteral("grey mode with 1 bit a channel is invalid"));
        }
        return 1;
    case kRgb:
    case kCmyk:
        if (h.depth == 1) {
            in.fail(QStringLiteral("colour modes with 1 bit a channel are invalid"));
        }
        return h.mode == kRgb ? 3 : 4;
    case kMultichannel:
        in.fail(QStringLiteral("multichannel pictures are not supported"));
    case kLab:
        in.fail(QStringLiteral("Lab colour pictures are not supported"));
    default:
        in.fail(QStringLiteral("unknown colour mode %1").arg(h.mode));
    }
}

// The palette entry an indexed picture shows as transparent, or -1.
int transparencyIndex(std::span<const std::uint8_t> resources) {
    ByteCursor in(kFormat, resources);
    // The smallest block has 12 bytes: signature 4, id 2, empty name field 2, length 4.
    while (in.remaining() >= 12) {
        in.skip(4); // signature
        const unsigned id = in.u16be();
        const unsigned nameLength = in.u8();
        // An empty name gives 2 bytes, a name of 3 gives 4 and a name of 4 gives 6. The length
        // byte has been read by now, hence the minus 1 below.
        const std::uint64_t nameField = (nameLength + 2) & ~1u; // with its length, even
        if (in.remaining() < nameField - 1 + 4) {
            break;
        }
        in.skip(nameField - 1);
        const std::uint64_t length = in.u32be();
        if (length > in.remaining()) {
            break;
        }
        if (id == kTransparencyIndexResource && length >= 2) {
            return u16beAt(in.take(2).data());
        }
        // Block data is padded to an even size. The limit allows for a last block that lacks its
        // padding byte.
        in.skip(std::min<std::uint64_t>((length + 1) & ~std::uint64_t(1), in.remaining()));
    }
    return -1;
}

// Whether the first channel after the colour channels is the merged picture's transparency:
// the layer information says so by a negative layer count.
bool mergedAlpha(std::span<const std::uint8_t> layerSection, bool large) {
    const std::size_t lengthSize = large ? 8 : 4;
    if (layerSection.size() < lengthSize + 2) {
        return false;
    }
    std::uint64_t layerInfoLength = u32beAt(layerSection.data());
    if (large) {
        layerInfoLength = (layerInfoLength << 32) | u32beAt(layerSection.data() + 4);
    }
    if (layerInfoLength < 2) {
        return false;
    }
    return std::int16_t(u16beAt(layerSection.data() + lengthSize)) < 0;
}

// Expands one PackBits row: a signed count n, then n + 1 bytes to copy, or (for -1 to -127)
// one byte to repeat 1 - n times; -128 is skipped.
bool unpackRow(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    std::size_t at = 0;
    std::size_t pos = 0;
    while (at < out.size()) {
        if (pos >= data.size()) {
            return false;
        }
        const int n = std::int8_t(data[pos++]);
        if (n >= 0) {
            const std::size_t count = std::size_t(n) + 1;
            if (count > data.size() - pos || count > out.size() - at) {
                return false;
            }
            std::copy_n(data.begin() + std::ptrdiff_t(pos), count,
                        out.begin() + std::ptrdiff_t(at));
            pos += count;
            at += count;
        } else if (n != -128) {
            const std::size_t count = std::size_t(1 - n);
            if (pos >= data.size() || count > out.size() - at) {
                return false;
            }
            std::fill_n(out.begin() + std::ptrdiff_t(at), count, data[pos++]);
            at += count;
        }
    }
    return true;
}

// Linear light of 32-bit documents, as 8-bit sRGB.
std::uint8_t encodeLinear(float value) {
    // Written as a negated test so that NaN also ends up as 0 and never reaches lround. An input
    // of 0.5 comes out as 188.
    if (!(value > 0.0f)) {
        return 0;
    }
    if (value >= 1.0f) {
        return 255;
    }
    const double v = value <= 0.0031308 ? 12.92 * value : 1.055 * std::pow(value, 1 / 2.4) - 0.055;
    return std::uint8_t(std::lround(v * 255));
}

// For the alpha channel, which is coverage and not light, so no sRGB curve applies: 0.5 becomes
// 128. NaN gives 0 here too.
std::uint8_t clampedFloat(float value) {
    if (!(value > 0.0f)) {
        return 0;
    }
    return value >= 1.0f ? 255 : std::uint8_t(std::lround(value * 255));
}

} // namespace

std::unique_ptr<Graphic> readPsd(const ReaderInput& input) {
    ByteCursor in(kFormat, input.bytes);
    const Header h = readHeader(in);
    const unsigned colours = colourChannels(in, h);
    if (h.channels < colours) {
        in.fail(QStringLiteral("%1 channels are too few for the colour mode").arg(h.channels));
    }
    checkPictureSize(kFormat, h.width, h.height);

    // Every section has its length in front, and the cursor must pass all three to reach the
    // compression field.
    const auto modeData = in.take(in.u32be());
    if (h.mode == kIndexed && modeData.size() < 768) {
        in.fail(QStringLiteral("the palette of an indexed picture is missing"));
    }
    const auto resources = in.take(in.u32be());
    const auto layerSection = in.take(h.large ? in.u64be() : in.u32be());
    const unsigned compression = in.u16be();
    if (compression > 1) {
        in.fail(compression <= 3
                    ? QStringLiteral("ZIP-compressed merged pictures are not supported")
                    : QStringLiteral("unknown compression %1").arg(compression));
    }

    std::array<QRgb, 256> palette{};
    // Without the negative layer count an extra channel is treated as a spare one and left out of
    // the picture.
    bool alpha = h.mode != kBitmap && h.channels > colours && mergedAlpha(layerSection, h.large);
    if (h.mode == kIndexed) {
        for (std::size_t i = 0; i < 256; ++i) {
            // The palette is stored as 256 reds, then 256 greens, then 256 blues.
            palette[i] = qRgb(modeData[i], modeData[256 + i], modeData[512 + i]);
        }
        const int transparent = transparencyIndex(resources);
        if (transparent >= 0 && transparent < 256) {
            // Zero is fully transparent, while entries made by qRgb are opaque. The index itself
            // supplies the alpha, so no further channel is counted in `used`.
            palette[std::size_t(transparent)] = 0;
            alpha = true;
        }
    }
    const unsigned used = colours + (alpha && h.mode != kIndexed ? 1 : 0);

    // Channels follow each other, each as rows; compressed ones after a table of row lengths
    // covering every channel.
    const std::uint64_t width = std::uint64_t(h.width);
    const std::uint64_t height = std::uint64_t(h.height);
    // Rows are rounded up to whole bytes: 10 pixels take 2 bytes at 1 bit and 20 at 16 bits.
    const std::uint64_t rowBytes = (width * h.depth + 7) / 8;
    std::vector<std::uint64_t> rowStarts;
    std::vector<std::uint32_t> rowLengths;
    if (compression == 0) {
        if (in.remaining() < used * height * rowBytes) {
            in.failCutShort();
        }
    } else {
        const unsigned entry = h.large ? 4 : 2;
        // Dividing the remaining bytes avoids multiplying sizes taken from the file. All channels
        // count here, even those not decoded, because the row data starts only after the full
        // table.
        if (in.remaining() / entry < std::uint64_t(h.channels) * height) {
            in.failCutShort();
        }
        const auto table = in.take(std::uint64_t(h.channels) * height * entry);
        // Each 128 bytes of a row take at least a count and a value.
        const std::uint64_t shortest = (rowBytes + 127) / 128 * 2;
        std::uint64_t start = in.position();
        rowStarts.resize(std::size_t(used * height));
        rowLengths.resize(rowStarts.size());
        for (std::size_t i = 0; i < rowStarts.size(); ++i) {
            const std::uint8_t* p = table.data() + i * entry;
            rowLengths[i] = h.large ? u32beAt(p) : u16beAt(p);
            if (rowLengths[i] < shortest) {
                in.fail(QStringLiteral("a compressed row is too short for the picture's width"));
            }
            // The table holds lengths only, so each start is the sum of the lengths before it.
            // Used channels come first, so the loop can stop after their rows.
            rowStarts[i] = start;
            start += rowLengths[i];
        }
        // Starts only grow, so this one test keeps every subspan taken later inside the file.
        if (start > in.size()) {
            in.failCutShort();
        }
    }

    QImage image = allocatePicture(kFormat, h.width, h.height,
                                   alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    const std::uint64_t dataStart = in.position();
    // One buffer for each used channel, refilled for every row of the picture.
    std::vector<std::vector<std::uint8_t>> rows(used, std::vector<std::uint8_t>(rowBytes));
    std::vector<QRgb> line(width);
    for (std::uint64_t y = 0; y < height; ++y) {
        for (unsigned c = 0; c < used; ++c) {
            // Row 5 of the third channel in a picture 100 rows high is 2 * 100 + 5 = 205. Raw data
            // and the row tables share this order.
            const std::uint64_t index = c * height + y;
            if (compression == 0) {
                const std::uint8_t* p = in.bytes().data() + dataStart + index * rowBytes;
                std::copy_n(p, rowBytes, rows[c].begin());
            } else if (!unpackRow(in.bytes().subspan(rowStarts[index], rowLengths[index]),
                                  rows[c])) {
                in.fail(QStringLiteral("a compressed row is damaged"));
            }
        }
        // Each channel's sample as 8 bits; 32-bit colour channels are linear light.
        auto sample = [&](unsigned c, std::uint64_t x) -> int {
            const std::uint8_t* p = rows[c].data();
            switch (h.depth) {
            case 8:
                return p[x];
            case 16:
                return scaleTo8Bits(u16beAt(p + 2 * x), 65535);
            default: {
                const float value = std::bit_cast<float>(u32beAt(p + 4 * x));
                // Colour gets the sRGB curve, while the channel after the colours is alpha and
                // stays linear.
                return c < colours ? encodeLinear(value) : clampedFloat(value);
            }
            }
        };
        for (std::uint64_t x = 0; x < width; ++x) {
            QRgb colour = 0;
            switch (h.mode) {
            case kBitmap:
                // The highest bit is the leftmost pixel, and a set bit is black.
                colour =
                    (rows[0][x / 8] >> (7 - (x & 7))) & 1 ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
                break;
            case kIndexed:
                colour = palette[rows[0][x]];
                break;
            case kGrey:
            case kDuotone: {
                const int v = sample(0, x);
                colour = qRgb(v, v, v);
                break;
            }
            case kRgb:
                colour = qRgb(sample(0, x), sample(1, x), sample(2, x));
                break;
            default: { // CMYK, stored as 255 minus the ink
                const int k = sample(3, x);
                // With inverted storage a plain product combines each ink with black: 200 * 128 /
                // 255 gives 100, and k = 0 gives black whatever the other inks are.
                colour =
                    qRgb(sample(0, x) * k / 255, sample(1, x) * k / 255, sample(2, x) * k / 255);
                break;
            }
            }
            if (used > colours) {
                // Replaces the opaque alpha set by qRgb and leaves the colour as stored. The cast
                // comes before the shift because 255 << 24 does not fit a signed int.
                colour = (colour & 0xFFFFFF) | (QRgb(sample(colours, x)) << 24);
            }
            line[x] = colour;
        }
        storeRow(image, int(y), line.data());
    }
    return std::make_unique<RasterGraphic>(GraphicKind::Psd, std::move(image));
}

} // namespace vellumark
