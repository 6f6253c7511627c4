#pragma once

#include <QImage>

namespace vellumark {

// Bitmaps are QImages. The working format is 24 bits a pixel, bytes blue, green, red, rows
// top down (QImage::Format_BGR888). The start picture is 32 bits (QImage::Format_RGB32).
constexpr QImage::Format kBitmap24Format = QImage::Format_BGR888;
constexpr QImage::Format kBitmap32Format = QImage::Format_RGB32;

inline bool isBitmap24(const QImage& image) {
    return image.format() == kBitmap24Format;
}

// Bits a pixel as a bitmap file would store it (24 or 32 for the system's pictures).
int bitsPerPixel(const QImage& image);

// Throws Error saying a picture of this size does not fit in memory.
[[noreturn]] void failOutOfMemory(int width, int height);

} // namespace vellumark
