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

std::optional<CropArea> CropDrag::endDrag(Workbench& workbench, bool alt, bool& changed) {
    changed = false;
    if (!CropDragging) {
        return std::nullopt;
    }
    CropDragging = false;
    drawBand(workbench);
    changed = true;
    if (CropEndX <= CropStartX || CropEndY <= CropStartY || !alt || workbench.picture().isEmpty()) {
        return std::nullopt;
    }
    return CropArea{CropStartX, CropStartY, (long long)CropEndX - CropStartX,
                    (long long)CropEndY - CropStartY};
}

void CropDrag::cropTo(Workbench& workbench, const CropArea& area) {
    PictureContainer& picture = workbench.picture();
    if (picture.isEmpty()) {
        return;
    }
    const long long width = area.width;
    const long long height = area.height;
    if (width > kMaxPicturePixels || height > kMaxPicturePixels ||
        width * height > kMaxPicturePixels) {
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
    CopyRect(cropped, source, area.x, area.y);
    picture.asBitmap() = std::move(cropped);
}

bool CropDrag::mouseUp(Workbench& workbench, bool alt) {
    bool changed = false;
    if (const auto area = endDrag(workbench, alt, changed)) {
        cropTo(workbench, *area);
    }
    return changed;
}

} // namespace vellumark
