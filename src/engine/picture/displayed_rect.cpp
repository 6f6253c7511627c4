#include "picture/displayed_rect.h"

namespace vellumark {

PixelRect DisplayedRect(int pictureWidth, int pictureHeight, int clientWidth, int clientHeight,
                        DisplaySwitches switches) {
    int w = pictureWidth;
    int h = pictureHeight;
    const int cw = clientWidth;
    const int ch = clientHeight;
    if (switches.stretch || (switches.proportional && (w > cw || h > ch))) {
        if (switches.proportional && w > 0 && h > 0) {
            const double aspect = double(w) / double(h);
            if (w > h) {
                w = cw;
                h = int(cw / aspect);
                if (h > ch) {
                    h = ch;
                    w = int(ch * aspect);
                }
            } else {
                h = ch;
                w = int(ch * aspect);
                if (w > cw) {
                    w = cw;
                    h = int(cw / aspect);
                }
            }
        } else {
            w = cw;
            h = ch;
        }
    }
    PixelRect rect{0, 0, w, h};
    if (switches.center) {
        const int dx = (cw - w) / 2;
        const int dy = (ch - h) / 2;
        rect = PixelRect{dx, dy, w + dx, h + dy};
    }
    return rect;
}

} // namespace vellumark
