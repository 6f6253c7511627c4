/*
 * Paints a raster graphic's decoded image, scaled to fill the target rectangle.
 */
#include "formats/graphic.h"

#include <QPainter>

namespace vellumark {

void RasterGraphic::draw(QPainter& painter, const QRect& target) const {
    painter.drawImage(target, image_);
}

} // namespace vellumark
