/*
 * Keeps the drawing state that metafile records change: selected objects, coordinate mapping,
 * clipping and the stack of saved states. Records alter state_, and the drawing code asks
 * logicalToTarget for the resulting transform when it needs it. Points go through the world
 * transform, the window-to-viewport mapping and then the step from device to target. The clip
 * region is kept in target pixels and has to be handed to the painter through applyClip after each
 * change.
 */
#include "formats/metafiles/metafile_canvas.h"

#include "formats/metafiles/metafile_canvas_support.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace vellumark::metafile {

namespace {

constexpr std::int64_t kMaxRecords = std::int64_t(1) << 24;
constexpr std::size_t kMaxSavedStates = 1024;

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

} // namespace

// The painter's transform is remembered on entry, because drawing replaces it and applyClip has to
// bring it back. The save here pairs with the restore in the destructor, so the painter must
// outlive the canvas.
Canvas::Canvas(QPainter& painter, const QRectF& target, const Setup& setup, Budget& budget)
    : painter_(painter), target_(target), original_(painter.worldTransform()), setup_(setup),
      budget_(budget) {
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
    state_.clip = QRegion(pixelEdges(target));
    if (setup_.windowFillsTarget) {
        // The initial window comes from the setup, but records can still move or resize it
        // afterwards.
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

// Returns false once playback should stop. The count is kept in the shared budget, so it carries
// on across canvases that use the same one. The call that takes it past 16777216 sets the flag,
// which this method does not clear.
bool Canvas::countRecord() {
    if (++budget_.records > kMaxRecords) {
        exhausted_ = true;
    }
    return !exhausted_;
}

// The object's contents go into state_, so saveDc and restoreDc cover the selection along with the
// mapping and the clip.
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

// Each pen, brush or font starts from a default object, so that no width, style or pattern of the
// previous one remains. Unlisted indices change nothing.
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
        // With no palette selected, decodeDib returns a null image for bitmaps whose colours are
        // palette indices.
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
    // Zero is refused because logicalToDevice divides by this extent. Negative values are allowed
    // and flip the axis.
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
        // Going through the setter means that a zero numerator leaves the old extent in place. A
        // width of 200 scaled by 1 / 2 becomes 100.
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
    // A transform that is not finite or can't be inverted is ignored and the previous one stays.
    // The multiplying modes below pass their product through here, so it is checked as well.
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

// Composes the mapping afresh from the current state, so the setters have nothing cached to
// update. The page part moves the window origin to zero, scales, then adds the viewport origin:
// with origin 10, scale 2 and viewport origin 5, x = 30 gives (30 - 10) * 2 + 5 = 45.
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
        // The metric, English and twips modes have fixed scales and ignore both extents. Their y
        // axis points up, hence the negative sy.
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
            // There are 1440 twips to an inch: at 96 / 25.4 pixels a millimetre, 1440 units cover
            // 96 pixels.
            sx = 25.4 / 1440 * mmX;
            sy = -25.4 / 1440 * mmY;
            break;
        case kMmIsotropic:
        case kMmAnisotropic:
            sx = s.viewportExt.width() / s.windowExt.width();
            sy = s.viewportExt.height() / s.windowExt.height();
            if (s.mapMode == kMmIsotropic) {
                // Both axes take the smaller scale but keep their own signs. A 200 x 100 viewport
                // over a 100 x 100 window gives 2 and 1, so both become 1.
                const double size = std::min(std::abs(sx), std::abs(sy));
                sx = std::copysign(size, sx);
                sy = std::copysign(size, sy);
            }
            break;
        // Text mode keeps the scale of 1, with y pointing down.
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

// True for translation and scaling, including negative scales. A quarter turn is excluded although
// it keeps edges straight, because its off-diagonal terms are not zero.
bool Canvas::axisAligned(const QTransform& t) const {
    return t.m12() == 0 && t.m21() == 0 && t.type() <= QTransform::TxScale;
}

// --- states --------------------------------------------------------------------------------

void Canvas::saveDc() {
    // At 1024 saved states further saves are ignored, which bounds the memory that a run of save
    // records can take.
    if (saved_.size() < kMaxSavedStates) {
        saved_.push_back(state_);
    }
}

void Canvas::restoreDc(int which) {
    const std::int64_t count = std::int64_t(saved_.size());
    // Negative numbers count back from the newest state and positive ones forward from 1. With
    // three saved, -1 picks index 2 and 1 picks index 0; 0 and numbers out of range do nothing.
    const std::int64_t index = which < 0 ? count + which : std::int64_t(which) - 1;
    if (which == 0 || index < 0 || index >= count) {
        return;
    }
    state_ = saved_[std::size_t(index)];
    // The restored state leaves the stack together with those saved after it.
    saved_.resize(std::size_t(index));
    // The painter still has the clip from before the restore.
    applyClip();
}

// --- clipping ------------------------------------------------------------------------------

void Canvas::applyClip() {
    painter_.setWorldTransform(original_);
    // The painter reads a region in its current world transform, so the original one must be set
    // first. The call replaces the painter's clip, so state_.clip has to describe the whole of it.
    painter_.setClipRegion(state_.clip);
}

void Canvas::intersectClip(const QRectF& rect) {
    // The rectangle is mapped when the record is played, so later mapping changes do not move the
    // clip. Under a rotation mapRect yields the enclosing upright box.
    state_.clip &= QRegion(pixelEdges(logicalToTarget().mapRect(rect)));
    applyClip();
}

void Canvas::excludeClip(const QRectF& rect) {
    state_.clip -= QRegion(pixelEdges(logicalToTarget().mapRect(rect)));
    applyClip();
}

void Canvas::offsetClip(QPointF delta) {
    const QTransform t = logicalToTarget();
    // Subtracting the mapped origin removes the translation and leaves only the scaled or rotated
    // distance.
    const QPointF moved = t.map(delta) - t.map(QPointF(0, 0));
    // The limit keeps the conversion to int in range, and a NaN fails the comparison too, so such
    // an offset is skipped.
    if (std::abs(moved.x()) < 1e6 && std::abs(moved.y()) < 1e6) {
        state_.clip.translate(int(std::lround(moved.x())), int(std::lround(moved.y())));
        // The shifted region is cut back so that it can't reach outside the target.
        state_.clip &= QRegion(pixelEdges(target_));
        applyClip();
    }
}

void Canvas::resetClip() {
    state_.clip = QRegion(pixelEdges(target_));
    applyClip();
}

// The rectangles are already in device units, so only deviceToTarget applies, not the world or
// window mapping. Each is limited to the target before it is merged, which keeps the combining
// modes from widening the clip beyond it.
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

} // namespace vellumark::metafile
