#pragma once

#include <QColor>
#include <QFont>
#include <QSize>

namespace vellumark {

// The label's look beyond the first program's options. Every member off by default, and
// off means the title is drawn exactly as before.
struct LabelStyle {
    double sizePercent = 0; // the font's pixel size as a percent of the shorter side; 0 off
    int outline = 0;        // outline width, percent of the font's pixel size; 0 off
    QColor outlineColour{0, 0, 0};
    int shadow = 0; // shadow offset and blur, percent of the font's pixel size; 0 off
    QColor shadowColour{0, 0, 0};
    bool autoColour = false; // black or white text, whichever reads better

    bool operator==(const LabelStyle&) const = default;
    bool drawsOutline() const { return outline > 0; }
    bool drawsShadow() const { return shadow > 0; }
};

// The smallest font a relative size gives.
constexpr int kMinimumRelativeFontPixels = 4;

// The title font as drawn over a picture of pictureSize: with a relative size on, its pixel
// size is that percent of the shorter side; otherwise the font as it is.
QFont sizedTitleFont(const QFont& font, double sizePercent, QSize pictureSize);

// The outline's width and the shadow's offset in pixels for a font of fontPixels.
int outlineWidth(const LabelStyle& style, int fontPixels);
int shadowOffset(const LabelStyle& style, int fontPixels);

// The WCAG relative luminance of an sRGB colour, 0 to 1, and the contrast ratio of two.
double relativeLuminance(const QColor& colour);
double contrastRatio(const QColor& first, const QColor& second);
// Black or white, whichever contrasts more with beneath (black on a tie).
QColor readableTextColour(const QColor& beneath);

} // namespace vellumark
