#pragma once

#include "picture/pixel_rect.h"

namespace vellumark {

struct DisplaySwitches {
    bool stretch = false;
    bool proportional = true;
    bool center = false;
};

// Where a picture of pictureWidth x pictureHeight is drawn in a client area of
// clientWidth x clientHeight. With the main window's switches a picture that fits is shown
// at its own size from the top-left corner and a larger one is scaled down, proportions kept.
PixelRect DisplayedRect(int pictureWidth, int pictureHeight, int clientWidth, int clientHeight,
                        DisplaySwitches switches = {});

} // namespace vellumark
