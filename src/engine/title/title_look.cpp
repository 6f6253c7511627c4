#include "title/title_look.h"

#include "picture/bitmap.h"
#include "title/caption.h"
#include "title/title_font.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>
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

// A coverage mask, one byte a pixel, row after row.
struct Mask {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> alpha;
    uint8_t* row(int y) { return alpha.data() + size_t(y) * size_t(width); }
    const uint8_t* row(int y) const { return alpha.data() + size_t(y) * size_t(width); }
};

// What the caption covers of area, drawn exactly as the text itself is drawn, so that every
// glyph counts, colour emoji with their own transparency among them.
Mask captionCoverage(const QRect& area, const QRect& rect, const QString& caption,
                     const QFont& font) {
    QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        failOutOfMemory(area.width(), area.height());
    }
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.translate(-area.topLeft());
        drawCaption(painter, rect, caption, font, Qt::black);
    }
    Mask mask{area.width(), area.height(), {}};
    mask.alpha.resize(size_t(mask.width) * size_t(mask.height));
    for (int y = 0; y < mask.height; ++y) {
        const QRgb* from = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uint8_t* to = mask.row(y);
        for (int x = 0; x < mask.width; ++x) {
            to[x] = uint8_t(qAlpha(from[x]));
        }
    }
    return mask;
}

// Each pixel becomes the most any pixel within radius of it covers: the shape grown by a
// disc. Row maxima over each half-width are made from the one before, and each is taken by
// the rows of the disc that are that wide; two of them are held at a time.
Mask grown(const Mask& mask, int radius) {
    const int width = mask.width;
    const int height = mask.height;
    Mask out{width, height, std::vector<uint8_t>(mask.alpha.size(), 0)};
    std::vector<uint8_t> maxima = mask.alpha;
    for (int r = 0; r <= radius; ++r) {
        if (r > 0) {
            for (int y = 0; y < height; ++y) {
                const uint8_t* source = mask.row(y);
                uint8_t* to = maxima.data() + size_t(y) * size_t(width);
                for (int x = 0; x < width; ++x) {
                    uint8_t value = to[x];
                    if (x - r >= 0) {
                        value = std::max(value, source[x - r]);
                    }
                    if (x + r < width) {
                        value = std::max(value, source[x + r]);
                    }
                    to[x] = value;
                }
            }
        }
        for (int dy = -radius; dy <= radius; ++dy) {
            const int half = int(std::floor(std::sqrt(double(radius) * radius - double(dy) * dy)));
            if (half != r) {
                continue;
            }
            for (int y = std::max(0, -dy); y < std::min(height, height - dy); ++y) {
                const uint8_t* from = maxima.data() + size_t(y + dy) * size_t(width);
                uint8_t* to = out.row(y);
                for (int x = 0; x < width; ++x) {
                    to[x] = std::max(to[x], from[x]);
                }
            }
        }
    }
    return out;
}

// One pass of a running box average over each row (or each column) of the mask.
void boxBlur(Mask& mask, int radius, bool rows) {
    const int width = mask.width;
    const int lines = rows ? mask.height : mask.width;
    const int length = rows ? mask.width : mask.height;
    const size_t step = rows ? 1 : size_t(width);
    std::vector<int> line(static_cast<size_t>(length));
    const int span = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        uint8_t* start = mask.alpha.data() + (rows ? size_t(l) * size_t(width) : size_t(l));
        for (int i = 0; i < length; ++i) {
            line[size_t(i)] = start[size_t(i) * step];
        }
        int sum = 0;
        for (int i = 0; i <= radius && i < length; ++i) {
            sum += line[size_t(i)];
        }
        for (int i = 0; i < length; ++i) {
            start[size_t(i) * step] = uint8_t(sum / span);
            const int out = i - radius;
            const int in = i + radius + 1;
            sum -= (out >= 0) ? line[size_t(out)] : 0;
            sum += (in < length) ? line[size_t(in)] : 0;
        }
    }
}

// The mask as a layer of one colour, its coverage times opacity as the alpha.
QImage colouredLayer(const Mask& mask, const QColor& colour, double opacity) {
    QImage layer(mask.width, mask.height, QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) {
        failOutOfMemory(mask.width, mask.height);
    }
    const QColor rgb = colour.toRgb();
    for (int y = 0; y < mask.height; ++y) {
        const uint8_t* from = mask.row(y);
        QRgb* to = reinterpret_cast<QRgb*>(layer.scanLine(y));
        for (int x = 0; x < mask.width; ++x) {
            const int a = qRound(from[x] * opacity);
            to[x] = qPremultiply(qRgba(rgb.red(), rgb.green(), rgb.blue(), a));
        }
    }
    return layer;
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
        // The text's shape, grown by the outline; the shadow falls from that shape.
        const int around = std::max(outline, 0) + std::max(shadow, 0);
        const QRect area = rect.marginsAdded(QMargins(around, around, around, around));
        Mask shape = captionCoverage(area, rect, caption, font);
        if (outline > 0) {
            shape = grown(shape, outline);
        }
        if (shadow > 0) {
            // Two box passes each way, each half the offset wide: a soft edge reaching about
            // the offset out.
            Mask soft = shape;
            const int radius = (shadow + 1) / 2;
            for (int pass = 0; pass < 2; ++pass) {
                boxBlur(soft, radius, true);
                boxBlur(soft, radius, false);
            }
            painter.drawImage(area.topLeft() + QPoint(shadow, shadow),
                              colouredLayer(soft, colours.shadow, kShadowOpacity));
        }
        if (outline > 0) {
            painter.drawImage(area.topLeft(), colouredLayer(shape, colours.outline, 1.0));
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
