#pragma once

#include "editing/crop.h"
#include "editing/image_commands.h"
#include "editing/workbench.h"
#include "error.h"
#include "settings/settings.h"
#include "steps/placeholders.h"
#include "steps/title_steps.h"
#include "title/logo.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vellumark::steps {

// Prints a warning on standard error, each text once a run: a folder run's pictures all
// repeat the same steps.
void warnOnStandardError(const QString& message);

// What the steps work on: the working picture and the window's client area.
struct StepState {
    Workbench workbench;
    QSize client{420, 268};
    ImageOptions imageOptions;
    CropDrag crop;
    StepTitle title;
    // Set for each picture of a folder run: `text` fills in its placeholders from them.
    std::optional<PictureFacts> facts;
    // Where a step tells what it changed from what it was given.
    std::function<void(const QString&)> warn = warnOnStandardError;
    bool keepMetadata = true; // "KeepMetadata": a save writes the photo's EXIF, XMP and IPTC
    bool keepLocation = true; // "KeepLocation": ... with their GPS fields
    bool saveSrgb = false;    // "SaveSRGB": a save converts the picture to sRGB first
    // Logos read for this picture; a folder run gives every picture the same, so each logo is
    // read once.
    std::shared_ptr<LogoCache> logos = std::make_shared<LogoCache>();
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

// What a step's argument is, so that a step's words can be checked before anything runs.
enum class ArgumentKind {
    Any,      // any word
    File,     // a file to read
    Corner,   // top-left, top-right, bottom-left, bottom-right, centre
    Offset,   // whole pixels or a percent ("24", "3%")
    LogoSize, // pixels or a percent of the picture's width ("200", "12%")
    Percent,  // 0 to 100, a "%" allowed
};

constexpr int kMostStepArguments = 6;

struct StepDefinition {
    const char* name;
    int argumentCount; // the arguments it always takes
    void (*run)(StepState& state, const QStringList& arguments, QTextStream& out);
    TextUse text = TextUse::None;
    // Throws Error for arguments that are wrong whatever the picture; null when only a
    // picture can tell.
    void (*check)(const QStringList& arguments) = nullptr;
    int optionalCount = 0; // more it takes when the next words fit their kinds
    std::array<ArgumentKind, kMostStepArguments> kinds{}; // Any unless given
};

// Whether word is a well-formed argument of that kind; a File is any word (whether it can be
// read is the step's to find).
bool argumentFits(ArgumentKind kind, const QString& word);

// The message for a step's argument that does not fit its kind; empty when every one fits.
QString argumentProblem(const StepDefinition& step, const QStringList& arguments);

// The step of the given name, or null.
const StepDefinition* findStep(const QString& name);

// A step with its arguments, ready to run.
struct PlannedStep {
    const StepDefinition* definition = nullptr;
    QStringList arguments;
};

// Words as the command line gives them ("crop 1 2 3 4 stamp ...") into steps. Throws Error
// for an unknown step or one short of arguments.
std::vector<PlannedStep> parseStepWords(const QStringList& words);

// Throws Error, as the step would, for arguments that are wrong whatever the picture: an
// unknown setting or value, corner, placeholder. Loads nothing.
void checkStepArguments(const PlannedStep& step);

// Runs one step; an Error thrown is the message the program would show.
inline void runStep(StepState& state, const PlannedStep& step, QTextStream& out) {
    step.definition->run(state, step.arguments, out);
}

// Whether any of the steps steps back; a run without one needs no step-back copies.
bool anyStepBack(const std::vector<PlannedStep>& steps);

// The message a failing step prints: a command's own refusal as it stands, anything else
// with its full stop.
QString stepFailureMessage(const Error& error);

// Whether a command line (without the program's name) may lay out text. Runs that never do
// start without Qt's platform, which is a good part of a short run's time. Anything the
// check does not understand counts as text, so an odd command line only loses that saving.
bool commandLineNeedsText(const QStringList& arguments);

// The option fields of a settings file, as the program puts them into its windows at
// start, in the controls' ranges.
void applySettings(StepState& state, const Settings& settings);

// "WxH" into a size; throws Error on anything else.
QSize parseSize(const QString& text);

} // namespace vellumark::steps
