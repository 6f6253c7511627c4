#pragma once
// Helpers for the reader tests that build files byte by byte from a format's layout.
#include "error.h"
#include "fixtures.h"
#include "formats/picture_container.h"

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <vector>

namespace fixtures {

// Appends fields in either byte order.
class ByteBuilder {
public:
    ByteBuilder& u8(unsigned value) {
        data_.append(char(value & 0xFF));
        return *this;
    }
    ByteBuilder& u16le(unsigned value) { return u8(value).u8(value >> 8); }
    ByteBuilder& u16be(unsigned value) { return u8(value >> 8).u8(value); }
    ByteBuilder& u32le(std::uint32_t value) { return u16le(value & 0xFFFF).u16le(value >> 16); }
    ByteBuilder& u32be(std::uint32_t value) { return u16be(value >> 16).u16be(value & 0xFFFF); }
    ByteBuilder& bytes(std::initializer_list<int> values) {
        for (int v : values) {
            u8(unsigned(v));
        }
        return *this;
    }
    ByteBuilder& append(const QByteArray& more) {
        data_ += more;
        return *this;
    }
    ByteBuilder& text(const char* chars) { return append(QByteArray(chars)); }
    ByteBuilder& fill(qsizetype count, unsigned value = 0) {
        data_.append(count, char(value));
        return *this;
    }
    // Pads with zeros up to a total length.
    ByteBuilder& padTo(qsizetype length) {
        if (data_.size() < length) {
            data_.append(length - data_.size(), '\0');
        }
        return *this;
    }
    qsizetype size() const { return data_.size(); }
    const QByteArray& data() const { return data_; }
    operator QByteArray() const { return data_; }

private:
    QByteArray data_;
};

// Overwrites bytes of a file, for damaging it.
inline QByteArray patched(QByteArray file, qsizetype at, std::initializer_list<int> values) {
    for (int v : values) {
        file[at++] = char(v);
    }
    return file;
}

// The decoded colours of a picture as 0xAARRGGBB, rows from the top.
inline std::vector<QRgb> colourList(const QImage& image) {
    std::vector<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            colours.push_back(image.pixel(x, y));
        }
    }
    return colours;
}

// What the working picture holds after loading the bytes under fileName and converting them to
// 24 bits, as 0xRRGGBB rows from the top.
inline std::vector<QRgb> workingPictureColours(const QByteArray& file, const QString& fileName) {
    vellumark::PictureContainer picture;
    picture.loadFromBytes(bytesOf(file), fileName);
    vellumark::ConvertTo24Bit(picture);
    std::vector<QRgb> colours;
    if (!picture.bitmap()) {
        ADD_FAILURE() << "no bitmap after conversion";
        return colours;
    }
    for (QRgb colour : colourList(*picture.bitmap())) {
        colours.push_back(colour & 0xFFFFFF);
    }
    return colours;
}

// The colour on a white background: transparent parts white, opaque ones unchanged.
inline QRgb onWhite(QRgb colour) {
    const int a = qAlpha(colour);
    auto mix = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
    return QRgb(qRgb(mix(qRed(colour)), mix(qGreen(colour)), mix(qBlue(colour))) & 0xFFFFFF);
}

} // namespace fixtures
