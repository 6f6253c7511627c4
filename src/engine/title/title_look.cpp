#include "title/title_look.h"

#include "picture/bitmap.h"
#include "title/caption.h"
#include "title/title_font.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <cstring>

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

void paintTitleLabel(QPainter& painter, const QPoint& topLeft, const TitleLook& look) {
    const QRect rect(topLeft, measureCaption(look.caption, look.font));
    if (!look.transparent) {
        painter.fillRect(rect, look.backColour);
    }
    drawCaption(painter, rect, look.caption, look.font, look.textColour);
}

void paintTitleLabelOnBitmap(QImage& bitmap, const QPoint& topLeft, const TitleLook& look) {
    paintOnBitmap(bitmap, QRect(topLeft, measureCaption(look.caption, look.font)),
                  [&](QPainter& painter) { paintTitleLabel(painter, topLeft, look); });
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
