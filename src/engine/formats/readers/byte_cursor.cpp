/*
 * Bounds-checked reading of a byte span, plus helpers that fill the pictures decoded from it. The
 * fixed-size reads, take and skip go through need, which checks the range and then advances
 * position_. That position never passes the end of the span, so remaining() cannot wrap below
 * zero.
 */
#include "formats/readers/byte_cursor.h"

#include <algorithm>

namespace vellumark {

void ByteCursor::fail(const QString& problem) const {
    failRead(format_, problem);
}

void ByteCursor::failCutShort() const {
    fail(QStringLiteral("the file is cut short"));
}

// The count is compared with what remains, not added to position_, so a huge count from a file
// cannot overflow the check. On failure the position stays put. The pointer refers into the
// caller's bytes, not a copy.
const std::uint8_t* ByteCursor::need(std::uint64_t count) {
    if (count > remaining()) {
        failCutShort();
    }
    const std::uint8_t* at = bytes_.data() + position_;
    position_ += count;
    return at;
}

// A position equal to the size is allowed and leaves the cursor at the end.
void ByteCursor::seek(std::uint64_t position) {
    if (position > bytes_.size()) {
        failCutShort();
    }
    position_ = position;
}

void ByteCursor::skip(std::uint64_t count) {
    need(count);
}

std::span<const std::uint8_t> ByteCursor::take(std::uint64_t count) {
    return {need(count), std::size_t(count)};
}

std::uint8_t ByteCursor::u8() {
    return *need(1);
}

std::uint16_t ByteCursor::u16le() {
    return u16leAt(need(2));
}

std::uint16_t ByteCursor::u16be() {
    return u16beAt(need(2));
}

std::uint32_t ByteCursor::u32le() {
    return u32leAt(need(4));
}

std::uint32_t ByteCursor::u32be() {
    return u32beAt(need(4));
}

std::uint64_t ByteCursor::u64be() {
    const std::uint8_t* p = need(8);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // Halves 1 and 2 give 0x100000002.
    return (std::uint64_t(u32beAt(p)) << 32) | u32beAt(p + 4);
}

QImage allocatePicture(const char* formatName, std::int64_t width, std::int64_t height,
                       QImage::Format pixelFormat) {
    QImage image(int(width), int(height), pixelFormat);
    if (image.isNull()) {
        failRead(formatName, QStringLiteral("not enough memory for a picture of %1 x %2 pixels")
                                 .arg(width)
                                 .arg(height));
    }
    return image;
}

// Needs at least image.width() colours. Any format other than BGR888 is written as four-byte QRgb
// pixels.
void storeRow(QImage& image, int y, const QRgb* colours, bool mirrored) {
    const int width = image.width();
    if (image.format() == QImage::Format_BGR888) {
        std::uint8_t* out = image.scanLine(y);
        for (int x = 0; x < width; ++x, out += 3) {
            // Mirrored with width 4, x = 0 takes colours[3] and x = 3 takes colours[0].
            const QRgb colour = colours[mirrored ? width - 1 - x : x];
            out[0] = std::uint8_t(qBlue(colour));
            out[1] = std::uint8_t(qGreen(colour));
            out[2] = std::uint8_t(qRed(colour));
        }
        return;
    }
    QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    if (mirrored) {
        for (int x = 0; x < width; ++x) {
            out[x] = colours[width - 1 - x];
        }
    } else {
        std::copy(colours, colours + width, out);
    }
}

void makeOpaque(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Only the alpha byte changes: 0x00123456 becomes 0xFF123456.
            line[x] |= 0xFF000000u;
        }
    }
}

} // namespace vellumark
