/*
 * Draws one piece of metafile text with QPainter, working out size and spacing in target pixels.
 * The logical-to-target transform yields two scale factors and the anchor point. The glyphs are
 * then painted under just that point and the escapement, on top of the painter's original
 * transform, so a sheared mapping does not slant the letters. Order matters: the opaque box goes
 * under the text, and bounds, budget and raster operation are checked before the clip is narrowed,
 * so a refused text leaves no clip behind.
 */
#include "formats/metafiles/metafile_canvas.h"

#include "formats/metafiles/metafile_canvas_support.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellumark::metafile {

namespace {

constexpr int kMaxFontPixels = 16384;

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

} // namespace

void Canvas::text(QPointF reference, const QString& text, const std::vector<double>& advances,
                  std::uint32_t options, const std::optional<QRectF>& rect) {
    if (pathOpen_ || exhausted_) {
        return;
    }
    const QTransform t = logicalToTarget();
    if (!finite(t)) {
        return;
    }
    // Without the translation, the mapped unit vectors give the pixels per logical unit along each
    // axis. Being lengths, the scales do not turn negative when the mapping is mirrored.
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
            // Example: a cell of 24 pixels, in a face whose 100-pixel sample measures 120 from
            // ascent to descent, gives 24 * 100 / 120 = 20 pixels.
            pixels = pixels * 100 / cell;
        }
    }
    // Negated so that NaN is refused along with sizes below one pixel.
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
            // Characters beyond the end of the list advance by nothing, so they share one offset.
            const double advance = i < qsizetype(advances.size()) ? advances[std::size_t(i)] : 0;
            width += std::clamp(advance * xScale, -1e6, 1e6);
        }
    } else {
        width = metrics.horizontalAdvance(text);
    }

    const std::uint32_t align = state_.textAlign;
    const QPointF origin = t.map((align & kTaUpdateCp) ? state_.position : reference);
    double x = 0;
    // Centre is 6 and right is 2, so the whole centre mask has to be compared before the right
    // bit. Baseline (24) and bottom (8) overlap in the same way.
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
    // Escapement is in tenths of a degree counterclockwise, while a positive turn is clockwise on
    // a y-down device: 900 becomes -90 and the text runs upwards.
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
            // A pair is drawn in one call at the offset of its first half; the advance of its
            // second half still counts in the offsets after it.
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

} // namespace vellumark::metafile
