#pragma once

#include "settings/settings.h"
#include "steps/steps.h"

#include <QSize>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace vellumark::steps {

// The pictures of INPUT arguments: a file as named; a folder's pictures by the
// picture-extension test, without sub-folders; a glob (*, ?, [...]) in the file name part.
// Each taken once, sorted by name without regard to case.
QStringList expandInputs(const QStringList& inputArguments);

// Which picture goes to which file.
struct FolderRunPlan {
    QStringList inputs;
    QStringList outputs; // one for each input
};

// The output path of one input: {stem}, {name}, {ext} (no dot), {dir}, {index} (zero-padded
// to the width of the count), {count}; {{ and }} are braces. Throws Error for any other name.
QString outputPathFor(const QString& outputTemplate, const QString& input, int index, int count);

// The inputs and their outputs, or Error refusing the run before anything is written: no
// inputs, an output that is one of the inputs, two inputs with the same output, an output
// no writer takes.
FolderRunPlan planFolderRun(const QStringList& inputArguments, const QString& outputTemplate);

// What every picture of the run starts from; each picture gets its own copy.
struct FolderRunSetup {
    std::optional<QSize> client;
    std::optional<Settings> settings;
    std::vector<PlannedStep> steps; // between load and save
    int jobs = 1;
    bool skipExisting = false;
};

// Throws Error when a step cannot run in a folder run (load and save are the run's own), or
// a text step names a placeholder there is none of.
void checkFolderRunSteps(const std::vector<PlannedStep>& steps);

struct PictureFailure {
    QString input;
    QString message;
};

struct FolderRunCallbacks {
    // After each picture, labelled, failed or kept: how many are done of how many.
    std::function<void(int done, int total)> progress;
    std::function<void(const PictureFailure& failure)> failed;
    // What the picture's steps printed (info lines), all at once.
    std::function<void(const QString& text)> printed;
};

struct FolderRunSummary {
    int labelled = 0;
    int kept = 0; // existing outputs left alone
    std::vector<PictureFailure> failures;
    bool cancelled = false; // pictures were left unstarted
    double seconds = 0;
};

// Labels the pictures of the plan on setup.jobs threads. A picture that fails is reported
// and the others go on. Once cancel is set no new picture starts; those at work finish, so
// no output is left half written. Callbacks are called one at a time.
FolderRunSummary runFolder(const FolderRunPlan& plan, const FolderRunSetup& setup,
                           const std::atomic<bool>& cancel, const FolderRunCallbacks& callbacks);

// One picture of a run, as runFolder makes it, without writing it: the working picture after
// the steps. For previews.
QImage labelOnePicture(const QString& input, int index, int count, const FolderRunSetup& setup);

} // namespace vellumark::steps
