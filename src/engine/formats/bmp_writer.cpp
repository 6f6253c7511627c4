/*
 * Turns a bitmap in memory into the bytes of an uncompressed BMP file: two headers, then the pixel
 * rows. An RGB32 bitmap is written with 32 bits a pixel and a BGR888 one with 24, both straight
 * from the caller's image; other formats go through toBgr888 first. The total size is checked
 * before the buffer is allocated, and problems found on the way are thrown as Error.
 */
#include "error.h"
#include "formats/writers.h"

#include <QPainter>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vellumark {

namespace {

constexpr std::int64_t kHeadersSize = 14 + 40;

void putU16(char* at, std::uint16_t value) {
    at[0] = char(value & 0xFF);
    at[1] = char(value >> 8);
}

// Shifting gives little-endian bytes whatever the byte order of the machine.
void putU32(char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = char((value >> (8 * i)) & 0xFF);
    }
}

// Anything that is neither 24 nor 32 bits is written as 24 bits; transparent parts become
// white, as they look on the canvas.
QImage toBgr888(const QImage& bitmap) {
    QImage converted;
    if (bitmap.hasAlphaChannel()) {
        QImage canvas(bitmap.size(), QImage::Format_RGB32);
        // If the canvas cannot be allocated, converted stays null and the check below reports it
        // for both branches.
        if (!canvas.isNull()) {
            canvas.fill(Qt::white);
            {
                // The inner block ends the painter before the canvas is converted.
                QPainter painter(&canvas);
                painter.drawImage(0, 0, bitmap);
            }
            converted = canvas.convertToFormat(QImage::Format_BGR888);
        }
    } else {
        converted = bitmap.convertToFormat(QImage::Format_BGR888);
    }
    if (converted.isNull()) {
        throw Error(QStringLiteral("Not enough memory to save a picture of %1 x %2 pixels")
                        .arg(bitmap.width())
                        .arg(bitmap.height()));
    }
    return converted;
}

} // namespace

QByteArray encodeBmp(const QImage& bitmap) {
    if (bitmap.isNull() || bitmap.width() <= 0 || bitmap.height() <= 0) {
        throw Error(QStringLiteral("Cannot save an empty picture"));
    }
    const bool rgb32 = bitmap.format() == QImage::Format_RGB32;
    const QImage converted =
        (rgb32 || bitmap.format() == QImage::Format_BGR888) ? QImage() : toBgr888(bitmap);
    // A null converted means the caller's bitmap is used as it is; toBgr888 throws rather than
    // return null.
    const QImage& source = converted.isNull() ? bitmap : converted;

    const std::int64_t width = source.width();
    const std::int64_t height = source.height();
    const int bits = rgb32 ? 32 : 24;
    const std::int64_t rowBytes = width * (bits / 8);
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits take 15 bytes and a stride
    // of 16.
    const std::int64_t stride = (rowBytes + 3) & ~std::int64_t(3);
    const std::int64_t imageSize = stride * height;
    // The file stores its size in 32 bits; the sum is made in 64 bits so that it can be compared
    // before it is narrowed.
    if (kHeadersSize + imageSize > std::numeric_limits<std::uint32_t>::max()) {
        throw Error(QStringLiteral("A picture of %1 x %2 pixels is too large for a BMP file")
                        .arg(width)
                        .arg(height));
    }

    QByteArray file(qsizetype(kHeadersSize + imageSize), Qt::Uninitialized);
    char* out = file.data();
    std::memset(out, 0, size_t(kHeadersSize));
    out[0] = 'B';
    out[1] = 'M';
    putU32(out + 2, std::uint32_t(kHeadersSize + imageSize));
    putU32(out + 10, std::uint32_t(kHeadersSize));
    char* info = out + 14;
    putU32(info, 40);
    putU32(info + 4, std::uint32_t(width));
    putU32(info + 8, std::uint32_t(height)); // positive: rows bottom-up
    putU16(info + 12, 1);
    putU16(info + 14, std::uint16_t(bits));
    putU32(info + 16, 0); // uncompressed
    putU32(info + 20, std::uint32_t(imageSize));
    // Resolution and colour counts stay 0: the bitmap carries no physical size, and 0 tells
    // readers to use their own default rather than a guessed one.

    char* rows = out + kHeadersSize;
    for (std::int64_t row = 0; row < height; ++row) {
        char* dest = rows + row * stride;
        const uchar* line = source.constScanLine(int(height - 1 - row));
        if (rgb32) {
            const auto* pixels = reinterpret_cast<const QRgb*>(line);
            for (std::int64_t x = 0; x < width; ++x) {
                const QRgb pixel = pixels[x];
                dest[4 * x] = char(qBlue(pixel));
                dest[4 * x + 1] = char(qGreen(pixel));
                dest[4 * x + 2] = char(qRed(pixel));
                dest[4 * x + 3] = 0; // the stored 0xFF is not part of the picture
            }
        } else {
            std::memcpy(dest, line, size_t(rowBytes));
        }
        // The buffer starts uninitialized, so the padding has to be cleared or stray memory would
        // end up in the file.
        std::memset(dest + rowBytes, 0, size_t(stride - rowBytes));
    }
    return file;
}

} // namespace vellumark
