/*
 * Builds a complete enhanced metafile in memory that holds one picture. screenReferenceDevice
 * supplies a device size in pixels and millimetres, and encodeEmf uses it to give the picture a
 * physical frame as well as a pixel size. The output is a header, one bitmap-drawing record and an
 * end record, written at fixed offsets into a single zero-filled buffer. All sizes are worked out
 * before the buffer is allocated, because the records store their own lengths and the header
 * stores the total.
 */
#include "error.h"
#include "formats/writers.h"
#include "formats/writers/writer_support.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <cstring>
#include <limits>

namespace vellumark {

namespace {

using writing::putU16LE;
using writing::putU32LE;

constexpr std::uint32_t kHeaderRecord = 1;
constexpr std::uint32_t kEndRecord = 14;
constexpr std::uint32_t kStretchBltRecord = 77;
constexpr std::uint32_t kSignature = 0x464D4520; // " EMF"
constexpr std::uint32_t kVersion = 0x00010000;
constexpr std::uint32_t kSourceCopy = 0x00CC0020;

constexpr std::int64_t kHeaderSize = 108; // with the pixel-format and micrometre extensions
constexpr std::int64_t kStretchBltFixedSize = 108;
constexpr std::int64_t kBitmapInfoSize = 40;
constexpr std::int64_t kEndSize = 20;

void putRect(char* at, std::int32_t left, std::int32_t top, std::int32_t right,
             std::int32_t bottom) {
    putU32LE(at, std::uint32_t(left));
    putU32LE(at + 4, std::uint32_t(top));
    putU32LE(at + 8, std::uint32_t(right));
    putU32LE(at + 12, std::uint32_t(bottom));
}

// The float's bits are copied into an integer so that they go through the same little-endian
// writer as the other fields.
void putFloat(char* at, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    putU32LE(at, bits);
}

} // namespace

// Converts a pixel length to hundredths of a millimetre on the reference device. For 100 pixels on
// a device 1024 pixels and 271 mm wide, the numerator is 2710000 and the result is (5420000 +
// 1024) / 2048 = 2646. The 64-bit numerator keeps the multiplication from overflowing int, and a
// device without pixels gives 0 instead of a division by zero.
int frameHundredthsOfMm(int pixels, int deviceMillimetres, int devicePixels) {
    if (devicePixels <= 0) {
        return 0;
    }
    // Round half away from zero, as an integer multiply-then-divide does.
    const std::int64_t numerator = std::int64_t(pixels) * deviceMillimetres * 100;
    return int((2 * numerator + devicePixels) / (2 * std::int64_t(devicePixels)));
}

// Starts from 1024 x 768 pixels with no physical size and replaces each part only when the screen
// reports a usable value. Pixels and millimetres are judged separately, so a real pixel size can
// be paired with a physical size derived from it.
ReferenceDevice screenReferenceDevice() {
    constexpr double kMillimetresPerInch = 25.4;
    constexpr double kDefaultDotsPerInch = 96;
    ReferenceDevice device{QSize(1024, 768), QSize()};
    // primaryScreen needs a GUI application, so a missing or console-only application keeps the
    // defaults.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            // The screen size is in device-independent units; multiplying by the ratio gives
            // physical pixels.
            const QSize pixels = (QSizeF(screen->size()) * screen->devicePixelRatio()).toSize();
            if (pixels.width() > 0 && pixels.height() > 0) {
                device.pixels = pixels;
            }
            const QSizeF millimetres = screen->physicalSize();
            if (millimetres.width() >= 1 && millimetres.height() >= 1) {
                device.millimetres = QSize(int(std::lround(millimetres.width())),
                                           int(std::lround(millimetres.height())));
            }
        }
    }
    // Without a physical size, 96 dots per inch is assumed: 1024 x 768 pixels become 271 x 203 mm.
    if (device.millimetres.isEmpty()) {
        device.millimetres = QSize(
            int(std::lround(device.pixels.width() * kMillimetresPerInch / kDefaultDotsPerInch)),
            int(std::lround(device.pixels.height() * kMillimetresPerInch / kDefaultDotsPerInch)));
    }
    return device;
}

QByteArray encodeEmf(const QImage& bitmap, const ReferenceDevice& device) {
    writing::checkNotEmpty(bitmap);
    // The drawing carries the pixels as a 24-bit device-independent bitmap.
    const QImage source = writing::opaqueRows(bitmap);
    const std::int64_t width = source.width();
    const std::int64_t height = source.height();
    // Bitmap rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and a stride of
    // 16.
    const std::int64_t stride = (width * 3 + 3) & ~std::int64_t(3);
    const std::int64_t bitsSize = stride * height;
    const std::int64_t drawSize = kStretchBltFixedSize + kBitmapInfoSize + bitsSize;
    const std::int64_t fileSize = kHeaderSize + drawSize + kEndSize;
    // The file and record sizes are stored in 32-bit fields, so this test has to come before the
    // narrowing casts and the allocation. A 5 x 2 picture needs 32 bytes of pixels, a 180-byte
    // drawing record and 308 bytes in total.
    if (fileSize > std::numeric_limits<std::uint32_t>::max()) {
        throw Error(QStringLiteral("A picture of %1 x %2 pixels is too large for an EMF file")
                        .arg(width)
                        .arg(height));
    }

    // The zero fill matters: fields that are not written below, and the padding at the end of each
    // row, rely on it.
    QByteArray file(qsizetype(fileSize), '\0');
    char* header = file.data();
    putU32LE(header, kHeaderRecord);
    putU32LE(header + 4, std::uint32_t(kHeaderSize));
    // Bounds are inclusive pixel positions, hence the minus one: a 5 x 2 picture has 0, 0, 4, 1.
    putRect(header + 8, 0, 0, std::int32_t(width - 1), std::int32_t(height - 1));
    putRect(header + 24, 0, 0,
            frameHundredthsOfMm(int(width), device.millimetres.width(), device.pixels.width()),
            frameHundredthsOfMm(int(height), device.millimetres.height(), device.pixels.height()));
    putU32LE(header + 40, kSignature);
    putU32LE(header + 44, kVersion);
    putU32LE(header + 48, std::uint32_t(fileSize));
    // The header and end records count too, so adding a record means raising this number and
    // fileSize together.
    putU32LE(header + 52, 3); // records
    putU16LE(header + 56, 1); // handles: the reserved index 0 only
    // Description (length and offset) and palette entries stay 0.
    putU32LE(header + 72, std::uint32_t(device.pixels.width()));
    putU32LE(header + 76, std::uint32_t(device.pixels.height()));
    putU32LE(header + 80, std::uint32_t(device.millimetres.width()));
    putU32LE(header + 84, std::uint32_t(device.millimetres.height()));
    // No pixel format, no OpenGL (88 to 99).
    putU32LE(header + 100, std::uint32_t(device.millimetres.width() * 1000));
    putU32LE(header + 104, std::uint32_t(device.millimetres.height() * 1000));

    char* draw = header + kHeaderSize;
    putU32LE(draw, kStretchBltRecord);
    putU32LE(draw + 4, std::uint32_t(drawSize));
    putRect(draw + 8, 0, 0, std::int32_t(width - 1), std::int32_t(height - 1));
    putU32LE(draw + 24, 0); // destination x, y, width, height
    putU32LE(draw + 28, 0);
    putU32LE(draw + 32, std::uint32_t(width));
    putU32LE(draw + 36, std::uint32_t(height));
    putU32LE(draw + 40, kSourceCopy);
    // Source x and y stay 0; the source transform is the identity.
    putFloat(draw + 52, 1.0f);
    putFloat(draw + 64, 1.0f);
    // Background colour 0, usage 0: the colours are RGB values.
    putU32LE(draw + 84, std::uint32_t(kStretchBltFixedSize));
    putU32LE(draw + 88, std::uint32_t(kBitmapInfoSize));
    putU32LE(draw + 92, std::uint32_t(kStretchBltFixedSize + kBitmapInfoSize));
    putU32LE(draw + 96, std::uint32_t(bitsSize));
    putU32LE(draw + 100, std::uint32_t(width));
    putU32LE(draw + 104, std::uint32_t(height));

    char* info = draw + kStretchBltFixedSize;
    putU32LE(info, std::uint32_t(kBitmapInfoSize));
    putU32LE(info + 4, std::uint32_t(width));
    putU32LE(info + 8, std::uint32_t(height)); // positive: rows bottom-up
    putU16LE(info + 12, 1);
    putU16LE(info + 14, 24);
    putU32LE(info + 20, std::uint32_t(bitsSize));

    char* rows = info + kBitmapInfoSize;
    // In the 32-bit format the first three bytes of a pixel are blue, green and red on a
    // little-endian machine, so the fourth is dropped. The other branch copies rows unchanged and
    // therefore relies on opaqueRows delivering three bytes a pixel in that same order.
    const bool rgb32 = source.format() == QImage::Format_RGB32;
    for (std::int64_t row = 0; row < height; ++row) {
        char* dest = rows + row * stride;
        // The last image row is stored first, to match the positive height in the bitmap header.
        const uchar* line = source.constScanLine(int(height - 1 - row));
        if (rgb32) {
            for (std::int64_t x = 0; x < width; ++x) {
                std::memcpy(dest + 3 * x, line + 4 * x, 3);
            }
        } else {
            std::memcpy(dest, line, size_t(width * 3));
        }
    }

    char* end = draw + drawSize;
    putU32LE(end, kEndRecord);
    putU32LE(end + 4, std::uint32_t(kEndSize));
    putU32LE(end + 8, 0);   // palette entries
    putU32LE(end + 12, 16); // where they would start
    // The record's size is repeated as the last four bytes of the file, which lets a reader find
    // the end record from the back.
    putU32LE(end + 16, std::uint32_t(kEndSize));
    return file;
}

} // namespace vellumark
