#include "editing/crop.h"

#include "error.h"
#include "formats/reader.h"
#include "picture/bitmap.h"
#include "picture/drawing.h"

namespace vellumark {

namespace {

// The canvas the band is drawn on: the working picture's bitmap. Anything that is not a
// bitmap is rendered to one first rather than thrown away.
QImage& canvasOf(PictureContainer& picture) {
    if (!picture.bitmap()) {
        picture.replaceBitmap(renderTo24Bit(*picture.graphic()));
    }
    return picture.asBitmap();
}

} // namespace

void CropDrag::drawBand(Workbench& workbench) const {
    PictureContainer& picture = workbench.picture();
    if (picture.isEmpty()) {
        return;
    }
    DrawFocusRect(canvasOf(picture), {CropStartX, CropStartY, CropEndX, CropEndY});
}

bool CropDrag::mouseDown(Workbench& workbench, bool alt, int x, int y, QSize controlSize) {
    if (!alt) {
        return false;
    }
    PictureContainer& picture = workbench.picture();
    if (picture.isEmpty() && controlSize.width() > 0 && controlSize.height() > 0) {
        QImage blank(controlSize, kBitmap24Format);
        if (blank.isNull()) {
            failOutOfMemory(controlSize.width(), controlSize.height());
        }
        blank.fill(Qt::white);
        picture.assignBitmap(blank);
    }
    CropDragging = true;
    CropStartX = CropEndX = x;
    CropStartY = CropEndY = y;
    drawBand(workbench);
    return true;
}

bool CropDrag::mouseMove(Workbench& workbench, int x, int y) {
    if (!CropDragging) {
        return false;
    }
    drawBand(workbench);
    CropEndX = x;
    CropEndY = y;
    drawBand(workbench);
    return true;
}

bool CropDrag::mouseUp(Workbench& workbench, bool alt) {
    if (!CropDragging) {
        return false;
    }
    CropDragging = false;
    drawBand(workbench);
    if (CropEndX <= CropStartX || CropEndY <= CropStartY || !alt) {
        return true;
    }
    PictureContainer& picture = workbench.picture();
    if (picture.isEmpty()) {
        return true;
    }
    const long long width = (long long)CropEndX - CropStartX;
    const long long height = (long long)CropEndY - CropStartY;
    if (width * height > kMaxPicturePixels) {
        throw Error(QStringLiteral("Cannot crop: a picture of %1 x %2 pixels is too large")
                        .arg(width)
                        .arg(height));
    }
    QImage cropped(int(width), int(height), kBitmap24Format);
    if (cropped.isNull()) {
        failOutOfMemory(int(width), int(height));
    }
    cropped.fill(Qt::white);
    QImage source = canvasOf(picture);
    if (source.format() != kBitmap24Format) {
        source = source.convertToFormat(kBitmap24Format);
    }
    CopyRect(cropped, source, CropStartX, CropStartY);
    picture.asBitmap() = std::move(cropped);
    return true;
}

} // namespace vellumark
