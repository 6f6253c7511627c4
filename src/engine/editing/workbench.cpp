#include "editing/workbench.h"

#include "formats/start_picture.h"
#include "picture/bitmap.h"
#include "picture/colour_management.h"
#include "progress.h"

namespace vellumark {

Workbench::Workbench() : picture_(startPicture()) {}

void Workbench::load(const QString& path) {
    PictureContainer loaded;
    beginProgressStage(0, 950);
    loaded.loadFromFile(path);
    throwIfCancelled();
    beginProgressStage(950, 1000);
    ConvertTo24Bit(loaded);
    picture_ = std::move(loaded);
}

void Workbench::takeBitmap(const QImage& bitmap) {
    PictureContainer pasted;
    pasted.assignBitmap(bitmap);
    ConvertTo24Bit(pasted);
    picture_ = std::move(pasted);
}

void Workbench::SaveStepBack() {
    if (keepsStepBack_) {
        stepBack_.assign(picture_);
    } else {
        stepBack_.clear();
    }
}

void Workbench::StepBackOne() {
    picture_.assign(stepBack_);
}

void Workbench::ClearImage() {
    SaveStepBack();
    picture_.clear();
}

bool Workbench::ConvertToSrgb() {
    PhotoDetails details = picture_.photoDetails();
    if (picture_.isEmpty() || details.icc.isEmpty()) {
        return false;
    }
    const QImage* bitmap = picture_.bitmap();
    if (!keepsStepBack_ && bitmap && isBitmap24(*bitmap)) {
        // Nothing can step back to the pixels before, so they take the new ones: a fresh
        // picture's memory costs more than the conversion. Pixels whose profile needs no
        // conversion are taken as sRGB already and stay.
        convertToSrgbInPlace(picture_.asBitmap(), details.icc);
        SaveStepBack();
        details.icc.clear();
        picture_.setPhotoDetails(std::move(details));
        return true;
    }
    // Converted before anything changes, so a stopped conversion leaves all as it was.
    const QImage converted =
        convertedToSrgb(bitmap ? *bitmap : renderTo24Bit(*picture_.graphic()), details.icc);
    SaveStepBack();
    details.icc.clear();
    picture_.replaceBitmap(converted);
    picture_.setPhotoDetails(std::move(details));
    return true;
}

} // namespace vellumark
