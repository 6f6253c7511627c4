#pragma once

#include "picture/colour.h"
#include "picture/pixel_rect.h"

#include <QImage>
#include <cstdint>
#include <vector>

namespace vellumark {

// The item index of the "Gradient Background" choice; anything else acts as None.
enum GradientDirection {
    kGradientDown = 0,
    kGradientUp = 1,
    kGradientRight = 2,
    kGradientLeft = 3,
    kGradientNone = 4
};

// A colour moved towards white: each channel becomes round(v * p / 100) plus
// round(255 - p / 100 * 255), both rounded half to even, modulo 256. The byte values are
// taken as they stand, so a system colour is not translated first.
Colour ShadeColour(Colour colour, std::uint8_t percent);

// The colour of each of n lines running from start towards end; the end itself is never
// reached. Empty when n <= 0.
std::vector<Colour> GradientLineColours(Colour start, Colour end, int n);

// Paints rect with vertical lines from start (left) towards end (right), or horizontal ones
// from start (top) towards end (bottom). Pixels outside the canvas are left out; the line
// colours still count from the rectangle's own edge. The canvas is 24 or 32 bits a pixel.
void GradientLeftToRight(QImage& canvas, const PixelRect& rect, Colour start, Colour end);
void GradientTopToBottom(QImage& canvas, const PixelRect& rect, Colour start, Colour end);

// The background of the window and of the resize margins: the gradient of the direction,
// made from the base colour, or for None (and any unknown index) a solid fill of the base
// colour with system colours translated.
void PaintBackground(QImage& canvas, const PixelRect& rect, Colour base, int direction);

// True when the direction paints a gradient rather than a plain fill.
bool isGradientDirection(int direction);

} // namespace vellumark
