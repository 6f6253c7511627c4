#include "title/title_font.h"

#include <QtMath>

namespace vellumark {

namespace {

constexpr double kPixelsPerInch = 96.0;
constexpr double kPointsPerInch = 72.0;

} // namespace

QFont defaultTitleFont() {
    QFont font(QStringLiteral("@Arial Unicode MS"));
    font.setBold(true);
    font.setPixelSize(13);
    return font;
}

void installFontSubstitutes() {
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Nimbus Sans"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), {QStringLiteral("DejaVu Sans Condensed"),
                                                          QStringLiteral("Nimbus Sans Narrow"),
                                                          QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("@Arial Unicode MS"),
                               {QStringLiteral("Arial Unicode MS"), QStringLiteral("Nimbus Sans"),
                                QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
}

int fontPointSize(const QFont& font) {
    if (font.pixelSize() > 0) {
        return qRound(font.pixelSize() * kPointsPerInch / kPixelsPerInch);
    }
    return qRound(font.pointSizeF());
}

QFont titleDrawingFont(const QFont& font) {
    QFont drawing(font);
    if (font.pixelSize() <= 0) {
        drawing.setPixelSize(qMax(1, qRound(font.pointSizeF() * kPixelsPerInch / kPointsPerInch)));
    }
    drawing.setStyleStrategy(
        QFont::StyleStrategy(drawing.styleStrategy() | QFont::NoSubpixelAntialias));
    return drawing;
}

} // namespace vellumark
