#pragma once

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

namespace vellumark {

// What the title label shows: its caption in the title font and colour, on its background
// colour unless it is transparent.
struct TitleLook {
    QString caption;
    QFont font;
    QColor textColour;
    QColor backColour;
    bool transparent = true;
};

// The size of the caption: the widest line by the number of lines times the line height.
// The label sizes itself to it and stamping measures with it.
QSize measureCaption(const QString& caption, const QFont& font);

// Draws the caption's lines left-aligned into rect, the first line at its top, in colour,
// cut at the rectangle's edges; the pixels around the glyphs are left alone.
void drawCaption(QPainter& painter, const QRect& rect, const QString& caption, const QFont& font,
                 const QColor& colour);

// Paints the title label as it looks on screen with its top-left corner at topLeft.
void paintTitleLabel(QPainter& painter, const QPoint& topLeft, const TitleLook& look);

} // namespace vellumark
