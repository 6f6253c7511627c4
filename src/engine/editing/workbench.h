#pragma once

#include "formats/picture_container.h"

#include <QImage>
#include <QString>

namespace vellumark {

// The working picture and its step-back copy, and the commands that change them. The gui
// and the batch tool drive the same object.
class Workbench {
public:
    // Starts with the start picture and an empty step-back copy.
    Workbench();

    PictureContainer& picture() { return picture_; }
    const PictureContainer& picture() const { return picture_; }
    PictureContainer& stepBack() { return stepBack_; }
    const PictureContainer& stepBack() const { return stepBack_; }

    // Loads a file and makes it a 24-bit bitmap. On failure throws and changes nothing.
    void load(const QString& path);
    // Takes a bitmap (a clipboard paste) and makes it 24 bits.
    void takeBitmap(const QImage& bitmap);

    // The step-back copy becomes an independent copy of the working picture (empty when it
    // is empty). One level only. Without step-back copies it is emptied instead.
    void SaveStepBack();
    // Whether commands keep a step-back copy; on unless turned off. A run of steps that
    // never steps back turns it off: no copy then holds memory, and a command may change
    // the picture's own pixels.
    void setKeepsStepBack(bool keeps) { keepsStepBack_ = keeps; }
    // "Step Back One": the working picture becomes a copy of the step-back copy, which
    // stays as it is.
    void StepBackOne();
    // "Clear Image": saves a step-back copy, then empties the working picture.
    void ClearImage();
    // Converts the working picture's pixels from its colour profile to sRGB and drops the
    // profile, after saving a step-back copy; its other details, and its damage, stay.
    // False, and nothing saved or changed, when the picture has no profile.
    bool ConvertToSrgb();

private:
    PictureContainer picture_;
    PictureContainer stepBack_;
    bool keepsStepBack_ = true;
};

} // namespace vellumark
