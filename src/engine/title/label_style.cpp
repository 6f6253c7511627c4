#include "title/label_style.h"

#include <QtMath>
#include <algorithm>
#include <cmath>

namespace vellumark {

namespace {

double linearChannel(int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

int percentOf(int percent, int pixels) {
    return std::max(1, qRound(percent * double(pixels) / 100.0));
}

} // namespace

QFont sizedTitleFont(const QFont& font, double sizePercent, QSize pictureSize) {
    if (sizePercent <= 0) {
        return font;
    }
    const int shorter = std::min(pictureSize.width(), pictureSize.height());
    const double pixels = sizePercent * shorter / 100.0;
    QFont sized(font);
    // Held below the settings file's largest font, so a damaged value cannot ask for a
    // giant one.
    sized.setPixelSize(
        std::clamp(qRound(std::min(pixels, 1e6)), kMinimumRelativeFontPixels, 20000));
    return sized;
}

int outlineWidth(const LabelStyle& style, int fontPixels) {
    return style.drawsOutline() ? percentOf(style.outline, fontPixels) : 0;
}

int shadowOffset(const LabelStyle& style, int fontPixels) {
    return style.drawsShadow() ? percentOf(style.shadow, fontPixels) : 0;
}

double relativeLuminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * linearChannel(rgb.red()) + 0.7152 * linearChannel(rgb.green()) +
           0.0722 * linearChannel(rgb.blue());
}

double contrastRatio(const QColor& first, const QColor& second) {
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor readableTextColour(const QColor& beneath) {
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    return contrastRatio(white, beneath) > contrastRatio(black, beneath) ? white : black;
}

} // namespace vellumark
