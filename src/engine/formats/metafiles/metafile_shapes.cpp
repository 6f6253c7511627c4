/*
 * Draws the lines, figures, pixels, pattern fills and paths that records ask for. A figure is
 * built in logical units, its bounds in target pixels are charged to the budget by spendArea,
 * prepareRop2 sets the painter's mixing mode, and the mode goes back to plain painting afterwards.
 * Rectangles and ellipses take a separate way on whole target pixels when the mapping allows it.
 * Between beginPath and endPath figures are collected in path_ instead, in reference-device units,
 * until paintPath or selectClipPath uses them up. Connected drawing starts at state_.position and
 * moves it on.
 */
#include "formats/metafiles/metafile_canvas.h"

#include "formats/metafiles/metafile_canvas_support.h"
#include "formats/reader.h"

#include <QLineF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellumark::metafile {

namespace {

// Target pixels all drawing of one playback may touch: a few seconds of filling at most.
constexpr std::int64_t kMaxPaintedPixels = std::int64_t(1) << 32;
// All bitmaps of one playback together may have as many pixels as this limit for a single picture.
constexpr std::int64_t kMaxBitmapPixels = kMaxPicturePixels;

} // namespace

// --- drawing helpers -----------------------------------------------------------------------

bool Canvas::spendArea(const QRectF& targetRect) {
    // False tells the caller not to draw, because the figure misses the target or a limit is
    // reached. Once exhausted_ is set, later calls fail at once.
    if (exhausted_) {
        return false;
    }
    const QRectF visible = targetRect.normalized().intersected(target_);
    const double area = visible.isValid() ? visible.width() * visible.height() : 0;
    // Only the part inside the target counts, plus one, so that figures outside the target use up
    // the budget too. A visible part of 10.5 by 10 pixels costs 106.
    budget_.paintedPixels += std::int64_t(area) + 1;
    if (budget_.paintedPixels > kMaxPaintedPixels) {
        exhausted_ = true;
        return false;
    }
    return visible.isValid() && !visible.isEmpty();
}

bool Canvas::spendBitmap(std::int64_t pixels) {
    // Comparing with what is left, rather than adding first, can't overflow. A refused bitmap
    // costs nothing and doesn't end playback.
    if (pixels <= 0 || pixels > kMaxBitmapPixels - budget_.bitmapPixels) {
        return false;
    }
    budget_.bitmapPixels += pixels;
    return true;
}

// A wide pen comes back with its width in logical units. Callers that paint in other units,
// drawDeviceBox and paintPath, must rescale it; a thin pen is cosmetic and needs no change.
QPen Canvas::makePen(const QTransform& logicalToTarget) const {
    const Pen& pen = state_.pen;
    if ((pen.style & 0x0F) == 5) { // PS_NULL
        return Qt::NoPen;
    }
    QColor colour = pen.colour;
    // Modes 1 and 16 paint black and white whatever the pen's colour. They are settled here and in
    // makeBrush by the colour, so prepareRop2 has no case for them.
    if (state_.rop2 == 1) {
        colour = Qt::black;
    } else if (state_.rop2 == 16) {
        colour = Qt::white;
    }
    QPen qpen(colour);
    const double width = std::min(pen.width, kMaxPenWidth);
    // The scale is the square root of the area factor: 2 across and 8 down give 4.
    const double targetWidth = pen.cosmetic ? 0 : width * linearScale(logicalToTarget);
    // Below 1.5 target pixels the line is one pixel wide: width 2 at scale 0.5 is thin, width 3 is
    // not. The comparison is negated so that NaN counts as thin too.
    if (!(targetWidth >= 1.5) || !std::isfinite(targetWidth)) {
        qpen.setWidth(1);
        qpen.setCosmetic(true);
        qpen.setCapStyle(Qt::FlatCap);
    } else {
        qpen.setWidthF(width);
        qpen.setCapStyle(pen.endCap == 0x100   ? Qt::SquareCap
                         : pen.endCap == 0x200 ? Qt::FlatCap
                                               : Qt::RoundCap);
        qpen.setJoinStyle(pen.join == 0x1000   ? Qt::BevelJoin
                          : pen.join == 0x2000 ? Qt::MiterJoin
                                               : Qt::RoundJoin);
    }
    // Styles not listed, 6 among them, stay solid.
    switch (pen.style & 0x0F) {
    case 1:
        qpen.setStyle(Qt::DashLine);
        break;
    case 2:
    case 7:
    case 8:
        qpen.setStyle(Qt::DotLine);
        break;
    case 3:
        qpen.setStyle(Qt::DashDotLine);
        break;
    case 4:
        qpen.setStyle(Qt::DashDotDotLine);
        break;
    default:
        break;
    }
    return qpen;
}

// Callers get NoBrush for the null style. For a hatched brush this gives only the colour of the
// lines; what shows between them is set by prepareRop2.
QBrush Canvas::makeBrush() const {
    const Brush& brush = state_.brush;
    QColor colour = brush.colour;
    if (state_.rop2 == 1) {
        colour = Qt::black;
    } else if (state_.rop2 == 16) {
        colour = Qt::white;
    }
    switch (brush.style) {
    case 1: // BS_NULL
        return Qt::NoBrush;
    case 2: { // BS_HATCHED
        static constexpr Qt::BrushStyle kHatches[] = {Qt::HorPattern,   Qt::VerPattern,
                                                      Qt::FDiagPattern, Qt::BDiagPattern,
                                                      Qt::CrossPattern, Qt::DiagCrossPattern};
        // A hatch number outside the table is drawn with horizontal lines, which keeps the index
        // in range.
        const int hatch = brush.hatch >= 0 && brush.hatch < 6 ? brush.hatch : 0;
        return QBrush(colour, kHatches[hatch]);
    }
    case 3: // BS_PATTERN
    case 5: // BS_DIBPATTERN
    case 6: // BS_DIBPATTERNPT
        // A pattern brush without an image falls back to its plain colour.
        if (!brush.pattern.isNull()) {
            return QBrush(brush.pattern);
        }
        return QBrush(colour);
    default:
        return QBrush(colour);
    }
}

bool Canvas::prepareRop2() {
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (state_.rop2) {
    // This mode leaves the target as it is, so the caller skips drawing. The painter has not been
    // changed yet at this point.
    case 11: // R2_NOP
        return false;
    case 4: // R2_NOTCOPYPEN
        mode = QPainter::RasterOp_NotSource;
        break;
    case 6: // R2_NOT
        mode = QPainter::RasterOp_NotDestination;
        break;
    case 7: // R2_XORPEN
        mode = QPainter::RasterOp_SourceXorDestination;
        break;
    case 9: // R2_MASKPEN
        mode = QPainter::RasterOp_SourceAndDestination;
        break;
    case 15: // R2_MERGEPEN
        mode = QPainter::RasterOp_SourceOrDestination;
        break;
    // Modes without a case paint as an ordinary copy.
    default:
        break;
    }
    painter_.setCompositionMode(mode);
    // With an opaque background the gaps between hatch lines take the background colour; otherwise
    // what lies beneath shows through.
    const bool opaqueHatch = state_.brush.style == 2 && state_.opaqueBackground;
    painter_.setBackgroundMode(opaqueHatch ? Qt::OpaqueMode : Qt::TransparentMode);
    painter_.setBackground(state_.backgroundColour);
    return true;
}

void Canvas::draw(const QPainterPath& shape, bool fill, bool stroke) {
    // While a path is open nothing is painted, and fill and stroke are ignored: the record that
    // later uses the path decides them.
    if (pathOpen_) {
        addToPath(shape, false);
        return;
    }
    const QTransform t = logicalToTarget();
    if (!finite(t)) {
        return;
    }
    QPen pen = stroke ? makePen(t) : QPen(Qt::NoPen);
    // The margin makes room for the pen's width. It also gives a horizontal or vertical line,
    // whose own bounds have no height or width, an area that spendArea doesn't turn down as empty.
    const double margin = pen.style() == Qt::NoPen ? 1 : pen.widthF() * linearScale(t) + 2;
    const QRectF bounds =
        t.mapRect(shape.controlPointRect()).adjusted(-margin, -margin, margin, margin);
    if (!validBounds(bounds)) {
        return;
    }
    solidOnLongLines(pen, bounds);
    // Elements are charged besides the area, since a figure with very many points costs time even
    // when it is tiny.
    budget_.paintedPixels += shape.elementCount();
    // spendArea comes first. If either call returns false, the mixing mode is still the plain one
    // and needs no reset.
    if (!spendArea(bounds) || !prepareRop2()) {
        return;
    }
    // The logical mapping applies first, then the transform the painter came with.
    painter_.setWorldTransform(t * original_);
    painter_.setPen(pen);
    painter_.setBrush(fill ? makeBrush() : QBrush(Qt::NoBrush));
    painter_.drawPath(shape);
    // setPixel paints without choosing a mode, so each figure must leave the plain one behind.
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Rectangles and ellipses under a plain scaling are drawn on whole target pixels, with the
// right column and bottom row left out as the records mean them.
void Canvas::drawDeviceBox(const QRectF& box, bool ellipse, QSizeF corner) {
    const QTransform t = logicalToTarget();
    // An open path needs the logical shape, and under rotation or shear the box has no edges along
    // pixel columns. Both go through draw, which also drops a mapping that is not finite.
    if (pathOpen_ || !finite(t) || !axisAligned(t)) {
        QPainterPath shape;
        const QRectF r = box.normalized();
        if (ellipse) {
            shape.addEllipse(r);
        } else if (corner.isValid() && !corner.isEmpty()) {
            // The corner is the full width and height of the rounding ellipse, hence the halves.
            shape.addRoundedRect(r, corner.width() / 2, corner.height() / 2);
        } else {
            shape.addRect(r);
        }
        draw(shape, true, true);
        return;
    }
    // A box from 10.4 to 20.6 across has its edges at 10 and 21, so it covers columns 10 to 20.
    // The shape below is then 10 wide, with its outline on columns 10 and 20.
    QRect edges = pixelEdges(t.mapRect(box));
    QPen pen = makePen(t);
    if (pen.style() != Qt::NoPen && !pen.isCosmetic()) {
        // Painting here is in target pixels, so the logical width is scaled by hand.
        pen.setWidthF(std::min(pen.widthF() * linearScale(t), kMaxPenWidth));
    }
    // Only a plain rectangle may be cut to the target. An ellipse or rounded corners fitted into
    // the smaller box would have another form.
    const bool plain = !ellipse && !(corner.isValid() && !corner.isEmpty());
    if (plain && edges.width() >= 1 && edges.height() >= 1) {
        // Parts far outside the target are cut off; the outline there would not show.
        const int margin = int(std::min(pen.widthF(), 1e6)) + 2;
        edges &= pixelEdges(target_).adjusted(-margin, -margin, margin, margin);
    }
    if (edges.width() < 1 || edges.height() < 1 || !validBounds(QRectF(edges)) ||
        !spendArea(edges) || !prepareRop2()) {
        return;
    }
    solidOnLongLines(pen, QRectF(edges));
    // Without a pen the figure is one pixel smaller; with one, the outline runs along the
    // last column and row.
    const QRectF shape(edges.left(), edges.top(), edges.width() - 1, edges.height() - 1);
    // The edges are already target pixels, so the logical mapping must not be applied again.
    painter_.setWorldTransform(original_);
    painter_.setPen(pen);
    painter_.setBrush(makeBrush());
    if (ellipse) {
        painter_.drawEllipse(shape);
    } else if (corner.isValid() && !corner.isEmpty()) {
        // Mapping the corner as a rectangle keeps the radii positive under a flipped axis, and
        // taking its size drops the offset.
        const QSizeF radii = t.mapRect(QRectF(QPointF(0, 0), corner)).size() / 2;
        painter_.drawRoundedRect(shape, radii.width(), radii.height());
    } else if (pen.style() == Qt::NoPen) {
        painter_.fillRect(shape, painter_.brush());
    } else {
        painter_.drawRect(shape);
    }
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// --- drawing -------------------------------------------------------------------------------

void Canvas::moveTo(QPointF point) {
    state_.position = point;
    if (pathOpen_) {
        // The position stays logical, while the open path takes the point in device units.
        path_.moveTo(logicalToDevice().map(point));
    }
}

void Canvas::addToPath(const QPainterPath& shape, bool continueFigure) {
    // Points are mapped when they are added, so later changes of window, viewport or world
    // transform don't move what the path already holds.
    const QPainterPath mapped = logicalToDevice().map(shape);
    // Connecting carries the current figure on, so that it can be closed and filled as one.
    // addPath would begin a new figure; it is used for separate shapes and for an empty path.
    if (continueFigure && path_.elementCount() > 0) {
        path_.connectPath(mapped);
    } else {
        path_.addPath(mapped);
    }
}

void Canvas::lineTo(QPointF point) {
    polylineTo(QPolygonF({point}));
}

void Canvas::polyline(const QPolygonF& points) {
    if (points.size() < 2) {
        return;
    }
    QPainterPath shape;
    shape.addPolygon(points);
    draw(shape, false, true);
}

void Canvas::polylineTo(const QPolygonF& points) {
    if (points.isEmpty()) {
        return;
    }
    QPolygonF line;
    line.reserve(points.size() + 1);
    // The old position must go in before it is replaced below. The position moves to the last
    // point even if the line turns out not to be drawn.
    line << state_.position;
    line << points;
    state_.position = points.last();
    if (pathOpen_) {
        QPainterPath shape;
        shape.addPolygon(line);
        addToPath(shape, true);
        return;
    }
    QPainterPath shape;
    shape.addPolygon(line);
    draw(shape, false, true);
}

void Canvas::polygon(const QPolygonF& points) {
    if (points.size() < 2) {
        return;
    }
    QPainterPath shape;
    shape.setFillRule(state_.winding ? Qt::WindingFill : Qt::OddEvenFill);
    shape.addPolygon(points);
    shape.closeSubpath();
    draw(shape, true, true);
}

void Canvas::polyPolygon(const std::vector<QPolygonF>& polygons) {
    QPainterPath shape;
    shape.setFillRule(state_.winding ? Qt::WindingFill : Qt::OddEvenFill);
    // The polygons share one path so that the fill rule works across them: under the odd-even
    // rule, one inside another leaves a hole. Those with fewer than two points are skipped.
    for (const QPolygonF& points : polygons) {
        if (points.size() >= 2) {
            shape.addPolygon(points);
            shape.closeSubpath();
        }
    }
    if (!shape.isEmpty()) {
        draw(shape, true, true);
    }
}

void Canvas::polyPolyline(const std::vector<QPolygonF>& polylines) {
    QPainterPath shape;
    for (const QPolygonF& points : polylines) {
        if (points.size() >= 2) {
            // Each polyline starts a figure of its own, so no line joins it to the one before.
            shape.addPolygon(points);
        }
    }
    if (!shape.isEmpty()) {
        draw(shape, false, true);
    }
}

void Canvas::polyBezier(const QPolygonF& points, bool fromCurrent) {
    QPainterPath shape;
    qsizetype i = 0;
    if (fromCurrent) {
        shape.moveTo(state_.position);
    } else {
        if (points.isEmpty()) {
            return;
        }
        shape.moveTo(points[0]);
        i = 1;
    }
    // Each curve takes two control points and an end point. Eight points without the current
    // position make a start and two curves; the eighth is left over and ignored.
    for (; i + 2 < points.size(); i += 3) {
        shape.cubicTo(points[i], points[i + 1], points[i + 2]);
    }
    if (fromCurrent) {
        // With too few points for a curve this is still the old position, so nothing moves.
        state_.position = shape.currentPosition();
        if (pathOpen_) {
            addToPath(shape, true);
            return;
        }
    }
    draw(shape, false, true);
}

void Canvas::rectangle(const QRectF& box) {
    drawDeviceBox(box, false, QSizeF());
}

void Canvas::roundRect(const QRectF& box, QSizeF corner) {
    // A negative corner would make the size invalid and the corners square, so the signs are
    // dropped.
    drawDeviceBox(box, false, QSizeF(std::abs(corner.width()), std::abs(corner.height())));
}

void Canvas::ellipse(const QRectF& box) {
    drawDeviceBox(box, true, QSizeF());
}

QPainterPath Canvas::arcPath(ArcKind kind, const QRectF& box, QPointF start, QPointF end) const {
    const QRectF r = box.normalized();
    const QPointF centre = r.center();
    // A box without width or height would otherwise lead to a division by zero in angleOf.
    const double rx = std::max(r.width() / 2, 1e-9);
    const double ry = std::max(r.height() / 2, 1e-9);
    // Only the direction from the centre counts, so the points need not lie on the ellipse.
    // Dividing by the radii treats the ellipse as a circle, and y is negated because it grows
    // downwards while angles run counter-clockwise. In a box of 20 by 10 at the origin, the point
    // (10, 0) gives 90 degrees.
    auto angleOf = [&](QPointF p) {
        return std::atan2(-(p.y() - centre.y()) / ry, (p.x() - centre.x()) / rx) * 180 /
               std::numbers::pi;
    };
    const double a0 = angleOf(start);
    const double a1 = angleOf(end);
    // The added 720 keeps the remainder from being negative. From 90 to 0 degrees the sum is 630
    // and the sweep 270; clockwise, 360 is taken off and -90 is left. Equal angles mean the whole
    // ellipse in either direction.
    double sweep = std::fmod(a1 - a0 + 720, 360);
    if (sweep <= 1e-9) {
        sweep = 360;
    }
    if (state_.clockwise) {
        sweep = sweep - 360;
        if (sweep >= -1e-9) {
            sweep = -360;
        }
    }
    QPainterPath shape;
    if (kind == ArcKind::Pie) {
        shape.moveTo(centre);
        shape.arcTo(r, a0, sweep);
        shape.closeSubpath();
    } else if (kind == ArcKind::ArcTo) {
        shape.moveTo(state_.position);
        // A scratch path finds where the arc begins, so that a straight line can lead there from
        // the current position.
        QPainterPath arcStart;
        arcStart.arcMoveTo(r, a0);
        shape.lineTo(arcStart.currentPosition());
        shape.arcTo(r, a0, sweep);
    } else {
        shape.arcMoveTo(r, a0);
        shape.arcTo(r, a0, sweep);
        if (kind == ArcKind::Chord) {
            shape.closeSubpath();
        }
    }
    return shape;
}

void Canvas::arc(ArcKind kind, const QRectF& box, QPointF start, QPointF end) {
    const QPainterPath shape = arcPath(kind, box, start, end);
    const bool closed = kind == ArcKind::Chord || kind == ArcKind::Pie;
    // ArcTo is the one kind that moves the current position, to the end of the arc, and carries on
    // an open figure.
    if (kind == ArcKind::ArcTo) {
        state_.position = shape.currentPosition();
        if (pathOpen_) {
            addToPath(shape, true);
            return;
        }
    }
    draw(shape, closed, true);
}

void Canvas::setPixel(QPointF point, QColor colour) {
    if (pathOpen_) {
        return;
    }
    const QPointF at = logicalToTarget().map(point);
    if (!std::isfinite(at.x()) || !std::isfinite(at.y())) {
        return;
    }
    // The pixel is the one that contains the point: 3.7 falls in column 3.
    const QRectF pixel(std::floor(at.x()), std::floor(at.y()), 1, 1);
    if (!spendArea(pixel)) {
        return;
    }
    painter_.setWorldTransform(original_);
    painter_.fillRect(pixel, colour);
}

void Canvas::patBlt(const QRectF& rect, std::uint32_t rop) {
    if (pathOpen_) {
        return;
    }
    // The operation is in the third byte: 0x00F00021 gives 0xF0, kRopPatCopy.
    const std::uint32_t code = (rop >> 16) & 0xFF;
    if (code == kRopDest) {
        return;
    }
    const QTransform t = logicalToTarget();
    if (!finite(t)) {
        return;
    }
    const QRect edges = pixelEdges(t.mapRect(rect));
    if (edges.width() < 1 || edges.height() < 1 || !spendArea(edges)) {
        return;
    }
    QBrush brush = makeBrush();
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (code) {
    case kRopBlackness:
        brush = QBrush(Qt::black);
        break;
    case kRopWhiteness:
        brush = QBrush(Qt::white);
        break;
    case kRopDstInvert:
        // Inverting needs no colour, but the selected brush may be null, and the check below would
        // then skip the fill. Any solid brush does.
        brush = QBrush(Qt::white);
        mode = QPainter::RasterOp_NotDestination;
        break;
    case kRopPatInvert:
        mode = QPainter::RasterOp_SourceXorDestination;
        break;
    // Codes without a case, kRopPatCopy among them, paint the brush over the target.
    default:
        break;
    }
    if (brush.style() == Qt::NoBrush) {
        return;
    }
    painter_.setWorldTransform(original_);
    painter_.setCompositionMode(mode);
    painter_.fillRect(edges, brush);
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// --- paths ---------------------------------------------------------------------------------

void Canvas::beginPath() {
    pathOpen_ = true;
    path_ = QPainterPath();
}

void Canvas::endPath() {
    // The collected path is kept here for the fill, stroke or clip record that follows.
    pathOpen_ = false;
}

void Canvas::abortPath() {
    pathOpen_ = false;
    path_ = QPainterPath();
}

void Canvas::closeFigure() {
    if (pathOpen_) {
        path_.closeSubpath();
    }
}

void Canvas::paintPath(bool fill, bool stroke) {
    if (pathOpen_ || path_.isEmpty()) {
        path_ = QPainterPath();
        return;
    }
    // The path is taken out before the checks below, so it is used up even when nothing gets
    // painted.
    QPainterPath shape = path_;
    path_ = QPainterPath();
    // The fill rule is the one in force now, not the one set while the figures were added.
    shape.setFillRule(state_.winding ? Qt::WindingFill : Qt::OddEvenFill);
    const QTransform deviceToTarget = setup_.deviceToTarget;
    QPen pen = stroke ? makePen(logicalToTarget()) : QPen(Qt::NoPen);
    if (pen.style() != Qt::NoPen && !pen.isCosmetic()) {
        // The pen's width is logical; the path is in device units.
        const double width = pen.widthF() * linearScale(logicalToDevice());
        // Width 5 at a logical-to-device scale of 4 becomes 20, which deviceToTarget then brings
        // to target pixels. A width that is not finite becomes 1.
        pen.setWidthF(std::isfinite(width) ? std::min(width, kMaxPenWidth) : 1);
    }
    // The two pixels around the path keep a single straight line from having an empty area.
    const QRectF bounds = deviceToTarget.mapRect(shape.controlPointRect()).adjusted(-2, -2, 2, 2);
    if (!validBounds(bounds)) {
        return;
    }
    solidOnLongLines(pen, bounds);
    budget_.paintedPixels += shape.elementCount();
    if (!spendArea(bounds) || !prepareRop2()) {
        return;
    }
    painter_.setWorldTransform(deviceToTarget * original_);
    painter_.setPen(pen);
    painter_.setBrush(fill ? makeBrush() : QBrush(Qt::NoBrush));
    painter_.drawPath(shape);
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Canvas::fillPath() {
    paintPath(true, false);
}

void Canvas::strokePath() {
    paintPath(false, true);
}

void Canvas::strokeAndFillPath() {
    paintPath(true, true);
}

void Canvas::selectClipPath(int mode) {
    // A path that is still open, or empty, leaves the clip unchanged.
    if (pathOpen_ || path_.isEmpty()) {
        return;
    }
    QPainterPath shape = path_;
    path_ = QPainterPath();
    shape.setFillRule(state_.winding ? Qt::WindingFill : Qt::OddEvenFill);
    // Regions consist of whole pixels, so curves become a polygon whose points are rounded to
    // target pixels.
    const QPolygon polygon = setup_.deviceToTarget.map(shape).toFillPolygon().toPolygon();
    // Cutting the region to the target means that even mode 5, which replaces the clip, can't
    // reach beyond the picture.
    const QRegion region = QRegion(polygon, state_.winding ? Qt::WindingFill : Qt::OddEvenFill) &
                           QRegion(pixelEdges(target_));
    switch (mode) {
    case 2:
        state_.clip |= region;
        break;
    case 3:
        state_.clip ^= region;
        break;
    case 4:
        state_.clip -= region;
        break;
    case 5:
        state_.clip = region;
        break;
    // Mode 1 and unknown modes intersect, which can only narrow the clip.
    default:
        state_.clip &= region;
        break;
    }
    applyClip();
}

} // namespace vellumark::metafile
