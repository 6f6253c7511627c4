#include "editing/shading.h"

#include "picture/drawing.h"
#include "picture/pixels.h"

#include <cfenv>
#include <cmath>
#include <cstring>

namespace vellumark {

namespace {

// Round half to even of numerator / 100, for a non-negative exact product.
int roundHundredthsHalfEven(int numerator) {
    int quotient = numerator / 100;
    const int remainder = numerator % 100;
    if (remainder > 50 || (remainder == 50 && (quotient & 1))) {
        ++quotient;
    }
    return quotient;
}

int shadeChannel(int value, int percent, int offset) {
    const int shaded = roundHundredthsHalfEven(value * percent) + offset;
    return ((shaded % 256) + 256) % 256;
}

} // namespace

Colour ShadeColour(Colour colour, std::uint8_t percent) {
    // Extended precision matches the arithmetic the tones were defined with; nearbyintl
    // rounds half to even in the default rounding mode.
    const long double fraction = static_cast<long double>(percent) / 100.0L;
    const long double scaled = fraction * 255.0L;
    const int offset = static_cast<int>(std::nearbyintl(255.0L - scaled));
    return Colour::fromRgb(shadeChannel(colour.red(), percent, offset),
                           shadeChannel(colour.green(), percent, offset),
                           shadeChannel(colour.blue(), percent, offset));
}

std::vector<Colour> GradientLineColours(Colour start, Colour end, int n) {
    std::vector<Colour> colours;
    if (n <= 0) {
        return colours;
    }
    colours.resize(size_t(n));
    const int starts[3] = {start.red(), start.green(), start.blue()};
    const int ends[3] = {end.red(), end.green(), end.blue()};
    long double steps[3];
    for (int k = 0; k < 3; ++k) {
        steps[k] = static_cast<long double>(ends[k] - starts[k]) / static_cast<long double>(n);
    }
    for (int i = 0; i < n; ++i) {
        int channel[3];
        for (int k = 0; k < 3; ++k) {
            const long double product = steps[k] * static_cast<long double>(i);
            channel[k] = starts[k] + static_cast<int>(std::ceil(product));
        }
        colours[size_t(i)] = Colour::fromRgb(channel[0], channel[1], channel[2]);
    }
    return colours;
}

void GradientLeftToRight(QImage& canvas, const PixelRect& rect, Colour start, Colour end) {
    const int n = rect.right - rect.left;
    const PixelRect clipped = clipToImage(rect, canvas);
    if (n <= 0 || clipped.width() <= 0 || clipped.height() <= 0) {
        return;
    }
    const std::vector<Colour> colours = GradientLineColours(start, end, n);
    PixelWriter writer(canvas);
    // One row is built, then copied down: every row of the rectangle is the same.
    uchar* first = canvas.scanLine(clipped.top);
    for (int x = clipped.left; x < clipped.right; ++x) {
        writer.put(first, x, colours[size_t(x - rect.left)]);
    }
    const size_t offset = size_t(clipped.left) * size_t(writer.bytesPerPixel());
    const size_t length = size_t(clipped.width()) * size_t(writer.bytesPerPixel());
    for (int y = clipped.top + 1; y < clipped.bottom; ++y) {
        std::memcpy(canvas.scanLine(y) + offset, first + offset, length);
    }
}

void GradientTopToBottom(QImage& canvas, const PixelRect& rect, Colour start, Colour end) {
    const int n = rect.bottom - rect.top;
    const PixelRect clipped = clipToImage(rect, canvas);
    if (n <= 0 || clipped.width() <= 0 || clipped.height() <= 0) {
        return;
    }
    const std::vector<Colour> colours = GradientLineColours(start, end, n);
    PixelWriter writer(canvas);
    for (int y = clipped.top; y < clipped.bottom; ++y) {
        writer.fillRow(canvas.scanLine(y), clipped.left, clipped.right,
                       colours[size_t(y - rect.top)]);
    }
}

bool isGradientDirection(int direction) {
    return direction >= kGradientDown && direction <= kGradientLeft;
}

void PaintBackground(QImage& canvas, const PixelRect& rect, Colour base, int direction) {
    if (!isGradientDirection(direction)) {
        FillRect(canvas, rect, base);
        return;
    }
    const Colour light = ShadeColour(base, 30);
    const Colour deep = ShadeColour(base, 70);
    switch (direction) {
    case kGradientDown:
        GradientTopToBottom(canvas, rect, deep, light);
        break;
    case kGradientUp:
        GradientTopToBottom(canvas, rect, light, deep);
        break;
    case kGradientRight:
        GradientLeftToRight(canvas, rect, deep, light);
        break;
    default:
        GradientLeftToRight(canvas, rect, light, deep);
        break;
    }
}

} // namespace vellumark
