#include "title/title_look.h"

#include "title/caption.h"
#include "title/title_font.h"

#include <QFontMetrics>
#include <QPainter>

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

} // namespace vellumark
