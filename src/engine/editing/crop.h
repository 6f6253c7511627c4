#pragma once

#include "editing/workbench.h"

#include <QSize>
#include <optional>

namespace vellumark {

// The Alt-drag crop on the picture. The rubber band is drawn into the working picture's own
// pixels and erased by drawing it again. Coordinates are picture-control pixels, used
// unchanged as picture pixels.
// The part of the picture a crop keeps; the sides may reach past the picture.
struct CropArea {
    int x = 0;
    int y = 0;
    long long width = 0;
    long long height = 0;
};

class CropDrag {
public:
    bool CropDragging = false;
    int CropStartX = 0;
    int CropStartY = 0;
    int CropEndX = 0;
    int CropEndY = 0;

    // A button pressed at (x, y). Without Alt nothing happens. An empty working picture first
    // becomes a white bitmap of the control's size. Returns true when the picture changed.
    bool mouseDown(Workbench& workbench, bool alt, int x, int y, QSize controlSize);
    // The mouse moved to (x, y) during a drag. Returns true when the picture changed.
    bool mouseMove(Workbench& workbench, int x, int y);
    // The button released. The band is erased; when the rectangle runs right and down and Alt
    // is still held, the working picture becomes the pixels inside it (white where the
    // rectangle leaves the picture). Saves no step-back copy. Returns true when the picture
    // changed (band erased or cropped).
    bool mouseUp(Workbench& workbench, bool alt);

    // mouseUp in two halves, so that the window can erase the band at once and leave the
    // copying of a large picture to a worker: ends the drag and erases the band, and returns
    // the rectangle to crop to when a crop is due. Sets changed when the picture changed.
    std::optional<CropArea> endDrag(Workbench& workbench, bool alt, bool& changed);
    // The working picture becomes the pixels inside area, white where it leaves the picture.
    static void cropTo(Workbench& workbench, const CropArea& area);

private:
    void drawBand(Workbench& workbench) const;
};

} // namespace vellumark
