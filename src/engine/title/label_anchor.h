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
struct LabelAnchor {
    LabelCorner corner = LabelCorner::TopLeft;
    int dx = 0;
    int dy = 0;

    bool operator==(const LabelAnchor&) const = default;
};

// "top-left", "top-right", "bottom-left", "bottom-right", "centre"; nullopt for anything else.
std::optional<LabelCorner> parseLabelCorner(const QString& name);
QString labelCornerName(LabelCorner corner);

// Where the label of labelSize goes (its top-left) for the anchor over displayed.
QPoint anchoredLabelPosition(const LabelAnchor& anchor, const PixelRect& displayed,
                             QSize labelSize);

// The anchor of a label placed by hand at topLeft: the picture's corner nearest the label's
// centre, so the placement fits pictures of other sizes. Round-trips through
// anchoredLabelPosition for the same picture and label.
LabelAnchor nearestLabelAnchor(QPoint topLeft, QSize labelSize, const PixelRect& displayed);

} // namespace vellumark
