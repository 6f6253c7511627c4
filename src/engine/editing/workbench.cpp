#include "editing/workbench.h"

#include "formats/start_picture.h"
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

} // namespace vellumark
