#pragma once

#include "picture/colour.h"
#include "picture/pixel_rect.h"

#include <QImage>

namespace vellumark {

// Drawing on 24- and 32-bit bitmaps. Rectangles leave out their right column and bottom
// row; parts outside the bitmap are clipped.

// A solid fill. System colours are translated to their RGB value first, as a brush does.
void FillRect(QImage& canvas, const PixelRect& rect, Colour colour);

// A line one pixel wide along the inside of the rectangle: columns left and right - 1, rows
// top and bottom - 1.
void FrameRect(QImage& canvas, const PixelRect& rect, Colour colour);

// The dotted rubber band: the pixels of a checkerboard along the inside of the rectangle are
// inverted, each at most once, so drawing the same rectangle twice restores every pixel. A
// rectangle given right-to-left or bottom-to-top is drawn as its normalised rectangle.
void DrawFocusRect(QImage& canvas, const PixelRect& rect);

// The pixel (startX + i, startY + j) of the source becomes pixel (i, j) of the target;
// pixels of the target that have no source pixel are left as they are.
void CopyRect(QImage& target, const QImage& source, int startX, int startY);

} // namespace vellumark
