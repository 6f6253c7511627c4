// Portable bitmaps, graymaps and pixmaps (P1 to P6): plain (ASCII) and raw samples, with any
// maximum value up to 65535.
#include "formats/readers.h"
#include "formats/readers/byte_cursor.h"

#include <algorithm>
#include <vector>

namespace vellumark {

namespace {

// Decodes six related formats through one pixel loop that writes BGR888. readPnm splits the
// signature digit into plain or raw and a sample family, then reads the header numbers through
// TextReader. TextReader and readPnm share one ByteCursor, so after the header the plain path goes
// on pulling numbers or bits from the text while the raw path takes whole rows of bytes from the
// same position. Grey and colour samples pass through a lookup table built from the maximum value.
constexpr char kFormat[] = "Portable pixmap";
constexpr std::uint64_t kMaxValue = 65535;

bool isSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads the text parts of a file: decimal numbers between white space and comments.
class TextReader {
public:
    explicit TextReader(ByteCursor& in) : in_(in) {}

    // The inner loop stops at the line end that closes a comment, and the outer loop then skips it
    // as white space, so comments and blanks may alternate freely. A comment may also end with the
    // file.
    void skipSpaceAndComments() {
        const auto bytes = in_.bytes();
        std::uint64_t at = in_.position();
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r') {
                    ++at;
                }
            } else if (isSpace(bytes[at])) {
                ++at;
            } else {
                break;
            }
        }
        in_.seek(at);
    }

    // A number, capped just above `cap` so that huge values cannot overflow.
    std::uint64_t number(const char* what, std::uint64_t cap) {
        skipSpaceAndComments();
        if (in_.atEnd()) {
            in_.failCutShort();
        }
        const auto bytes = in_.bytes();
        std::uint64_t at = in_.position();
        if (bytes[at] < '0' || bytes[at] > '9') {
            in_.fail(QStringLiteral("the %1 is not a number").arg(QLatin1String(what)));
        }
        std::uint64_t value = 0;
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
            // Once past the cap the value sticks at cap + 1 while the remaining digits are still
            // consumed. With a cap of 255, "9999" goes 9, 99, 256, 256, so the caller can tell it
            // was too large.
            value = std::min(value * 10 + (bytes[at] - '0'), cap + 1);
            ++at;
        }
        // The cursor rests on the first byte after the digits, which readPnm needs for its check
        // of the single separator before raw samples.
        in_.seek(at);
        return value;
    }

    // One digit of a plain bitmap: digits need no space between them.
    unsigned bit() {
        skipSpaceAndComments();
        const std::uint8_t c = in_.u8();
        if (c != '0' && c != '1') {
            in_.fail(QStringLiteral("the pixels hold something other than 0 and 1"));
        }
        return c - '0';
    }

private:
    ByteCursor& in_;
};

} // namespace

std::unique_ptr<Graphic> readPnm(const ReaderInput& input) {
    ByteCursor in(kFormat, input.bytes);
    if (in.size() == 0) {
        in.fail(QStringLiteral("the file is empty"));
    }
    if (in.size() < 2 || in.u8() != 'P') {
        in.fail(QStringLiteral("the file does not start with a P1 to P6 signature"));
    }
    const unsigned kind = in.u8();
    if (kind < '1' || kind > '6') {
        in.fail(QStringLiteral("the file does not start with a P1 to P6 signature"));
    }
    // For '5', plain is false and the family is 4 % 3 = 1, a raw graymap.
    const bool plain = kind <= '3';
    const unsigned family = (kind - '1') % 3; // 0 bitmap, 1 graymap, 2 pixmap
    TextReader text(in);
    const std::uint64_t largest = std::uint64_t(kMaxPicturePixels);
    const std::int64_t width = std::int64_t(text.number("width", largest));
    const std::int64_t height = std::int64_t(text.number("height", largest));
    std::uint64_t maxValue = 1;
    if (family != 0) {
        maxValue = text.number("maximum value", kMaxValue);
        // Zero would leave no range to scale from. A larger number arrives here as 65536, whatever
        // the file said.
        if (maxValue == 0 || maxValue > kMaxValue) {
            in.fail(
                QStringLiteral("the maximum value %1 is not between 1 and 65535").arg(maxValue));
        }
    }
    checkPictureSize(kFormat, width, height);
    if (!plain) {
        // Exactly one white-space character separates the header from the samples.
        if (in.atEnd()) {
            in.failCutShort();
        }
        if (!isSpace(in.u8())) {
            in.fail(QStringLiteral("no white space after the header"));
        }
    }

    const unsigned samplesPerPixel = family == 2 ? 3 : 1;
    const std::uint64_t w = std::uint64_t(width);
    const std::uint64_t h = std::uint64_t(height);
    const unsigned sampleBytes = maxValue > 255 ? 2 : 1;
    // Raw bitmap rows are padded to whole bytes, so 10 pixels take 2 bytes. Other rows have no
    // padding.
    const std::uint64_t rowBytes = family == 0 ? (w + 7) / 8 : w * samplesPerPixel * sampleBytes;
    const std::uint64_t samples = w * h * samplesPerPixel;
    // Plain samples need a digit each and, apart from bits, a separator between them.
    const std::uint64_t leastData = !plain ? rowBytes * h : family == 0 ? samples : 2 * samples - 1;
    // Checked before the picture is allocated, so a tiny file cannot claim a huge one. A plain 3 x
    // 2 graymap has 6 samples and needs at least 11 bytes.
    if (in.remaining() < leastData) {
        in.failCutShort();
    }

    QImage image = allocatePicture(kFormat, width, height, QImage::Format_BGR888);
    // One entry for each legal sample, at most 65536, so scaling is worked out once for each value
    // and not for each pixel.
    std::vector<std::uint8_t> scale(std::size_t(maxValue) + 1);
    for (std::uint64_t v = 0; v <= maxValue; ++v) {
        scale[v] = scaleTo8Bits(std::uint32_t(v), std::uint32_t(maxValue));
    }
    auto sample = [&](const std::uint8_t* p) -> std::uint64_t {
        return sampleBytes == 1 ? p[0] : u16beAt(p);
    };
    for (std::uint64_t y = 0; y < h; ++y) {
        std::uint8_t* out = image.scanLine(int(y));
        const std::uint8_t* raw = plain ? nullptr : in.take(rowBytes).data();
        for (std::uint64_t x = 0; x < w; ++x, out += 3) {
            if (family == 0) {
                const unsigned bit = plain ? text.bit() : (raw[x / 8] >> (7 - (x & 7))) & 1u;
                const std::uint8_t v = bit ? 0 : 255; // 1 is black
                out[0] = out[1] = out[2] = v;
                continue;
            }
            std::uint8_t rgb[3];
            for (unsigned s = 0; s < samplesPerPixel; ++s) {
                const std::uint64_t value =
                    plain ? text.number("sample", maxValue)
                          : sample(raw + (x * samplesPerPixel + s) * sampleBytes);
                // Samples above the maximum are clamped, since they would index past the end of
                // the table. With a maximum of 100, a raw byte of 200 uses entry 100.
                rgb[s] = scale[std::size_t(std::min(value, maxValue))];
            }
            if (samplesPerPixel == 1) {
                out[0] = out[1] = out[2] = rgb[0];
            } else {
                out[0] = rgb[2];
                out[1] = rgb[1];
                out[2] = rgb[0];
            }
        }
    }
    return std::make_unique<RasterGraphic>(GraphicKind::PortablePixmap, std::move(image));
}

} // namespace vellumark
