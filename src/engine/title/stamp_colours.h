#pragma once

#include "title/title_look.h"

#include <QImage>
#include <QRect>

namespace vellumark {

class PictureContainer;

// The one place where the colours a stamp or a logo puts into a picture are settled before
// anything is drawn: the title's colours with its style applied (AutoColor judged on the
// picture's pixels under box), and a logo's pixels.
TitleColours stampColours(const TitleLook& look, const PictureContainer& picture, const QRect& box);
QImage logoPixelsFor(const QImage& logo, const PictureContainer& picture);

} // namespace vellumark
