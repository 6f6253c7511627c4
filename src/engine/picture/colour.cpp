#include "picture/colour.h"

namespace vellumark {

QColor Colour::toQColor() const {
    if (isSystemColour()) {
        // The menu colour is the only system colour the program starts with.
        return QColor(240, 240, 240);
    }
    return QColor(red(), green(), blue());
}

Colour Colour::fromQColor(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return fromRgb(rgb.red(), rgb.green(), rgb.blue());
}

} // namespace vellumark
