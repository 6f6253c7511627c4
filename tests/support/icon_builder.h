#pragma once
// Builds icon files for the icon and animated cursor tests from the published layout: a
// directory, then images that are device-independent bitmaps (colours and an AND mask, at twice
// the height in their header) or PNG files.
#include "byte_builder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <vector>

namespace fixtures {

struct IconBitmap {
    int width = 5;
    int height = 3;
    unsigned bits = 24;        // 1, 4, 8, 16, 24 or 32
    std::vector<QRgb> colours; // rows from the top; alpha is stored only at 32 bits
    std::vector<bool> mask;    // set means transparent; empty for none
    bool withMask = true;      // false leaves the mask out of the file
    unsigned headerSize = 40;  // 12 for the old core header
};

inline QByteArray encodeIconBitmap(const IconBitmap& b) {
    std::vector<QRgb> palette;
    if (b.bits <= 8) {
        for (QRgb colour : b.colours) {
            if (std::find(palette.begin(), palette.end(), colour) == palette.end()) {
                palette.push_back(colour);
            }
        }
    }
    ByteBuilder out;
    if (b.headerSize == 12) {
        out.u32le(12).u16le(unsigned(b.width)).u16le(unsigned(b.height * 2)).u16le(1).u16le(b.bits);
    } else {
        out.u32le(b.headerSize).u32le(std::uint32_t(b.width)).u32le(std::uint32_t(b.height * 2));
        out.u16le(1).u16le(b.bits).u32le(0).u32le(0).u32le(0).u32le(0);
        out.u32le(std::uint32_t(palette.size())).u32le(0).padTo(b.headerSize);
    }
    // The core header has no colour count: its palette is always full.
    if (b.headerSize == 12 && b.bits <= 8) {
        palette.resize(std::size_t(1) << b.bits, 0);
    }
    for (QRgb colour : palette) {
        out.u8(qBlue(colour)).u8(qGreen(colour)).u8(qRed(colour));
        if (b.headerSize != 12) {
            out.u8(0);
        }
    }
    for (int y = b.height - 1; y >= 0; --y) {
        QByteArray row;
        unsigned bitAt = 0;
        for (int x = 0; x < b.width; ++x) {
            const QRgb colour = b.colours[std::size_t(y * b.width + x)];
            if (b.bits <= 8) {
                const auto index =
                    unsigned(std::find(palette.begin(), palette.end(), colour) - palette.begin());
                if (bitAt % 8 == 0) {
                    row.append('\0');
                }
                row[row.size() - 1] =
                    char(row[row.size() - 1] | (index << (8 - b.bits - bitAt % 8)));
                bitAt += b.bits;
            } else if (b.bits == 16) {
                const unsigned v = unsigned(qRed(colour) >> 3) << 10 |
                                   unsigned(qGreen(colour) >> 3) << 5 |
                                   unsigned(qBlue(colour) >> 3);
                row.append(char(v & 0xFF)).append(char(v >> 8));
            } else {
                row.append(char(qBlue(colour)))
                    .append(char(qGreen(colour)))
                    .append(char(qRed(colour)));
                if (b.bits == 32) {
                    row.append(char(qAlpha(colour)));
                }
            }
        }
        out.append(row).fill((4 - row.size() % 4) % 4);
    }
    if (b.withMask) {
        const int stride = (b.width + 31) / 32 * 4;
        for (int y = b.height - 1; y >= 0; --y) {
            QByteArray row(stride, '\0');
            for (int x = 0; x < b.width && !b.mask.empty(); ++x) {
                if (b.mask[std::size_t(y * b.width + x)]) {
                    row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
                }
            }
            out.append(row);
        }
    }
    return out;
}

inline QByteArray encodePngImage(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One image of an icon file and what its directory entry says about it, which readers must
// not trust.
struct IconEntry {
    QByteArray data;
    unsigned directoryWidth = 0;
    unsigned directoryHeight = 0;
    unsigned directoryBits = 0;
};

inline QByteArray encodeIconFile(const std::vector<IconEntry>& entries, unsigned type = 1) {
    ByteBuilder out;
    out.u16le(0).u16le(type).u16le(unsigned(entries.size()));
    std::uint32_t offset = 6 + 16 * std::uint32_t(entries.size());
    for (const IconEntry& e : entries) {
        out.u8(e.directoryWidth).u8(e.directoryHeight).u8(0).u8(0);
        out.u16le(type == 2 ? 3 : 1).u16le(type == 2 ? 4 : e.directoryBits); // or the hot spot
        out.u32le(std::uint32_t(e.data.size())).u32le(offset);
        offset += std::uint32_t(e.data.size());
    }
    for (const IconEntry& e : entries) {
        out.append(e.data);
    }
    return out;
}

// A single-colour bitmap image without transparent pixels.
inline QByteArray plainIconBitmap(int size, unsigned bits, QRgb colour) {
    IconBitmap b;
    b.width = b.height = size;
    b.bits = bits;
    b.colours.assign(std::size_t(size * size), colour);
    return encodeIconBitmap(b);
}

} // namespace fixtures
