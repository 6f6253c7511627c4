#pragma once

#include <QImage>

namespace bench {

// A photo-like 24-bit picture: smooth shading with noise on top, so that codecs and filters
// meet detail as in a real photo. The same size always gives the same pixels.
QImage photoLikePicture(int width, int height);

// The 6000 x 4000 photo, made once per run.
const QImage& bigPhoto();

} // namespace bench
