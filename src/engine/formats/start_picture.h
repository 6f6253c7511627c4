#pragma once

#include "formats/picture_container.h"

namespace vellumark {

// The picture shown at start: 422 x 270, 32 bits a pixel, compiled into the program.
PictureContainer startPicture();

} // namespace vellumark
