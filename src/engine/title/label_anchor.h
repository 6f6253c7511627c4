#pragma once

#include "picture/pixel_rect.h"

#include <QPoint>
#include <QSize>
#include <QString>
#include <optional>

namespace vellumark {

enum class LabelCorner { TopLeft, TopRight, BottomLeft, BottomRight, Centre };

// The title label held to a corner of the displayed picture: the label's own corner lies dx
// in from that side and dy in from the top or bottom. For the centre, the label's centre lies
// dx right and dy down of the picture's centre.
// dx and dy are pixels, or, when their percent is set, that percent of the displayed
// picture's shorter side.
struct LabelAnchor {
    LabelCorner corner = LabelCorner::TopLeft;
    int dx = 0;
    int dy = 0;
    std::optional<double> dxPercent;
    std::optional<double> dyPercent;

    bool operator==(const LabelAnchor&) const = default;
};

// "top-left", "top-right", "bottom-left", "bottom-right", "centre"; nullopt for anything else.
std::optional<LabelCorner> parseLabelCorner(const QString& name);
QString labelCornerName(LabelCorner corner);

// The anchor with its offsets in pixels over a picture shown as displayed.
LabelAnchor anchorInPixels(const LabelAnchor& anchor, const PixelRect& displayed);

// The anchor for the picture itself when it is shown at scale: pixel offsets multiplied by
// the scale (rounded), percents kept, as they are of whichever picture they lie over.
LabelAnchor scaledAnchor(const LabelAnchor& anchor, double scale);

// An offset as label-at takes it: whole pixels ("24") or a percent ("3%", "2.5%"). Sets
// pixels or percent; false for anything else.
bool parseAnchorOffset(const QString& text, int& pixels, std::optional<double>& percent);
// The offset as label-at writes it.
QString anchorOffsetText(int pixels, const std::optional<double>& percent);

// Where the label of labelSize goes (its top-left) for the anchor over displayed.
QPoint anchoredLabelPosition(const LabelAnchor& anchor, const PixelRect& displayed,
                             QSize labelSize);

// The anchor of a label placed by hand at topLeft: the picture's corner nearest the label's
// centre, so the placement fits pictures of other sizes. Round-trips through
// anchoredLabelPosition for the same picture and label.
LabelAnchor nearestLabelAnchor(QPoint topLeft, QSize labelSize, const PixelRect& displayed);

// The same anchor with its offsets as percents of the displayed picture's shorter side,
// rounded to two decimals.
LabelAnchor inPercent(const LabelAnchor& anchor, const PixelRect& displayed);

} // namespace vellumark
