#pragma once

#include <QImage>

namespace vellumark {

// Quarter turns in place. Pixels move whole, unchanged; the result is 24 bits a pixel (a
// 32-bit bitmap loses its fourth byte). Width and height are exchanged.
void RotateBitmapRight(QImage& bitmap);
void RotateBitmapLeft(QImage& bitmap);

} // namespace vellumark
