#pragma once

#include "picture/colour.h"
#include "picture/pixel_rect.h"
#include "title/label_anchor.h"
#include "title/title_look.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

namespace vellumark {

class Workbench;

// The 3-D dark shadow and 3-D light colours of the raised and sunken looks.
constexpr QRgb kDecorationDark = 0xFF696969;
constexpr QRgb kDecorationLight = 0xFFE3E3E3;

// The decoration's offset in pixels: 1 below 80 points, 2 from 80, 3 from 160, ...
int decorationOffset(const QFont& font);

// Everything "ADD TITLE TEXT" reads when it runs.
struct StampRequest {
    bool labelVisible = false;
    QPoint labelPosition; // the label's left and top over the picture
    // Set when the label is held to a corner: the text then keeps that corner in the
    // picture's own pixels, whatever the scale.
    std::optional<LabelAnchor> anchor;
    TitleLook look;
    int decoration = 2;      // FontDecor's item index: 0 raised, 1 sunken, anything else none
    int mergeValue = 0;      // MergeVal as read; 0 or less stamps solid
    PixelRect displayedRect; // where the picture is shown in the client area
};

// The scale from the window to the picture: the picture's width over the displayed width.
double stampScale(QSize pictureSize, const PixelRect& displayedRect);

// What the stamp draws, in the picture's pixels: the label's place and font, and the
// decoration offset, background margin and corner ellipse, as the window shows them
// multiplied by the scale; the outline and shadow from the picture's font.
struct StampGeometry {
    QFont font;
    QRect textRect;
    int decorationOffset = 1;
    int margin = 2;
    int corner = 12;
    int outline = 0;
    int shadow = 0;
};
StampGeometry stampGeometry(const StampRequest& request, QSize pictureSize);

enum class StampResult { NothingToStamp, Stamped, Refused };

struct StampOutcome {
    StampResult result = StampResult::NothingToStamp;
    QString message; // the refusal's text
};

// Draws the title into the working picture at the label's position, at the picture's own
// resolution when it is shown scaled. A refusal changes
// nothing; the step-back copy is saved only once every check has passed, and a picture of
// another depth becomes 24 bits first, so a merged stamp always applies. The colours are
// sRGB colours: a picture with a colour profile gets the values that show as them.
StampOutcome StampTitle(Workbench& workbench, const StampRequest& request);

// Blends source into destination in place with the source's top-left pixel at (x, y): a
// source pixel equal to key leaves the destination alone; any other gives each channel
// ((10 - amount) * destination + amount * source) / 10. An amount outside 1 to 10 is 10.
// Does nothing unless both are 24-bit bitmaps and the source lies wholly inside.
void MergeBitmaps(QImage* destination, const QImage* source, Colour key, int x, int y, int amount);

} // namespace vellumark
