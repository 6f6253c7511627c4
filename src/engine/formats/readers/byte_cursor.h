#pragma once

#include "formats/reader.h"

#include <QImage>
#include <QRgb>
#include <cstdint>
#include <span>

namespace vellumark {

// Reads a file's bytes front to back for one reader. Every read is checked: one that would go
// past the end fails with "<format>: the file is cut short" instead.
class ByteCursor {
public:
    ByteCursor(const char* formatName, std::span<const std::uint8_t> bytes)
        : format_(formatName), bytes_(bytes) {}

    const char* formatName() const { return format_; }
    std::span<const std::uint8_t> bytes() const { return bytes_; }
    std::uint64_t size() const { return bytes_.size(); }
    std::uint64_t position() const { return position_; }
    std::uint64_t remaining() const { return bytes_.size() - position_; }
    bool atEnd() const { return position_ >= bytes_.size(); }

    void seek(std::uint64_t position);
    void skip(std::uint64_t count);
    std::span<const std::uint8_t> take(std::uint64_t count);

    std::uint8_t u8();
    std::uint16_t u16le();
    std::uint16_t u16be();
    std::uint32_t u32le();
    std::uint32_t u32be();
    std::uint64_t u64be();

    [[noreturn]] void fail(const QString& problem) const;
    [[noreturn]] void failCutShort() const;

private:
    const std::uint8_t* need(std::uint64_t count);

    const char* format_;
    std::span<const std::uint8_t> bytes_;
    std::uint64_t position_ = 0;
};

// Little- and big-endian fields of bytes already known to be there.
inline std::uint16_t u16leAt(const std::uint8_t* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}
inline std::uint16_t u16beAt(const std::uint8_t* p) {
    return std::uint16_t((p[0] << 8) | p[1]);
}
inline std::uint32_t u32leAt(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline std::uint32_t u32beAt(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// A value of 0 to maxValue as 0 to 255, rounded to the nearest.
inline std::uint8_t scaleTo8Bits(std::uint32_t value, std::uint32_t maxValue) {
    return std::uint8_t((std::uint64_t(value) * 255 + maxValue / 2) / maxValue);
}

// The picture a reader fills; fails with the format's name when memory runs out. Call after
// checkPictureSize.
QImage allocatePicture(const char* formatName, std::int64_t width, std::int64_t height,
                       QImage::Format pixelFormat);

// Writes rows of colours into a picture of Format_BGR888 or Format_ARGB32, the two formats the
// readers hand out (24 bits when opaque, 32 with alpha).
void storeRow(QImage& image, int y, const QRgb* colours, bool mirrored = false);

// Every pixel of an ARGB32 picture made opaque, for files whose alpha turns out to be unused.
void makeOpaque(QImage& image);

} // namespace vellumark
