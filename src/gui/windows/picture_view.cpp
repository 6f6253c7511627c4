// The main window's picture control (TImageRect): the working picture in its displayed rectangle.
#include "windows/picture_view.h"

#include "formats/graphic.h"
#include "picture/colour_management.h"

#include <QMouseEvent>
#include <QPainter>

using namespace vellumark;

// The picture is borrowed, not owned: it is read at every paint and must outlive this control.
TImageRect::TImageRect(const PictureContainer* picture, QWidget* parent)
    : QWidget(parent), picture_(picture) {
    // Qt fills no background here, so what paintEvent() leaves undrawn shows what lies behind the
    // control.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

PixelRect TImageRect::DisplayedRect() const {
    // Qualified because the member of the same name hides the free function.
    return vellumark::DisplayedRect(picture_->width(), picture_->height(), width(), height(),
                                    switches);
}

void TImageRect::pictureChanged() {
    // Drops the prepared view at once, and the next paintPicture() that needs one builds it anew.
    shown_ = QImage();
    shownKey_ = 0;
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
    // Drawn last so that it lies over the picture, and skipped when there is no picture or no room
    // for it.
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
    const QByteArray& profile = raster->photoDetails().icc;
    // At full size with no conversion due, the image is drawn directly and no second copy is kept.
    if (image.size() == target.size() && !profileNeedsConversion(profile)) {
        painter.drawImage(target.topLeft(), image);
        return;
    }
    // The view is rebuilt when the pixels, the shown size or the profile change; other repaints
    // reuse it. The profile is compared separately because it is held outside the image, whose
    // cache key does not reflect it.
    if (shownKey_ != image.cacheKey() || shownSize_ != target.size() || shownProfile_ != profile) {
        // Nearest-neighbour: every shown pixel is one pixel of the picture. Only the shown
        // pixels are converted to sRGB, which for a large picture is a small part of it.
        const QImage view =
            image.size() == target.size()
                ? image
                : image.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // Scaling comes first: a 6000 by 4000 picture shown at 600 by 400 has 240,000 pixels
        // converted instead of 24 million.
        shown_ = convertedToSrgb(view, profile);
        shownKey_ = image.cacheKey();
        shownSize_ = target.size();
        shownProfile_ = profile;
    }
    painter.drawImage(target.topLeft(), shown_);
}

void TImageRect::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit doubleClicked();
    }
}
