#pragma once

#include "title/label_style.h"

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>

class QImage;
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
    LabelStyle style;
};

// The colours a title is drawn in once its style is applied: with AutoColor on, black or
// white text by what lies beneath, and the outline and shadow in the other of the two.
struct TitleColours {
    QColor text;
    QColor outline;
    QColor shadow;
    QColor back;
};
TitleColours titleColours(const TitleLook& look, const QColor& beneath);

// How far the outline and the shadow reach beyond the text's rectangle.
QMargins styleReach(int outline, int shadow);

// The caption with its shadow (offset down and right by shadow pixels, blurred as far, at
// 60 % opacity) and its outline (outline pixels around every glyph) under the text. With both
// 0 it is drawCaption.
void drawStyledCaption(QPainter& painter, const QRect& rect, const QString& caption,
                       const QFont& font, const TitleColours& colours, int outline, int shadow);

// The size of the caption: the widest line by the number of lines times the line height.
// The label sizes itself to it and stamping measures with it.
QSize measureCaption(const QString& caption, const QFont& font);

// Draws the caption's lines left-aligned into rect, the first line at its top, in colour,
// cut at the rectangle's edges; the pixels around the glyphs are left alone.
void drawCaption(QPainter& painter, const QRect& rect, const QString& caption, const QFont& font,
                 const QColor& colour);

// Paints the title label as it looks on screen with its top-left corner at topLeft; look's
// font is the one the label shows. beneath is what lies under it, for AutoColor.
void paintTitleLabel(QPainter& painter, const QPoint& topLeft, const TitleLook& look,
                     const QColor& beneath = QColor());

// The same, into a bitmap (a copy of the window, say); what lies outside it is cut off.
void paintTitleLabelOnBitmap(QImage& bitmap, const QPoint& topLeft, const TitleLook& look,
                             const QColor& beneath = QColor());

// The mean colour of the bitmap's pixels inside area (cut to the bitmap); black when none.
QColor meanColour(const QImage& bitmap, const QRect& area);

// Runs paint on the part of a bitmap inside area, in the bitmap's coordinates. A 24-bit
// bitmap is painted through a 32-bit copy of that part, where the raster engine draws text
// exactly as it does on screen.
void paintOnBitmap(QImage& bitmap, const QRect& area, const std::function<void(QPainter&)>& paint);

} // namespace vellumark
