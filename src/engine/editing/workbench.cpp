#include "editing/workbench.h"

#include "formats/start_picture.h"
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
    stepBack_.assign(picture_);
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
    // Converted before anything changes, so a stopped conversion leaves all as it was.
    const QImage* bitmap = picture_.bitmap();
    const QImage converted =
        convertedToSrgb(bitmap ? *bitmap : renderTo24Bit(*picture_.graphic()), details.icc);
    SaveStepBack();
    details.icc.clear();
    picture_.assignBitmap(converted);
    picture_.setPhotoDetails(std::move(details));
    return true;
}

} // namespace vellumark
