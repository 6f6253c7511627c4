// The main window's picture control (TImageRect): the working picture in its displayed rectangle.
#include "windows/picture_view.h"

#include "formats/graphic.h"

#include <QMouseEvent>
#include <QPainter>

using namespace vellumark;

TImageRect::TImageRect(const PictureContainer* picture, QWidget* parent)
    : QWidget(parent), picture_(picture) {
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

PixelRect TImageRect::DisplayedRect() const {
    return vellumark::DisplayedRect(picture_->width(), picture_->height(), width(), height(),
                                    switches);
}

void TImageRect::pictureChanged() {
    scaled_ = QImage();
    scaledKey_ = 0;
    update();
}

void TImageRect::paintEvent(QPaintEvent*) {
    const Graphic* graphic = picture_->graphic();
    if (!graphic) {
        return;
    }
    const PixelRect shown = DisplayedRect();
    const QRect target(shown.left, shown.top, shown.width(), shown.height());
    if (target.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    paintPicture(painter, *graphic, target);
    if (overlay) {
        overlay(painter, target);
    }
}

void TImageRect::paintPicture(QPainter& painter, const Graphic& graphic, const QRect& target) {
    const auto* raster = dynamic_cast<const RasterGraphic*>(&graphic);
    if (!raster) {
        graphic.draw(painter, target);
        return;
    }
    const QImage& image = raster->image();
    if (image.size() == target.size()) {
        painter.drawImage(target.topLeft(), image);
        return;
    }
    if (scaledKey_ != image.cacheKey() || scaledSize_ != target.size()) {
        // Nearest-neighbour: every shown pixel is one pixel of the picture.
        scaled_ = image.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        scaledKey_ = image.cacheKey();
        scaledSize_ = target.size();
    }
    painter.drawImage(target.topLeft(), scaled_);
}

void TImageRect::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit doubleClicked();
    }
}
