#include "title/label_anchor.h"

#include <QRegularExpression>
#include <QtMath>
#include <algorithm>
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

int shorterSide(const PixelRect& displayed) {
    return std::min(displayed.width(), displayed.height());
}

int percentPixels(double percent, int side) {
    return qRound(percent * side / 100.0);
}

} // namespace

LabelAnchor anchorInPixels(const LabelAnchor& anchor, const PixelRect& displayed) {
    LabelAnchor pixels = anchor;
    if (anchor.dxPercent) {
        pixels.dx = percentPixels(*anchor.dxPercent, shorterSide(displayed));
    }
    if (anchor.dyPercent) {
        pixels.dy = percentPixels(*anchor.dyPercent, shorterSide(displayed));
    }
    pixels.dxPercent.reset();
    pixels.dyPercent.reset();
    return pixels;
}

LabelAnchor scaledAnchor(const LabelAnchor& anchor, double scale) {
    LabelAnchor scaled = anchor;
    if (scale != 1.0) {
        scaled.dx = qRound(anchor.dx * scale);
        scaled.dy = qRound(anchor.dy * scale);
    }
    return scaled;
}

bool parseAnchorOffset(const QString& text, int& pixels, std::optional<double>& percent) {
    static const QRegularExpression percentPattern(QStringLiteral("^(-?\\d{1,3}(\\.\\d+)?)%$"));
    const QRegularExpressionMatch match = percentPattern.match(text);
    if (match.hasMatch()) {
        percent = match.captured(1).toDouble();
        pixels = 0;
        return true;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) {
        return false;
    }
    pixels = value;
    percent.reset();
    return true;
}

QString anchorOffsetText(int pixels, const std::optional<double>& percent) {
    if (percent) {
        return QString::number(*percent, 'f', 2)
                   .remove(QRegularExpression(QStringLiteral("\\.?0+$"))) +
               QLatin1Char('%');
    }
    return QString::number(pixels);
}

LabelAnchor inPercent(const LabelAnchor& anchor, const PixelRect& displayed) {
    LabelAnchor percent = anchorInPixels(anchor, displayed);
    const int side = std::max(1, shorterSide(displayed));
    percent.dxPercent = qRound(percent.dx * 10000.0 / side) / 100.0;
    percent.dyPercent = qRound(percent.dy * 10000.0 / side) / 100.0;
    percent.dx = 0;
    percent.dy = 0;
    return percent;
}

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

QPoint anchoredLabelPosition(const LabelAnchor& given, const PixelRect& displayed,
                             QSize labelSize) {
    const LabelAnchor anchor = anchorInPixels(given, displayed);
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
