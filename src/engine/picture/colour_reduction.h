#pragma once

#include <QImage>
#include <QList>
#include <array>

namespace vellumark {

// The 20 static colours of the default palette, the first ten then the last ten.
const std::array<QRgb, 20>& defaultPaletteStaticColours();

// The palette size of a reduced picture and where the picture's own colours go in it.
constexpr int kReducedPaletteSize = 256;
constexpr int kFirstQuantisedEntry = 10;
constexpr int kMaxQuantisedColours = 236;

// Octree quantisation with 8 levels: the leaves' colours in depth-first order, at most
// maxColours of them. Whenever the tree holds more leaves than that, the deepest level with
// reducible nodes merges the children of its most recently created one. Each colour is its
// leaf's channel sums divided by its pixel count, truncated.
QList<QRgb> octreeColours(const QImage& bitmap, int maxColours = kMaxQuantisedColours);

// The 256-entry palette: the default palette's first ten colours, the quantised colours
// (entries without one are black), the default palette's last ten colours.
QList<QRgb> framedPalette(const QList<QRgb>& quantised);

// Each pixel's palette index, no dithering. Per cell of the colour cube cut into
// 32 x 32 x 32: a cell holding palette colours maps to the lowest such index; any other cell
// maps to the entry nearest (sum of absolute channel differences, lowest index on a tie) to
// the first pixel that falls into it. The result is an 8-bit indexed picture with the palette.
QImage mapToPalette(const QImage& bitmap, const QList<QRgb>& palette);

// The bitmap reduced to 256 colours as a GIF is written: octree colours framed by the
// default palette, then mapped.
QImage reduceTo256Colours(const QImage& bitmap);

} // namespace vellumark
