#include "title/label_anchor.h"

#include <array>

namespace vellumark {

namespace {

struct CornerName {
    LabelCorner corner;
    const char* name;
};

const std::array<CornerName, 5> kCornerNames = {{
    {LabelCorner::TopLeft, "top-left"},
    {LabelCorner::TopRight, "top-right"},
    {LabelCorner::BottomLeft, "bottom-left"},
    {LabelCorner::BottomRight, "bottom-right"},
    {LabelCorner::Centre, "centre"},
}};

// The label's left when centred over the picture, before the offset.
int centredStart(int start, int length, int labelLength) {
    return start + (length - labelLength) / 2;
}

} // namespace

std::optional<LabelCorner> parseLabelCorner(const QString& name) {
    for (const CornerName& entry : kCornerNames) {
        if (name == QLatin1String(entry.name)) {
            return entry.corner;
        }
    }
    return std::nullopt;
}

QString labelCornerName(LabelCorner corner) {
    for (const CornerName& entry : kCornerNames) {
        if (entry.corner == corner) {
            return QString::fromLatin1(entry.name);
        }
    }
    return {};
}

QPoint anchoredLabelPosition(const LabelAnchor& anchor, const PixelRect& displayed,
                             QSize labelSize) {
    const int w = labelSize.width();
    const int h = labelSize.height();
    switch (anchor.corner) {
    case LabelCorner::TopLeft:
        return {displayed.left + anchor.dx, displayed.top + anchor.dy};
    case LabelCorner::TopRight:
        return {displayed.right - anchor.dx - w, displayed.top + anchor.dy};
    case LabelCorner::BottomLeft:
        return {displayed.left + anchor.dx, displayed.bottom - anchor.dy - h};
    case LabelCorner::BottomRight:
        return {displayed.right - anchor.dx - w, displayed.bottom - anchor.dy - h};
    case LabelCorner::Centre:
        return {centredStart(displayed.left, displayed.width(), w) + anchor.dx,
                centredStart(displayed.top, displayed.height(), h) + anchor.dy};
    }
    return {displayed.left, displayed.top};
}

LabelAnchor nearestLabelAnchor(QPoint topLeft, QSize labelSize, const PixelRect& displayed) {
    // Doubled coordinates keep the halves exact.
    const bool right = 2 * topLeft.x() + labelSize.width() > displayed.left + displayed.right;
    const bool bottom = 2 * topLeft.y() + labelSize.height() > displayed.top + displayed.bottom;
    LabelAnchor anchor;
    anchor.corner = bottom ? (right ? LabelCorner::BottomRight : LabelCorner::BottomLeft)
                           : (right ? LabelCorner::TopRight : LabelCorner::TopLeft);
    anchor.dx =
        right ? displayed.right - (topLeft.x() + labelSize.width()) : topLeft.x() - displayed.left;
    anchor.dy = bottom ? displayed.bottom - (topLeft.y() + labelSize.height())
                       : topLeft.y() - displayed.top;
    return anchor;
}

} // namespace vellumark
