#include "title/title_look.h"

#include "picture/bitmap.h"
#include "title/caption.h"
#include "title/title_font.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <algorithm>
#include <cstring>
#include <vector>

namespace vellumark {

QSize measureCaption(const QString& caption, const QFont& font) {
    const QFontMetrics metrics(titleDrawingFont(font));
    const QStringList lines = captionLines(caption);
    int width = 0;
    for (const QString& line : lines) {
        width = qMax(width, metrics.horizontalAdvance(line));
    }
    return QSize(width, int(lines.size()) * metrics.height());
}

void drawCaption(QPainter& painter, const QRect& rect, const QString& caption, const QFont& font,
                 const QColor& colour) {
    const QFont drawing = titleDrawingFont(font);
    const QFontMetrics metrics(drawing);
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setFont(drawing);
    painter.setPen(colour);
    painter.setBackgroundMode(Qt::TransparentMode);
    int baseline = rect.top() + metrics.ascent();
    for (const QString& line : captionLines(caption)) {
        painter.drawText(QPoint(rect.left(), baseline), line);
        baseline += metrics.height();
    }
    painter.restore();
}

namespace {

constexpr double kShadowOpacity = 0.6;

// The caption's glyphs as one shape, for the outline.
QPainterPath captionPath(const QRect& rect, const QString& caption, const QFont& drawing) {
    const QFontMetrics metrics(drawing);
    QPainterPath path;
    int baseline = rect.top() + metrics.ascent();
    for (const QString& line : captionLines(caption)) {
        path.addText(QPointF(rect.left(), baseline), drawing, line);
        baseline += metrics.height();
    }
    return path;
}

void fillOutline(QPainter& painter, const QPainterPath& glyphs, int width, const QColor& colour) {
    QPainterPathStroker stroker;
    stroker.setWidth(2.0 * width);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setCapStyle(Qt::RoundCap);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.fillPath(stroker.createStroke(glyphs), colour);
    painter.fillPath(glyphs, colour);
    painter.restore();
}

// One pass of a running box average over each row (or each column) of the mask's alpha.
void boxBlurAlpha(std::vector<int>& alpha, int width, int height, int radius, bool rows) {
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    const int step = rows ? 1 : width;
    std::vector<int> line(static_cast<size_t>(length));
    const int span = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        int* start = alpha.data() + (rows ? size_t(l) * width : size_t(l));
        for (int i = 0; i < length; ++i) {
            line[size_t(i)] = start[size_t(i) * step];
        }
        int sum = 0;
        for (int i = -radius; i <= radius; ++i) {
            sum += (i >= 0 && i < length) ? line[size_t(i)] : 0;
        }
        for (int i = 0; i < length; ++i) {
            start[size_t(i) * step] = sum / span;
            const int out = i - radius;
            const int in = i + radius + 1;
            sum -= (out >= 0) ? line[size_t(out)] : 0;
            sum += (in < length) ? line[size_t(in)] : 0;
        }
    }
}

void drawShadow(QPainter& painter, const QRect& rect, const QString& caption, const QFont& drawing,
                const QPainterPath* outlineGlyphs, int outline, int offset, const QColor& colour) {
    // The shape the shadow falls from: the text, and its outline when there is one.
    const QRect area = rect.marginsAdded(
        QMargins(outline + offset, outline + offset, outline + offset, outline + offset));
    QImage mask(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (mask.isNull()) {
        return;
    }
    mask.fill(Qt::transparent);
    {
        QPainter shape(&mask);
        shape.translate(-area.topLeft());
        if (outlineGlyphs) {
            shape.setClipRect(rect.marginsAdded(QMargins(outline, outline, outline, outline)));
            fillOutline(shape, *outlineGlyphs, outline, Qt::black);
        }
        drawCaption(shape, rect, caption, drawing, Qt::black);
    }
    const int width = mask.width();
    const int height = mask.height();
    std::vector<int> alpha(size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            alpha[size_t(y) * width + x] = qAlpha(row[x]);
        }
    }
    // Two box passes each way, each half the offset wide: a soft edge reaching about the
    // offset out.
    const int radius = (offset + 1) / 2;
    for (int pass = 0; pass < 2; ++pass) {
        boxBlurAlpha(alpha, width, height, radius, true);
        boxBlurAlpha(alpha, width, height, radius, false);
    }
    const QColor rgb = colour.toRgb();
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(mask.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int a = qRound(alpha[size_t(y) * width + x] * kShadowOpacity);
            row[x] = qPremultiply(qRgba(rgb.red(), rgb.green(), rgb.blue(), a));
        }
    }
    painter.drawImage(area.topLeft() + QPoint(offset, offset), mask);
}

} // namespace

TitleColours titleColours(const TitleLook& look, const QColor& beneath) {
    TitleColours colours{look.textColour, look.style.outlineColour, look.style.shadowColour,
                         look.backColour};
    if (look.style.autoColour) {
        const QColor under = !look.transparent   ? look.backColour
                             : beneath.isValid() ? beneath
                                                 : look.backColour;
        colours.text = readableTextColour(under);
        const QColor other =
            colours.text == QColor(0, 0, 0) ? QColor(255, 255, 255) : QColor(0, 0, 0);
        colours.outline = other;
        colours.shadow = other;
    }
    return colours;
}

QMargins styleReach(int outline, int shadow) {
    const int before = std::max(outline, 0);
    const int after = std::max(outline, 0) + 2 * std::max(shadow, 0);
    return QMargins(before, before, after, after);
}

void drawStyledCaption(QPainter& painter, const QRect& rect, const QString& caption,
                       const QFont& font, const TitleColours& colours, int outline, int shadow) {
    if (outline > 0 || shadow > 0) {
        const QFont drawing = titleDrawingFont(font);
        QPainterPath glyphs;
        if (outline > 0) {
            glyphs = captionPath(rect, caption, drawing);
        }
        if (shadow > 0) {
            drawShadow(painter, rect, caption, font, outline > 0 ? &glyphs : nullptr, outline,
                       shadow, colours.shadow);
        }
        if (outline > 0) {
            painter.save();
            painter.setClipRect(rect.marginsAdded(QMargins(outline, outline, outline, outline)),
                                Qt::IntersectClip);
            fillOutline(painter, glyphs, outline, colours.outline);
            painter.restore();
        }
    }
    drawCaption(painter, rect, caption, font, colours.text);
}

void paintTitleLabel(QPainter& painter, const QPoint& topLeft, const TitleLook& look,
                     const QColor& beneath) {
    const QRect rect(topLeft, measureCaption(look.caption, look.font));
    const TitleColours colours = titleColours(look, beneath);
    if (!look.transparent) {
        painter.fillRect(rect, colours.back);
    }
    const int pixels = titleDrawingFont(look.font).pixelSize();
    drawStyledCaption(painter, rect, look.caption, look.font, colours,
                      outlineWidth(look.style, pixels), shadowOffset(look.style, pixels));
}

void paintTitleLabelOnBitmap(QImage& bitmap, const QPoint& topLeft, const TitleLook& look,
                             const QColor& beneath) {
    const int pixels = titleDrawingFont(look.font).pixelSize();
    const QMargins reach =
        styleReach(outlineWidth(look.style, pixels), shadowOffset(look.style, pixels));
    paintOnBitmap(bitmap,
                  QRect(topLeft, measureCaption(look.caption, look.font)).marginsAdded(reach),
                  [&](QPainter& painter) { paintTitleLabel(painter, topLeft, look, beneath); });
}

QColor meanColour(const QImage& bitmap, const QRect& area) {
    const QRect region = area.intersected(bitmap.rect());
    if (region.isEmpty()) {
        return QColor(0, 0, 0);
    }
    const QImage piece = bitmap.copy(region).convertToFormat(QImage::Format_RGB32);
    qint64 red = 0, green = 0, blue = 0;
    for (int y = 0; y < piece.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(piece.constScanLine(y));
        for (int x = 0; x < piece.width(); ++x) {
            red += qRed(row[x]);
            green += qGreen(row[x]);
            blue += qBlue(row[x]);
        }
    }
    const qint64 count = qint64(piece.width()) * piece.height();
    return QColor(int((red + count / 2) / count), int((green + count / 2) / count),
                  int((blue + count / 2) / count));
}

void paintOnBitmap(QImage& bitmap, const QRect& area, const std::function<void(QPainter&)>& paint) {
    const QRect region = area.intersected(bitmap.rect());
    if (region.isEmpty()) {
        return;
    }
    if (!isBitmap24(bitmap)) {
        QPainter painter(&bitmap);
        painter.setClipRect(region);
        paint(painter);
        return;
    }
    QImage piece = bitmap.copy(region).convertToFormat(kBitmap32Format);
    {
        QPainter painter(&piece);
        painter.translate(-region.topLeft());
        paint(painter);
    }
    const QImage painted = piece.convertToFormat(kBitmap24Format);
    const size_t rowBytes = size_t(region.width()) * 3;
    for (int row = 0; row < region.height(); ++row) {
        std::memcpy(bitmap.scanLine(region.top() + row) + qsizetype(region.left()) * 3,
                    painted.constScanLine(row), rowBytes);
    }
}

} // namespace vellumark
