#pragma once

#include <QColor>
#include <QFont>

namespace vellumark {

// The title font the program starts with: "@Arial Unicode MS", bold, 10 points (13 pixels),
// drawn in pure red.
QFont defaultTitleFont();
constexpr QRgb kDefaultTitleColour = 0xFFFF0000;

// Maps the classic face names the windows and the title use to close metric matches found
// on free desktops. Both the gui and the batch tool install them, so both draw alike.
void installFontSubstitutes();

// Sizes are converted at 96 pixels an inch, the same on every screen, so the title label,
// the stamp and the batch tool agree on the pixel size of a font given in points.
int fontPointSize(const QFont& font);

// The font exactly as the title is drawn: a pixel size, and greyscale smoothing only, so the
// label on screen and the stamp in the picture get the same pixels.
QFont titleDrawingFont(const QFont& font);

} // namespace vellumark
