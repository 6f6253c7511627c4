#pragma once

#include "editing/workbench.h"
#include "picture/colour.h"
#include "picture/pixel_rect.h"

namespace vellumark {

// The "Image Options" fields as a command reads them.
struct ImageOptions {
    bool borderLine = false;
    bool titleSpace = false;
    int surroundSize = 10;
    Colour formColor = Colour::fromRgb(255, 255, 255);
    int gradients = 4;
};

// What the resize commands read from the window at the moment they run.
struct ResizeContext {
    PixelRect displayed; // the working picture's displayed rectangle
    int clientWidth = 0;
    int clientHeight = 0;
    ImageOptions options;
};

constexpr Colour kFrameColour = Colour::fromRgb(192, 192, 192);

// "Resize Image" (no switch), "Resize + Whitespace" and "Resize + Surround": the working
// picture becomes a 24-bit bitmap of its displayed size, alone or on a background. Returns
// true when the picture was replaced, after which the window fits itself to it. With no
// working picture nothing happens. A result that would have no pixels, or too many, is
// refused with a message before anything changes, the step-back copy included.
bool ResizePicture(Workbench& workbench, bool whitespace, bool surround,
                   const ResizeContext& context);

// The result of a rotation command: whether the picture was first resized (the window then
// fits itself to it) and whether anything happened at all.
struct RotationResult {
    bool rotated = false;
    bool resized = false;
};

// "Rotate Image Right" (clockwise) and "Rotate Image Left". A working picture that is not a
// bitmap is first resized as "Resize Image" does. With no working picture nothing happens:
// the step-back copy is the user's only undo.
RotationResult RotateImage(Workbench& workbench, bool clockwise, const ResizeContext& context);

// The client area as the window shows it: the background, then the working picture in its
// displayed rectangle without smoothing, converted from its colour profile to sRGB. 24 bits
// a pixel.
QImage RenderClientArea(const PictureContainer& picture, int clientWidth, int clientHeight,
                        const ImageOptions& options);

// The view of a picture in its displayed rectangle: nearest-neighbour, so every pixel shown
// is a pixel of the picture.
QImage ScaledView(const QImage& bitmap, int width, int height);

} // namespace vellumark
