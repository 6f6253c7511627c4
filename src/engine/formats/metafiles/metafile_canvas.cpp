#include "formats/metafiles/metafile_canvas.h"

#include "error.h"
#include "formats/reader.h"
#include "formats/readers.h"

#include <QFontMetricsF>
#include <QLineF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellumark::metafile {

namespace {

// Target pixels all drawing of one playback may touch: a few seconds of filling at most.
constexpr std::int64_t kMaxPaintedPixels = std::int64_t(1) << 32;
constexpr std::int64_t kMaxBitmapPixels = kMaxPicturePixels;
constexpr std::int64_t kMaxRecords = std::int64_t(1) << 24;
constexpr std::size_t kMaxSavedStates = 1024;
constexpr int kMaxFontPixels = 16384;
// The widest pen the painter takes; wider would cover any target anyway.
constexpr double kMaxPenWidth = 32000;

// Mapping modes.
enum : int {
    kMmText = 1,
    kMmLoMetric = 2,
    kMmHiMetric = 3,
    kMmLoEnglish = 4,
    kMmHiEnglish = 5,
    kMmTwips = 6,
    kMmIsotropic = 7,
    kMmAnisotropic = 8,
};

// Text alignment and text output options.
enum : std::uint32_t {
    kTaUpdateCp = 1,
    kTaRight = 2,
    kTaCenter = 6,
    kTaBottom = 8,
    kTaBaseline = 24,
    kEtoOpaque = 2,
    kEtoClipped = 4,
};

// Pixel edges of a rectangle in target pixels: the right column and bottom row are outside.
QRect pixelEdges(const QRectF& rect) {
    const QRectF r = rect.normalized();
    const int left = int(std::lround(std::clamp(r.left(), -1e9, 1e9)));
    const int top = int(std::lround(std::clamp(r.top(), -1e9, 1e9)));
    const int right = int(std::lround(std::clamp(r.right(), -1e9, 1e9)));
    const int bottom = int(std::lround(std::clamp(r.bottom(), -1e9, 1e9)));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

double linearScale(const QTransform& t) {
    return std::sqrt(std::abs(t.determinant()));
}

// Shapes this far out are beyond what the raster engine handles well, and never visible.
bool validBounds(const QRectF& r) {
    constexpr double kFar = 1e7;
    return std::isfinite(r.left()) && std::isfinite(r.top()) && std::isfinite(r.right()) &&
           std::isfinite(r.bottom()) && std::abs(r.left()) < kFar && std::abs(r.right()) < kFar &&
           std::abs(r.top()) < kFar && std::abs(r.bottom()) < kFar;
}

// Dashes along very long lines cost one segment each; such lines are drawn solid.
void solidOnLongLines(QPen& pen, const QRectF& bounds) {
    if (pen.style() != Qt::NoPen && pen.style() != Qt::SolidLine &&
        bounds.width() + bounds.height() > 1e5) {
        pen.setStyle(Qt::SolidLine);
    }
}

bool finite(const QTransform& t) {
    return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m21()) &&
           std::isfinite(t.m22()) && std::isfinite(t.dx()) && std::isfinite(t.dy());
}

QImage imageOfGraphic(const Graphic& graphic) {
    const auto* raster = dynamic_cast<const RasterGraphic*>(&graphic);
    return raster ? raster->image() : QImage();
}

} // namespace

Canvas::Canvas(QPainter& painter, const QRectF& target, const Setup& setup, Budget& budget)
    : painter_(painter), target_(target), original_(painter.worldTransform()), setup_(setup),
      budget_(budget) {
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
    state_.clip = QRegion(pixelEdges(target));
    if (setup_.windowFillsTarget) {
        state_.windowOrg = setup_.window.topLeft();
        state_.windowExt = setup_.window.size();
    }
    applyClip();
}

Canvas::~Canvas() {
    painter_.restore();
}

bool Canvas::exhausted() const {
    return exhausted_;
}

bool Canvas::countRecord() {
    if (++budget_.records > kMaxRecords) {
        exhausted_ = true;
    }
    return !exhausted_;
}

void Canvas::selectObject(const Object& object) {
    if (const auto* pen = std::get_if<Pen>(&object)) {
        state_.pen = *pen;
    } else if (const auto* brush = std::get_if<Brush>(&object)) {
        state_.brush = *brush;
    } else if (const auto* font = std::get_if<Font>(&object)) {
        state_.font = *font;
    } else if (const auto* palette = std::get_if<Palette>(&object)) {
        state_.palette = *palette;
    }
}

void Canvas::selectStockObject(std::uint32_t index) {
    auto solidBrush = [this](int grey) {
        state_.brush = Brush{};
        state_.brush.colour = QColor(grey, grey, grey);
    };
    switch (index) {
    case 0:  // WHITE_BRUSH
    case 18: // DC_BRUSH
        solidBrush(255);
        break;
    case 1:
        solidBrush(0xC0);
        break;
    case 2:
        solidBrush(0x80);
        break;
    case 3:
        solidBrush(0x40);
        break;
    case 4:
        solidBrush(0);
        break;
    case 5: // NULL_BRUSH
        state_.brush = Brush{};
        state_.brush.style = 1;
        break;
    case 6: // WHITE_PEN
        state_.pen = Pen{};
        state_.pen.colour = Qt::white;
        break;
    case 7:  // BLACK_PEN
    case 19: // DC_PEN
        state_.pen = Pen{};
        break;
    case 8: // NULL_PEN
        state_.pen = Pen{};
        state_.pen.style = 5;
        break;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 16:
    case 17:
        state_.font = Font{};
        break;
    case 15:
        state_.palette.reset();
        break;
    default:
        break;
    }
}

// --- mapping -------------------------------------------------------------------------------

void Canvas::setMapMode(int mode) {
    if (mode >= kMmText && mode <= kMmAnisotropic) {
        state_.mapMode = mode;
    }
}

void Canvas::setWindowOrg(QPointF origin) {
    state_.windowOrg = origin;
}

void Canvas::setWindowExt(QSizeF extent) {
    if (extent.width() != 0 && extent.height() != 0) {
        state_.windowExt = extent;
    }
}

void Canvas::setViewportOrg(QPointF origin) {
    state_.viewportOrg = origin;
}

void Canvas::setViewportExt(QSizeF extent) {
    if (extent.width() != 0 && extent.height() != 0) {
        state_.viewportExt = extent;
    }
}

void Canvas::offsetWindowOrg(QPointF delta) {
    state_.windowOrg += delta;
}

void Canvas::offsetViewportOrg(QPointF delta) {
    state_.viewportOrg += delta;
}

void Canvas::scaleWindowExt(double xNum, double xDenom, double yNum, double yDenom) {
    if (xDenom != 0 && yDenom != 0) {
        setWindowExt(QSizeF(state_.windowExt.width() * xNum / xDenom,
                            state_.windowExt.height() * yNum / yDenom));
    }
}

void Canvas::scaleViewportExt(double xNum, double xDenom, double yNum, double yDenom) {
    if (xDenom != 0 && yDenom != 0) {
        setViewportExt(QSizeF(state_.viewportExt.width() * xNum / xDenom,
                              state_.viewportExt.height() * yNum / yDenom));
    }
}

void Canvas::setWorldTransform(const QTransform& transform) {
    if (finite(transform) && transform.isInvertible()) {
        state_.world = transform;
    }
}

void Canvas::modifyWorldTransform(const QTransform& transform, int mode) {
    switch (mode) {
    case 1: // MWT_IDENTITY
        state_.world = QTransform();
        break;
    case 2: // MWT_LEFTMULTIPLY: the new transform applies first
        setWorldTransform(transform * state_.world);
        break;
    case 3: // MWT_RIGHTMULTIPLY
        setWorldTransform(state_.world * transform);
        break;
    case 4: // MWT_SET
        setWorldTransform(transform);
        break;
    default:
        break;
    }
}

QTransform Canvas::logicalToDevice() const {
    const State& s = state_;
    double sx = 1;
    double sy = 1;
    QPointF viewportOrg = s.viewportOrg;
    if (setup_.windowFillsTarget) {
        // The window spans the target whatever the records set for the viewport.
        sx = target_.width() / s.windowExt.width();
        sy = target_.height() / s.windowExt.height();
        viewportOrg = target_.topLeft();
    } else {
        const double mmX = setup_.pixelsPerMmX;
        const double mmY = setup_.pixelsPerMmY;
        switch (s.mapMode) {
        case kMmLoMetric:
            sx = 0.1 * mmX;
            sy = -0.1 * mmY;
            break;
        case kMmHiMetric:
            sx = 0.01 * mmX;
            sy = -0.01 * mmY;
            break;
        case kMmLoEnglish:
            sx = 0.254 * mmX;
            sy = -0.254 * mmY;
            break;
        case kMmHiEnglish:
            sx = 0.0254 * mmX;
            sy = -0.0254 * mmY;
            break;
        case kMmTwips:
            sx = 25.4 / 1440 * mmX;
            sy = -25.4 / 1440 * mmY;
            break;
        case kMmIsotropic:
        case kMmAnisotropic:
            sx = s.viewportExt.width() / s.windowExt.width();
            sy = s.viewportExt.height() / s.windowExt.height();
            if (s.mapMode == kMmIsotropic) {
                const double size = std::min(std::abs(sx), std::abs(sy));
                sx = std::copysign(size, sx);
                sy = std::copysign(size, sy);
            }
            break;
        default:
            break;
        }
    }
    const QTransform page = QTransform::fromTranslate(-s.windowOrg.x(), -s.windowOrg.y()) *
                            QTransform::fromScale(sx, sy) *
                            QTransform::fromTranslate(viewportOrg.x(), viewportOrg.y());
    return s.world * page;
}

QTransform Canvas::logicalToTarget() const {
    return logicalToDevice() * setup_.deviceToTarget;
}

bool Canvas::axisAligned(const QTransform& t) const {
    return t.m12() == 0 && t.m21() == 0 && t.type() <= QTransform::TxScale;
}

// --- states --------------------------------------------------------------------------------

void Canvas::saveDc() {
    if (saved_.size() < kMaxSavedStates) {
        saved_.push_back(state_);
    }
}

void Canvas::restoreDc(int which) {
    const std::int64_t count = std::int64_t(saved_.size());
    const std::int64_t index = which < 0 ? count + which : std::int64_t(which) - 1;
    if (which == 0 || index < 0 || index >= count) {
        return;
    }
    state_ = saved_[std::size_t(index)];
    saved_.resize(std::size_t(index));
    applyClip();
}

// --- clipping ------------------------------------------------------------------------------

void Canvas::applyClip() {
    painter_.setWorldTransform(original_);
    painter_.setClipRegion(state_.clip);
}

void Canvas::intersectClip(const QRectF& rect) {
    state_.clip &= QRegion(pixelEdges(logicalToTarget().mapRect(rect)));
    applyClip();
}

void Canvas::excludeClip(const QRectF& rect) {
    state_.clip -= QRegion(pixelEdges(logicalToTarget().mapRect(rect)));
    applyClip();
}

void Canvas::offsetClip(QPointF delta) {
    const QTransform t = logicalToTarget();
    const QPointF moved = t.map(delta) - t.map(QPointF(0, 0));
    if (std::abs(moved.x()) < 1e6 && std::abs(moved.y()) < 1e6) {
        state_.clip.translate(int(std::lround(moved.x())), int(std::lround(moved.y())));
        state_.clip &= QRegion(pixelEdges(target_));
        applyClip();
    }
}

void Canvas::resetClip() {
    state_.clip = QRegion(pixelEdges(target_));
    applyClip();
}

void Canvas::selectDeviceClip(const std::vector<QRectF>& rects, int mode) {
    const QRegion whole(pixelEdges(target_));
    QRegion region;
    for (const QRectF& rect : rects) {
        region |= QRegion(pixelEdges(setup_.deviceToTarget.mapRect(rect))) & whole;
    }
    switch (mode) {
    case 1: // RGN_AND
        state_.clip &= region;
        break;
    case 2: // RGN_OR
        state_.clip |= region;
        break;
    case 3: // RGN_XOR
        state_.clip ^= region;
        break;
    case 4: // RGN_DIFF
        state_.clip -= region;
        break;
    default: // RGN_COPY; no rectangles resets the clipping
        state_.clip = rects.empty() ? whole : region;
        break;
    }
    applyClip();
}

// --- drawing helpers -----------------------------------------------------------------------

bool Canvas::spendArea(const QRectF& targetRect) {
    if (exhausted_) {
        return false;
    }
    const QRectF visible = targetRect.normalized().intersected(target_);
    const double area = visible.isValid() ? visible.width() * visible.height() : 0;
    budget_.paintedPixels += std::int64_t(area) + 1;
    if (budget_.paintedPixels > kMaxPaintedPixels) {
        exhausted_ = true;
        return false;
    }
    return visible.isValid() && !visible.isEmpty();
}

bool Canvas::spendBitmap(std::int64_t pixels) {
    if (pixels <= 0 || pixels > kMaxBitmapPixels - budget_.bitmapPixels) {
        return false;
    }
    budget_.bitmapPixels += pixels;
    return true;
}

QPen Canvas::makePen(const QTransform& logicalToTarget) const {
    const Pen& pen = state_.pen;
    if ((pen.style & 0x0F) == 5) { // PS_NULL
        return Qt::NoPen;
    }
    QColor colour = pen.colour;
    if (state_.rop2 == 1) {
        colour = Qt::black;
    } else if (state_.rop2 == 16) {
        colour = Qt::white;
    }
    QPen qpen(colour);
    const double width = std::min(pen.width, kMaxPenWidth);
    const double targetWidth = pen.cosmetic ? 0 : width * linearScale(logicalToTarget);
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
        const int hatch = brush.hatch >= 0 && brush.hatch < 6 ? brush.hatch : 0;
        return QBrush(colour, kHatches[hatch]);
    }
    case 3: // BS_PATTERN
    case 5: // BS_DIBPATTERN
    case 6: // BS_DIBPATTERNPT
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
    default:
        break;
    }
    painter_.setCompositionMode(mode);
    const bool opaqueHatch = state_.brush.style == 2 && state_.opaqueBackground;
    painter_.setBackgroundMode(opaqueHatch ? Qt::OpaqueMode : Qt::TransparentMode);
    painter_.setBackground(state_.backgroundColour);
    return true;
}

void Canvas::draw(const QPainterPath& shape, bool fill, bool stroke) {
    if (pathOpen_) {
        addToPath(shape, false);
        return;
    }
    const QTransform t = logicalToTarget();
    if (!finite(t)) {
        return;
    }
    QPen pen = stroke ? makePen(t) : QPen(Qt::NoPen);
    const double margin = pen.style() == Qt::NoPen ? 1 : pen.widthF() * linearScale(t) + 2;
    const QRectF bounds =
        t.mapRect(shape.controlPointRect()).adjusted(-margin, -margin, margin, margin);
    if (!validBounds(bounds)) {
        return;
    }
    solidOnLongLines(pen, bounds);
    budget_.paintedPixels += shape.elementCount();
    if (!spendArea(bounds) || !prepareRop2()) {
        return;
    }
    painter_.setWorldTransform(t * original_);
    painter_.setPen(pen);
    painter_.setBrush(fill ? makeBrush() : QBrush(Qt::NoBrush));
    painter_.drawPath(shape);
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Rectangles and ellipses under a plain scaling are drawn on whole target pixels, with the
// right column and bottom row left out as the records mean them.
void Canvas::drawDeviceBox(const QRectF& box, bool ellipse, QSizeF corner) {
    const QTransform t = logicalToTarget();
    if (pathOpen_ || !finite(t) || !axisAligned(t)) {
        QPainterPath shape;
        const QRectF r = box.normalized();
        if (ellipse) {
            shape.addEllipse(r);
        } else if (corner.isValid() && !corner.isEmpty()) {
            shape.addRoundedRect(r, corner.width() / 2, corner.height() / 2);
        } else {
            shape.addRect(r);
        }
        draw(shape, true, true);
        return;
    }
    QRect edges = pixelEdges(t.mapRect(box));
    QPen pen = makePen(t);
    if (pen.style() != Qt::NoPen && !pen.isCosmetic()) {
        pen.setWidthF(std::min(pen.widthF() * linearScale(t), kMaxPenWidth));
    }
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
    painter_.setWorldTransform(original_);
    painter_.setPen(pen);
    painter_.setBrush(makeBrush());
    if (ellipse) {
        painter_.drawEllipse(shape);
    } else if (corner.isValid() && !corner.isEmpty()) {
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
        path_.moveTo(logicalToDevice().map(point));
    }
}

void Canvas::addToPath(const QPainterPath& shape, bool continueFigure) {
    const QPainterPath mapped = logicalToDevice().map(shape);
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
    for (; i + 2 < points.size(); i += 3) {
        shape.cubicTo(points[i], points[i + 1], points[i + 2]);
    }
    if (fromCurrent) {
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
    drawDeviceBox(box, false, QSizeF(std::abs(corner.width()), std::abs(corner.height())));
}

void Canvas::ellipse(const QRectF& box) {
    drawDeviceBox(box, true, QSizeF());
}

QPainterPath Canvas::arcPath(ArcKind kind, const QRectF& box, QPointF start, QPointF end) const {
    const QRectF r = box.normalized();
    const QPointF centre = r.center();
    const double rx = std::max(r.width() / 2, 1e-9);
    const double ry = std::max(r.height() / 2, 1e-9);
    auto angleOf = [&](QPointF p) {
        return std::atan2(-(p.y() - centre.y()) / ry, (p.x() - centre.x()) / rx) * 180 /
               std::numbers::pi;
    };
    const double a0 = angleOf(start);
    const double a1 = angleOf(end);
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
    const QRectF pixel(std::floor(at.x()), std::floor(at.y()), 1, 1);
    if (!spendArea(pixel)) {
        return;
    }
    painter_.setWorldTransform(original_);
    painter_.fillRect(pixel, colour);
}

void Canvas::text(QPointF reference, const QString& text, const std::vector<double>& advances,
                  std::uint32_t options, const std::optional<QRectF>& rect) {
    if (pathOpen_ || exhausted_) {
        return;
    }
    const QTransform t = logicalToTarget();
    if (!finite(t)) {
        return;
    }
    const QTransform linear(t.m11(), t.m12(), t.m21(), t.m22(), 0, 0);
    const double xScale = QLineF(QPointF(0, 0), linear.map(QPointF(1, 0))).length();
    const double yScale = QLineF(QPointF(0, 0), linear.map(QPointF(0, 1))).length();

    // The background box the options ask for comes first, even without text.
    if (rect && (options & kEtoOpaque)) {
        const QRectF box = t.mapRect(rect->normalized());
        if (spendArea(box)) {
            painter_.setWorldTransform(original_);
            painter_.fillRect(pixelEdges(box), state_.backgroundColour);
        }
    }
    if (text.isEmpty()) {
        return;
    }

    const Font& font = state_.font;
    QFont qfont;
    if (!font.face.isEmpty()) {
        qfont.setFamily(font.face);
    }
    qfont.setWeight(QFont::Weight(std::clamp(font.weight == 0 ? 400 : font.weight, 1, 1000)));
    qfont.setItalic(font.italic);
    qfont.setUnderline(font.underline);
    qfont.setStrikeOut(font.strikeOut);
    double pixels = font.height == 0 ? 16 : std::abs(font.height) * yScale;
    if (font.height > 0) {
        // A positive height is the whole cell, not just the characters.
        qfont.setPixelSize(100);
        const QFontMetricsF sample(qfont);
        const double cell = sample.ascent() + sample.descent();
        if (cell > 0) {
            pixels = pixels * 100 / cell;
        }
    }
    if (!(pixels >= 1)) {
        return;
    }
    qfont.setPixelSize(int(std::lround(std::min<double>(pixels, kMaxFontPixels))));
    const QFontMetricsF metrics(qfont);

    std::vector<double> offsets; // target pixels from the start
    double width = 0;
    if (!advances.empty()) {
        offsets.reserve(std::size_t(text.size()));
        for (qsizetype i = 0; i < text.size(); ++i) {
            offsets.push_back(width);
            const double advance = i < qsizetype(advances.size()) ? advances[std::size_t(i)] : 0;
            width += std::clamp(advance * xScale, -1e6, 1e6);
        }
    } else {
        width = metrics.horizontalAdvance(text);
    }

    const std::uint32_t align = state_.textAlign;
    const QPointF origin = t.map((align & kTaUpdateCp) ? state_.position : reference);
    double x = 0;
    if ((align & kTaCenter) == kTaCenter) {
        x = -width / 2;
    } else if (align & kTaRight) {
        x = -width;
    }
    double baseline = metrics.ascent();
    if ((align & kTaBaseline) == kTaBaseline) {
        baseline = 0;
    } else if (align & kTaBottom) {
        baseline = -metrics.descent();
    }
    if (align & kTaUpdateCp) {
        const double advance = xScale > 0 ? width / xScale : 0;
        state_.position += QPointF((align & kTaRight) ? -advance : advance, 0);
    }

    QTransform placement = QTransform::fromTranslate(origin.x(), origin.y());
    placement.rotate(-double(font.escapement) / 10);
    const QRectF box(x, baseline - metrics.ascent(), width, metrics.ascent() + metrics.descent());
    const QRectF placed = placement.mapRect(box);
    if (!validBounds(placed) || !spendArea(placed) || !prepareRop2()) {
        return;
    }
    if (rect && (options & kEtoClipped)) {
        painter_.setWorldTransform(original_);
        painter_.setClipRect(t.mapRect(rect->normalized()), Qt::IntersectClip);
    }
    painter_.setWorldTransform(placement * original_);
    if (state_.opaqueBackground) {
        painter_.fillRect(box, state_.backgroundColour);
    }
    painter_.setFont(qfont);
    painter_.setPen(state_.textColour);
    if (offsets.empty()) {
        painter_.drawText(QPointF(x, baseline), text);
    } else {
        for (qsizetype i = 0; i < text.size(); ++i) {
            qsizetype length = 1;
            if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                length = 2;
            }
            painter_.drawText(QPointF(x + offsets[std::size_t(i)], baseline), text.mid(i, length));
            i += length - 1;
        }
    }
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (rect && (options & kEtoClipped)) {
        applyClip();
    }
}

void Canvas::patBlt(const QRectF& rect, std::uint32_t rop) {
    if (pathOpen_) {
        return;
    }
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
        brush = QBrush(Qt::white);
        mode = QPainter::RasterOp_NotDestination;
        break;
    case kRopPatInvert:
        mode = QPainter::RasterOp_SourceXorDestination;
        break;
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

void Canvas::stretchBlt(const QImage& src, const QRectF& srcRect, const QRectF& dest,
                        std::uint32_t rop) {
    if (pathOpen_ || src.isNull()) {
        return;
    }
    const std::uint32_t code = (rop >> 16) & 0xFF;
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (code) {
    case kRopBlackness:
    case kRopWhiteness:
    case kRopDstInvert:
    case kRopPatCopy:
    case kRopPatInvert:
    case kRopDest:
        patBlt(dest, rop);
        return;
    case kRopSrcPaint:
        mode = QPainter::RasterOp_SourceOrDestination;
        break;
    case kRopSrcAnd:
        mode = QPainter::RasterOp_SourceAndDestination;
        break;
    case kRopSrcInvert:
        mode = QPainter::RasterOp_SourceXorDestination;
        break;
    case kRopSrcErase:
        mode = QPainter::RasterOp_SourceAndNotDestination;
        break;
    case kRopNotSrcCopy:
        mode = QPainter::RasterOp_NotSource;
        break;
    case kRopNotSrcErase:
        mode = QPainter::RasterOp_NotSourceAndNotDestination;
        break;
    case kRopMergePaint:
        mode = QPainter::RasterOp_NotSourceOrDestination;
        break;
    default:
        break;
    }

    // Mirroring is asked for by a source or destination of negative size.
    const bool mirrorX = (srcRect.width() < 0) != (dest.width() < 0);
    const bool mirrorY = (srcRect.height() < 0) != (dest.height() < 0);
    const QRectF source = srcRect.normalized();
    QRectF destination = dest.normalized();
    if (source.isEmpty() || destination.isEmpty()) {
        return;
    }
    // Only the part of the source inside the bitmap is drawn, on its share of the target.
    const QRectF inside = source.intersected(QRectF(src.rect()));
    if (inside.isEmpty()) {
        return;
    }
    {
        const double fx0 = (inside.left() - source.left()) / source.width();
        const double fx1 = (inside.right() - source.left()) / source.width();
        const double fy0 = (inside.top() - source.top()) / source.height();
        const double fy1 = (inside.bottom() - source.top()) / source.height();
        const double x0 = mirrorX ? 1 - fx1 : fx0;
        const double x1 = mirrorX ? 1 - fx0 : fx1;
        const double y0 = mirrorY ? 1 - fy1 : fy0;
        const double y1 = mirrorY ? 1 - fy0 : fy1;
        destination = QRectF(destination.left() + x0 * destination.width(),
                             destination.top() + y0 * destination.height(),
                             (x1 - x0) * destination.width(), (y1 - y0) * destination.height());
    }

    const QTransform t = logicalToTarget();
    if (!finite(t)) {
        return;
    }
    // Under a plain scaling the bitmap lands on whole target pixels.
    const bool onPixels = axisAligned(t);
    const QRectF drawn = onPixels ? QRectF(pixelEdges(t.mapRect(destination))) : destination;
    QTransform placement = onPixels ? original_ : t * original_;
    const QRectF bounds = onPixels ? drawn : t.mapRect(drawn);
    if (drawn.isEmpty() || !validBounds(bounds) || !spendArea(bounds)) {
        return;
    }
    if (mirrorX || mirrorY) {
        const QPointF centre = drawn.center();
        placement = QTransform::fromTranslate(-centre.x(), -centre.y()) *
                    QTransform::fromScale(mirrorX ? -1 : 1, mirrorY ? -1 : 1) *
                    QTransform::fromTranslate(centre.x(), centre.y()) * placement;
    }
    const bool scaled = std::abs(drawn.width() * linearScale(placement) - inside.width()) > 0.5 ||
                        std::abs(drawn.height() * linearScale(placement) - inside.height()) > 0.5;
    painter_.setWorldTransform(placement);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, state_.halftone && scaled);
    painter_.setCompositionMode(mode);
    painter_.drawImage(drawn, src, inside);
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

// --- paths ---------------------------------------------------------------------------------

void Canvas::beginPath() {
    pathOpen_ = true;
    path_ = QPainterPath();
}

void Canvas::endPath() {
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
    QPainterPath shape = path_;
    path_ = QPainterPath();
    shape.setFillRule(state_.winding ? Qt::WindingFill : Qt::OddEvenFill);
    const QTransform deviceToTarget = setup_.deviceToTarget;
    QPen pen = stroke ? makePen(logicalToTarget()) : QPen(Qt::NoPen);
    if (pen.style() != Qt::NoPen && !pen.isCosmetic()) {
        // The pen's width is logical; the path is in device units.
        const double width = pen.widthF() * linearScale(logicalToDevice());
        pen.setWidthF(std::isfinite(width) ? std::min(width, kMaxPenWidth) : 1);
    }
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
    if (pathOpen_ || path_.isEmpty()) {
        return;
    }
    QPainterPath shape = path_;
    path_ = QPainterPath();
    shape.setFillRule(state_.winding ? Qt::WindingFill : Qt::OddEvenFill);
    const QPolygon polygon = setup_.deviceToTarget.map(shape).toFillPolygon().toPolygon();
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
    default:
        state_.clip &= region;
        break;
    }
    applyClip();
}

// --- bitmaps -------------------------------------------------------------------------------

namespace {

std::uint32_t u32At(std::span<const std::uint8_t> b, std::size_t at) {
    if (at + 4 > b.size()) {
        return 0;
    }
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) |
           (std::uint32_t(b[at + 2]) << 16) | (std::uint32_t(b[at + 3]) << 24);
}

std::uint16_t u16At(std::span<const std::uint8_t> b, std::size_t at) {
    if (at + 2 > b.size()) {
        return 0;
    }
    return std::uint16_t(b[at] | (b[at + 1] << 8));
}

struct DibLayout {
    std::size_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    unsigned bits = 0;
    std::size_t colours = 0;   // colour table entries
    std::size_t masksSize = 0; // bit masks after a 40-byte header
};

std::optional<DibLayout> layoutOf(std::span<const std::uint8_t> info) {
    DibLayout layout;
    layout.headerSize = u32At(info, 0);
    if (layout.headerSize == 12) {
        layout.width = u16At(info, 4);
        layout.height = u16At(info, 6);
        layout.bits = u16At(info, 10);
    } else if (layout.headerSize >= 16 && layout.headerSize <= info.size()) {
        layout.width = std::int32_t(u32At(info, 4));
        layout.height = std::abs(std::int64_t(std::int32_t(u32At(info, 8))));
        layout.bits = u16At(info, 14);
        const std::uint32_t compression = u32At(info, 16);
        const std::uint32_t used = layout.headerSize >= 36 ? u32At(info, 32) : 0;
        if (layout.bits <= 8) {
            const std::size_t full = std::size_t(1) << layout.bits;
            layout.colours = (used == 0 || used > full) ? full : used;
        }
        if (layout.headerSize == 40 && (compression == 3 || compression == 6)) {
            layout.masksSize = compression == 6 ? 16 : 12;
        }
    } else {
        return std::nullopt;
    }
    if (layout.headerSize == 12 && layout.bits <= 8) {
        layout.colours = std::size_t(1) << layout.bits;
    }
    if (layout.bits > 32) {
        return std::nullopt;
    }
    return layout;
}

} // namespace

QImage decodeDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits, int usage,
                 Canvas& canvas) {
    const std::optional<DibLayout> layout = layoutOf(info);
    if (!layout || layout->width <= 0 || layout->height <= 0 || layout->width > kMaxPicturePixels ||
        layout->height > kMaxPicturePixels || layout->width * layout->height > kMaxPicturePixels ||
        !canvas.spendBitmap(layout->width * layout->height)) {
        return {};
    }
    QByteArray header;
    if (usage == 1) {
        // DIB_PAL_COLORS: the colour table holds indices into the selected palette.
        const std::optional<Palette>& palette = canvas.palette();
        const std::size_t tableAt = layout->headerSize + layout->masksSize;
        if (!palette || palette->entries.empty() || tableAt + 2 * layout->colours > info.size()) {
            return {};
        }
        header.append(reinterpret_cast<const char*>(info.data()), qsizetype(tableAt));
        for (std::size_t i = 0; i < layout->colours; ++i) {
            const std::size_t index = u16At(info, tableAt + 2 * i);
            const QRgb colour = palette->entries[std::min(index, palette->entries.size() - 1)];
            const char entry[4] = {char(qBlue(colour)), char(qGreen(colour)), char(qRed(colour)),
                                   0};
            header.append(entry, 4);
        }
    } else {
        header.append(reinterpret_cast<const char*>(info.data()), qsizetype(info.size()));
    }
    QByteArray file("BM");
    const std::uint32_t offset = std::uint32_t(14 + header.size());
    const std::uint32_t size = std::uint32_t(offset + bits.size());
    for (std::uint32_t value : {size, 0u, offset}) {
        for (int i = 0; i < 4; ++i) {
            file.append(char((value >> (8 * i)) & 0xFF));
        }
    }
    file += header;
    file.append(reinterpret_cast<const char*>(bits.data()), qsizetype(bits.size()));
    try {
        const std::unique_ptr<Graphic> graphic = readBmp(
            {{reinterpret_cast<const std::uint8_t*>(file.constData()), std::size_t(file.size())},
             {}});
        return graphic ? imageOfGraphic(*graphic) : QImage();
    } catch (const Error&) {
        return {};
    }
}

QImage decodePackedDib(std::span<const std::uint8_t> packed, int usage, Canvas& canvas) {
    const std::optional<DibLayout> layout = layoutOf(packed);
    if (!layout) {
        return {};
    }
    const std::size_t entrySize = usage == 1 ? 2 : (layout->headerSize == 12 ? 3 : 4);
    const std::size_t infoSize =
        layout->headerSize + layout->masksSize + layout->colours * entrySize;
    if (infoSize > packed.size()) {
        return {};
    }
    return decodeDib(packed.first(infoSize), packed.subspan(infoSize), usage, canvas);
}

} // namespace vellumark::metafile
