#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <cstdint>

// Helpers shared by the picture writers.
namespace vellumark::writing {

// Throws Error for a null or zero-sized bitmap.
void checkNotEmpty(const QImage& bitmap);

// Throws Error when a side exceeds what the format can store.
void checkSideLimit(const QImage& bitmap, int maxSide, const char* formatName);

// The bitmap itself when its pixels are bytes blue, green, red (24 bits) or blue, green,
// red, unused (32 bits without alpha); otherwise a 24-bit rendering with transparent parts
// on white, as they look on the canvas.
QImage opaqueRows(const QImage& bitmap);

// Whether the bitmap keeps its own palette when written: 8 bits a pixel or fewer.
bool isPaletted(const QImage& bitmap);

// The palette of a paletted bitmap, long enough for every index the pixels use (missing
// entries are black): the colour table of an indexed bitmap, a grey ramp for greyscale.
QList<QRgb> paletteOf(const QImage& bitmap);

// The whole file of a writer that hands its bytes over piece by piece.
template <typename Write> QByteArray collectFile(const QImage& bitmap, Write write) {
    QByteArray file;
    write(bitmap, [&file](const char* data, qsizetype size) { file.append(data, size); });
    return file;
}

inline void putU16LE(char* at, std::uint32_t value) {
    at[0] = char(value & 0xFF);
    at[1] = char((value >> 8) & 0xFF);
}

inline void putU32LE(char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = char((value >> (8 * i)) & 0xFF);
    }
}

inline void putU32BE(char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = char((value >> (8 * (3 - i))) & 0xFF);
    }
}

} // namespace vellumark::writing
