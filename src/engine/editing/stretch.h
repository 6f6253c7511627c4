#pragma once

#include <QImage>

namespace vellumark {

// Draws the whole source onto the whole target, scaled to the target's size. A reduction
// averages exactly the source area that falls into each target pixel (weighted by overlap,
// rounded to nearest); a same-size stretch copies the pixels unchanged. The source is 24 or
// 32 bits a pixel (other formats are converted first); the target must be 24 bits.
void StretchBitmap(const QImage& source, QImage& target);

} // namespace vellumark
