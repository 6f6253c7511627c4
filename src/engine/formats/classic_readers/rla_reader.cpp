// Alias/Wavefront RLA and RPF files: a 740-byte big-endian header, a table of scan-line
// offsets (bottom line first), and per line each channel run-length encoded on its own.
#include "formats/readers.h"

#include <QImage>
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace vellumark {

namespace {

// Decodes the stored window of a picture to 8 bits a channel. parseHeader settles the size and how
// each channel group is stored, readRla checks the line table against the file, and then each line
// is decoded by following its records: decodeChannel unpacks one and returns where the next
// begins, so they must be read in file order. sampleAt then scales the unpacked samples to 0..255,
// whatever their type. Auxiliary channels are counted but not decoded, and of several matte
// channels the first becomes the alpha.
constexpr char kFormat[] = "RLA";
constexpr std::size_t kHeaderSize = 740;

// Channel data types of the header.
enum : int { kByte = 0, kWord = 1, kDword = 2, kFloat = 4 };

[[noreturn]] void fail(const QString& problem) {
    failRead(kFormat, problem);
}

// The cast brings back the sign: bytes FF FE give -2, which parseHeader uses to recognise the
// revised header.
std::int16_t readS16(const std::uint8_t* p) {
    return std::int16_t((p[0] << 8) | p[1]);
}

// Each byte is widened before the shift; shifting a promoted int by 24 could overflow its sign
// bit.
std::uint32_t readU32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// How one group of channels (colour or matte) is stored.
struct ChannelGroup {
    // The defaults describe an older file, whose header leaves type and bits untouched in
    // readGroup.
    int count = 0;
    int type = kByte;
    int bits = 8;

    // Also the number of byte planes per line for integer types. Unknown types count as one byte,
    // but readGroup rejects them first.
    int bytesPerSample() const {
        switch (type) {
        case kWord:
            return 2;
        case kDword:
        case kFloat:
            return 4;
        default:
            return 1;
        }
    }
};

struct Header {
    int width = 0;
    int height = 0;
    ChannelGroup colour;
    ChannelGroup matte;
    ChannelGroup aux;
};

// Types and depths from the revised header; older files have 8-bit bytes only and keep other
// things in those places.
void readGroup(const std::uint8_t* h, bool revised, int countAt, int typeAt, int bitsAt,
               ChannelGroup& group) {
    // The count is taken as stored and may be negative; parseHeader checks it after all the groups
    // are read.
    group.count = readS16(h + countAt);
    if (!revised) {
        return;
    }
    group.type = readS16(h + typeAt);
    group.bits = readS16(h + bitsAt);
    if (group.type != kByte && group.type != kWord && group.type != kDword &&
        group.type != kFloat) {
        fail(QStringLiteral("unknown channel data type %1").arg(group.type));
    }
    // Zero or less stands for the full width of the type, so a word with 0 bits becomes 16. It
    // also keeps the maximum in sampleAt from being zero, by which it divides.
    if (group.bits <= 0) {
        group.bits = 8 * group.bytesPerSample();
    }
    // Ten bits fit in a word but not in a byte. The limit keeps the shifts in sampleAt in range;
    // floats are exempt because their bit count is not used.
    if (group.type != kFloat && group.bits > 8 * group.bytesPerSample()) {
        fail(QStringLiteral("%1 bits do not fit in the channel data type").arg(group.bits));
    }
}

Header parseHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        fail(QStringLiteral("the file is empty"));
    }
    if (bytes.size() < kHeaderSize) {
        fail(QStringLiteral("the file is cut short inside its header"));
    }
    const std::uint8_t* h = bytes.data();
    Header header;
    // The active window gives the stored picture; the full window is only a frame for it.
    const int left = readS16(h + 8);
    const int right = readS16(h + 10);
    const int bottom = readS16(h + 12);
    const int top = readS16(h + 14);
    // Both edges belong to the window: left 0 and right 639 make 640 columns. Being int, the
    // result cannot overflow even for the extreme 16-bit edges.
    header.width = right - left + 1;
    // Rows count upwards, so top is the larger number; a reversed window gives a size of zero or
    // less and is refused below.
    header.height = top - bottom + 1;
    const bool revised = readS16(h + 26) == -2; // revision 0xFFFE
    readGroup(h, revised, 20, 18, 658, header.colour);
    readGroup(h, revised, 22, 660, 662, header.matte);
    readGroup(h, revised, 24, 664, 666, header.aux);
    // readRla has three colour buffers and treats one channel as grey, so no other count can pass.
    if (header.colour.count != 1 && header.colour.count != 3) {
        fail(QStringLiteral("%1 colour channels are not supported").arg(header.colour.count));
    }
    if (header.matte.count < 0 || header.aux.count < 0 || header.matte.count > 16 ||
        header.aux.count > 16) {
        fail(QStringLiteral("invalid channel counts"));
    }
    if (header.width <= 0 || header.height <= 0) {
        fail(QStringLiteral("invalid picture size %1 x %2").arg(header.width).arg(header.height));
    }
    return header;
}

// Decodes one channel record into `out` (bytesPerSample planes of `width` bytes each, most
// significant plane first). Returns the position after the record, or 0 when the record
// does not fit in the file.
std::size_t decodeChannel(std::span<const std::uint8_t> bytes, std::size_t at,
                          const ChannelGroup& group, int width, std::vector<std::uint8_t>& out) {
    const std::size_t planeBytes = std::size_t(width) * std::size_t(group.bytesPerSample());
    // Zeros remain wherever the record ends early, so a short record gives dark samples rather
    // than an error.
    out.assign(planeBytes, 0);
    if (at + 2 > bytes.size()) {
        // Zero is free to signal failure, since a successful return is at least 2, the size of the
        // length field.
        return 0;
    }
    const std::size_t length = std::size_t((bytes[at] << 8) | bytes[at + 1]);
    const std::size_t start = at + 2;
    if (length > bytes.size() - start) {
        return 0;
    }
    const std::uint8_t* data = bytes.data() + start;
    if (group.type == kFloat) {
        // Floats are stored raw, most significant byte first.
        std::memcpy(out.data(), data, std::min(length, planeBytes));
        // The stored length, not the amount decoded, decides where the next record starts. Surplus
        // or missing data in one channel therefore does not shift the following ones.
        return start + length;
    }
    std::size_t pos = 0;
    std::size_t written = 0;
    while (pos < length && written < planeBytes) {
        // Signed count: 0 to 127 repeat the next byte count + 1 times, negative ones announce
        // literals. So 4, 200 gives five times 200, and FD (-3) copies the next three bytes. One
        // stream covers all planes, so a run may cross from one into the next.
        const int count = std::int8_t(data[pos++]);
        if (count >= 0) {
            if (pos >= length) {
                break;
            }
            const std::size_t run =
                std::min<std::size_t>(std::size_t(count) + 1, planeBytes - written);
            std::memset(out.data() + written, data[pos++], run);
            written += run;
        } else {
            const std::size_t literal = std::min<std::size_t>(
                std::min<std::size_t>(std::size_t(-count), length - pos), planeBytes - written);
            std::memcpy(out.data() + written, data + pos, literal);
            written += literal;
            // May step past the end of a cut-off literal; the loop condition then stops the
            // decoding.
            pos += std::size_t(-count);
        }
    }
    return start + length;
}

// The 8-bit value of sample x of a decoded channel.
std::uint8_t sampleAt(const std::vector<std::uint8_t>& planes, const ChannelGroup& group, int width,
                      int x) {
    const std::size_t w = std::size_t(width);
    const std::size_t i = std::size_t(x);
    switch (group.type) {
    case kFloat: {
        // A float's four bytes lie side by side, unlike the integer types, whose bytes are spread
        // over planes.
        const std::uint32_t raw = (std::uint32_t(planes[4 * i]) << 24) |
                                  (std::uint32_t(planes[4 * i + 1]) << 16) |
                                  (std::uint32_t(planes[4 * i + 2]) << 8) | planes[4 * i + 3];
        float value;
        std::memcpy(&value, &raw, sizeof value);
        // Written as a negation so that NaN ends up here too, before the conversion to an integer,
        // which is undefined for it.
        if (!(value > 0.0f)) {
            return 0;
        }
        // Values above 1 are clipped and the rest rounded: 0.5 gives 128.
        return value >= 1.0f ? 255 : std::uint8_t(value * 255.0f + 0.5f);
    }
    case kByte: {
        const unsigned v = planes[i];
        if (group.bits >= 8) {
            return std::uint8_t(v);
        }
        const unsigned max = (1u << group.bits) - 1;
        // Stretches the used bits to the full range: with 5 bits the maximum is 31, so 31 becomes
        // 255 and 16 becomes 131. Larger values are held to the maximum first.
        return std::uint8_t(std::min(v, max) * 255 / max);
    }
    default: {
        // Planes hold the high bytes of every sample, then the next bytes.
        std::uint64_t v = 0;
        for (int plane = 0; plane < group.bytesPerSample(); ++plane) {
            // In a word line of width 4, sample 1 takes its high byte from index 1 and its low
            // byte from index 5.
            v = (v << 8) | planes[std::size_t(plane) * w + i];
        }
        // 64 bits are needed for the shift by 32 and for the product with 255.
        const std::uint64_t max = (std::uint64_t(1) << group.bits) - 1;
        return std::uint8_t(std::min(v, max) * 255 / max);
    }
    }
}

} // namespace

std::unique_ptr<Graphic> readRla(const ReaderInput& input) {
    const std::span<const std::uint8_t> bytes = input.bytes;
    const Header header = parseHeader(bytes);
    checkPictureSize(kFormat, header.width, header.height);
    const int width = header.width;
    const int height = header.height;

    // Every line needs its offset and, for each channel, at least a length field.
    const int channels = header.colour.count + header.matte.count + header.aux.count;
    const std::size_t tableEnd = kHeaderSize + 4 * std::size_t(height);
    // Comes before the table is allocated and read, so a large height in a small file fails early.
    if (tableEnd > bytes.size()) {
        fail(QStringLiteral("the file is cut short: its line table needs %1 bytes, %2 are present")
                 .arg(tableEnd)
                 .arg(bytes.size()));
    }
    std::vector<std::uint32_t> offsets(static_cast<std::size_t>(height));
    for (int line = 0; line < height; ++line) {
        offsets[std::size_t(line)] = readU32(bytes.data() + kHeaderSize + 4 * std::size_t(line));
        // Summed in 64 bits so that an offset near the 32-bit limit cannot wrap around and pass.
        // This proves only room for the length fields; decodeChannel checks the data itself.
        if (std::uint64_t(offsets[std::size_t(line)]) + 2 * std::uint64_t(channels) >
            bytes.size()) {
            fail(QStringLiteral("the file is cut short: line %1 starts past its end").arg(line));
        }
    }

    const bool hasAlpha = header.matte.count > 0;
    // Without a matte the picture needs no alpha and takes three bytes a pixel. The image is not
    // cleared, as the loop below writes every pixel.
    QImage image(width, height, hasAlpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    if (image.isNull()) {
        fail(QStringLiteral("not enough memory for a picture of %1 x %2 pixels")
                 .arg(width)
                 .arg(height));
    }
    std::array<std::vector<std::uint8_t>, 3> colour;
    std::vector<std::uint8_t> matte;
    for (int line = 0; line < height; ++line) {
        std::size_t at = offsets[std::size_t(line)];
        for (int c = 0; c < header.colour.count; ++c) {
            // Returns the start of the next record, so the loop walks the line's channels in turn.
            at = decodeChannel(bytes, at, header.colour, width, colour[std::size_t(c)]);
            if (at == 0) {
                fail(QStringLiteral("the file is cut short inside line %1").arg(line));
            }
        }
        if (hasAlpha) {
            at = decodeChannel(bytes, at, header.matte, width, matte);
            if (at == 0) {
                fail(QStringLiteral("the file is cut short inside line %1").arg(line));
            }
        }
        const auto& red = colour[0];
        // With a single colour channel all three names refer to the same buffer, which gives grey.
        const auto& green = header.colour.count == 3 ? colour[1] : colour[0];
        const auto& blue = header.colour.count == 3 ? colour[2] : colour[0];
        std::uint8_t* out = image.scanLine(height - 1 - line);
        for (int x = 0; x < width; ++x) {
            const std::uint8_t r = sampleAt(red, header.colour, width, x);
            const std::uint8_t g = sampleAt(green, header.colour, width, x);
            const std::uint8_t b = sampleAt(blue, header.colour, width, x);
            if (hasAlpha) {
                reinterpret_cast<QRgb*>(out)[x] =
                    qRgba(r, g, b, sampleAt(matte, header.matte, width, x));
            } else {
                // This format keeps blue first in memory.
                out[3 * x] = b;
                out[3 * x + 1] = g;
                out[3 * x + 2] = r;
            }
        }
    }
    return std::make_unique<RasterGraphic>(GraphicKind::Rla, std::move(image));
}

} // namespace vellumark
