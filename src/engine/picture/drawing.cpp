#include "picture/drawing.h"

#include "picture/pixels.h"

#include <QColor>
#include <algorithm>
#include <cstring>

namespace vellumark {

void FillRect(QImage& canvas, const PixelRect& rect, Colour colour) {
    const PixelRect clipped = clipToImage(rect, canvas);
    const Colour solid = Colour::fromQColor(colour.toQColor());
    const PixelWriter writer(canvas);
    for (int y = clipped.top; y < clipped.bottom; ++y) {
        writer.fillRow(canvas.scanLine(y), clipped.left, clipped.right, solid);
    }
}

void FrameRect(QImage& canvas, const PixelRect& rect, Colour colour) {
    if (rect.width() <= 0 || rect.height() <= 0) {
        return;
    }
    FillRect(canvas, {rect.left, rect.top, rect.right, rect.top + 1}, colour);
    FillRect(canvas, {rect.left, rect.bottom - 1, rect.right, rect.bottom}, colour);
    FillRect(canvas, {rect.left, rect.top, rect.left + 1, rect.bottom}, colour);
    FillRect(canvas, {rect.right - 1, rect.top, rect.right, rect.bottom}, colour);
}

namespace {

void invertPixel(QImage& canvas, int bytesPerPixel, int x, int y) {
    if (x < 0 || y < 0 || x >= canvas.width() || y >= canvas.height() || ((x + y) & 1) != 0) {
        return;
    }
    uchar* pixel = canvas.scanLine(y) + size_t(x) * size_t(bytesPerPixel);
    // The colour bytes only: a 32-bit bitmap keeps its fourth byte.
    pixel[0] = uchar(~pixel[0]);
    pixel[1] = uchar(~pixel[1]);
    pixel[2] = uchar(~pixel[2]);
}

} // namespace

void DrawFocusRect(QImage& canvas, const PixelRect& rect) {
    const int left = std::min(rect.left, rect.right);
    const int right = std::max(rect.left, rect.right);
    const int top = std::min(rect.top, rect.bottom);
    const int bottom = std::max(rect.top, rect.bottom);
    if (right == left || bottom == top || canvas.isNull()) {
        return;
    }
    const int bytesPerPixel = canvas.depth() == 32 ? 4 : 3;
    // Only the part of the outline that can touch the canvas is walked.
    const int firstX = std::max(left, 0);
    const int lastX = std::min(right, canvas.width());
    for (int x = firstX; x < lastX; ++x) {
        invertPixel(canvas, bytesPerPixel, x, top);
        if (bottom - 1 != top) {
            invertPixel(canvas, bytesPerPixel, x, bottom - 1);
        }
    }
    const int firstY = std::max(top + 1, 0);
    const int lastY = std::min(bottom - 1, canvas.height());
    for (int y = firstY; y < lastY; ++y) {
        invertPixel(canvas, bytesPerPixel, left, y);
        if (right - 1 != left) {
            invertPixel(canvas, bytesPerPixel, right - 1, y);
        }
    }
}

void CopyRect(QImage& target, const QImage& source, int startX, int startY) {
    const int bytesPerPixel = target.depth() / 8;
    if (source.depth() != target.depth() || (bytesPerPixel != 3 && bytesPerPixel != 4)) {
        return;
    }
    const int left = std::max(startX, 0);
    const int top = std::max(startY, 0);
    const int right = std::min<long long>(source.width(), (long long)startX + target.width());
    const int bottom = std::min<long long>(source.height(), (long long)startY + target.height());
    if (right <= left || bottom <= top) {
        return;
    }
    const size_t length = size_t(right - left) * size_t(bytesPerPixel);
    for (int y = top; y < bottom; ++y) {
        std::memcpy(target.scanLine(y - startY) + size_t(left - startX) * size_t(bytesPerPixel),
                    source.constScanLine(y) + size_t(left) * size_t(bytesPerPixel), length);
    }
}

} // namespace vellumark
