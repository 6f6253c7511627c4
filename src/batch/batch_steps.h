#pragma once

#include "editing/crop.h"
#include "editing/image_commands.h"
#include "editing/workbench.h"
#include "error.h"
#include "settings/settings.h"
#include "title_steps.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <QTextStream>

namespace vellumark::batch {

// What the steps work on: the working picture and the window's client area.
struct BatchState {
    Workbench workbench;
    QSize client{420, 268};
    ImageOptions imageOptions;
    CropDrag crop;
    BatchTitle title;
    bool keepMetadata = true; // "KeepMetadata": a save writes the photo's EXIF block
};

// A command's own refusal: the program shows it in a plain box, as it stands.
class StepRefusal : public Error {
public:
    using Error::Error;
};

// Whether a step lays out text, which needs Qt's platform and font database.
enum class TextUse {
    None,
    Always,
    ForMetafiles, // a step on a file: when the file is a metafile, whose records may hold text
};

struct StepDefinition {
    const char* name;
    int argumentCount;
    void (*run)(BatchState& state, const QStringList& arguments, QTextStream& out);
    TextUse text = TextUse::None;
};

// The step of the given name, or null.
const StepDefinition* findStep(const QString& name);

// Whether a command line (without the program's name) may lay out text. Runs that never do
// start without Qt's platform, which is a good part of a short run's time. Anything the
// check does not understand counts as text, so an odd command line only loses that saving.
bool commandLineNeedsText(const QStringList& arguments);

// The option fields of a settings file, as the program puts them into its windows at
// start, in the controls' ranges.
void applySettings(BatchState& state, const Settings& settings);

// "WxH" into a size; throws Error on anything else.
QSize parseSize(const QString& text);

} // namespace vellumark::batch
