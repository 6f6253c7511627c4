#pragma once

// Limits and geometry shared by the canvas's drawing files.

#include <QPen>
#include <QRect>
#include <QRectF>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace vellumark::metafile {

// The widest pen the painter takes; wider would cover any target anyway.
constexpr double kMaxPenWidth = 32000;

// Pixel edges of a rectangle in target pixels: the right column and bottom row are outside.
inline QRect pixelEdges(const QRectF& rect) {
    const QRectF r = rect.normalized();
    const int left = int(std::lround(std::clamp(r.left(), -1e9, 1e9)));
    const int top = int(std::lround(std::clamp(r.top(), -1e9, 1e9)));
    const int right = int(std::lround(std::clamp(r.right(), -1e9, 1e9)));
    const int bottom = int(std::lround(std::clamp(r.bottom(), -1e9, 1e9)));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

inline double linearScale(const QTransform& t) {
    return std::sqrt(std::abs(t.determinant()));
}

// Shapes this far out are beyond what the raster engine handles well, and never visible.
inline bool validBounds(const QRectF& r) {
    constexpr double kFar = 1e7;
    return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.right()) &&
           std::isfinite(r.bottom()) && std::abs(r.left()) < kFar && std::abs(r.right()) < kFar &&
           std::abs(r.top()) < kFar && std::abs(r.bottom()) < kFar;
}

// Dashes along very long lines cost one segment each; such lines are drawn solid.
inline void solidOnLongLines(QPen& pen, const QRectF& bounds) {
    if (pen.style() != Qt::NoPen && pen.style() != Qt::SolidLine &&
        bounds.width() + bounds.height() > 1e5) {
        pen.setStyle(Qt::SolidLine);
    }
}

inline bool finite(const QTransform& t) {
    return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m21()) &&
           std::isfinite(t.m22()) && std::isfinite(t.dx()) && std::isfinite(t.dy());
}

} // namespace vellumark::metafile
