#pragma once

#include "picture/colour.h"
#include "picture/pixel_rect.h"

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vellumark {

// The part of rect that lies inside the image.
inline PixelRect clipToImage(const PixelRect& rect, const QImage& image) {
    PixelRect clipped{std::max(rect.left, 0), std::max(rect.top, 0),
                      std::min(rect.right, image.width()), std::min(rect.bottom, image.height())};
    if (clipped.right < clipped.left) {
        clipped.right = clipped.left;
    }
    if (clipped.bottom < clipped.top) {
        clipped.bottom = clipped.top;
    }
    return clipped;
}

// Writes colours into the scan lines of a 24-bit (blue, green, red bytes) or 32-bit
// (0xAARRGGBB words) bitmap.
class PixelWriter {
public:
    explicit PixelWriter(const QImage& image) : bytesPerPixel_(image.depth() == 32 ? 4 : 3) {}

    int bytesPerPixel() const { return bytesPerPixel_; }

    void put(uchar* line, int x, Colour colour) const {
        if (bytesPerPixel_ == 4) {
            reinterpret_cast<std::uint32_t*>(line)[x] = word(colour);
        } else {
            uchar* pixel = line + 3 * x;
            pixel[0] = uchar(colour.blue());
            pixel[1] = uchar(colour.green());
            pixel[2] = uchar(colour.red());
        }
    }

    void fillRow(uchar* line, int left, int right, Colour colour) const {
        if (right <= left) {
            return;
        }
        if (bytesPerPixel_ == 4) {
            std::fill(reinterpret_cast<std::uint32_t*>(line) + left,
                      reinterpret_cast<std::uint32_t*>(line) + right, word(colour));
            return;
        }
        uchar* pixel = line + 3 * left;
        put(line, left, colour);
        // Doubling copies fill a long row with few calls.
        size_t done = 3;
        const size_t total = size_t(right - left) * 3;
        while (done < total) {
            const size_t chunk = std::min(done, total - done);
            std::memcpy(pixel + done, pixel, chunk);
            done += chunk;
        }
    }

private:
    static std::uint32_t word(Colour colour) {
        return 0xFF000000u | (std::uint32_t(colour.red()) << 16) |
               (std::uint32_t(colour.green()) << 8) | std::uint32_t(colour.blue());
    }

    int bytesPerPixel_;
};

} // namespace vellumark
