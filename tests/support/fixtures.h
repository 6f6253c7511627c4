#pragma once

#include "formats/reader.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <span>

#include <ostream>

// Readable QStrings in test failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace fixtures {

// Bytes of a QByteArray as a reader sees them.
inline std::span<const std::uint8_t> bytesOf(const QByteArray& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.constData()), size_t(data.size())};
}

// Writes data to dir/name and returns the full path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data);

// A small picture with a distinct colour at every pixel, for checking where pixels land.
QImage patternImage(int width, int height, QImage::Format format);

// A picture of random colours (the same for the same seed), which compresses badly.
QImage noiseImage(int width, int height, QImage::Format format, std::uint32_t seed = 1);

// A way of damaging a good file, for tables of bad input.
struct DamagedFile {
    const char* name;
    std::function<QByteArray(QByteArray)> damage;
    const char* message; // the whole message expected, or null to check the prefix only
};

// Damage that keeps the first `length` bytes.
inline std::function<QByteArray(QByteArray)> cutAt(qsizetype length) {
    return [length](QByteArray file) { return file.left(length); };
}

// The pixels of a decoded picture; fails the test for anything else.
const QImage& imageOf(const vellumark::Graphic& graphic);

// Reading damaged bytes fails, with exactly `message` when given and otherwise with a message
// that starts with `prefix`; and a container that held a picture still holds the same one.
void expectDamagedFileFails(vellumark::ReadPicture read, const QByteArray& file,
                            const QString& fileName, const char* prefix, const char* message);

// The colour of one pixel as 0xRRGGBB, whatever the image format.
std::uint32_t rgbAt(const QImage& image, int x, int y);

// A small colour profile by the ICC header's layout (display class, RGB, XYZ connection
// space, D50), with one private tag of `extra` bytes so that it can outgrow a JPEG segment.
// A profile's length is a multiple of four, so `extra` is too.
QByteArray iccProfile(int extra);

} // namespace fixtures
