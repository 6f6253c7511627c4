#pragma once

#include "error.h"
#include "settings/settings.h"
#include "steps/steps.h"

#include <QHash>
#include <QSize>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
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
    QStringList outputs; // one for each input; empty for a refused one
    // Inputs whose output cannot be made, by their place in inputs, and why: the picture
    // fails, the others go on.
    QHash<int, QString> refused;
};

// The output name of one picture would leave its folder: a name part of "." or "..".
class UnsafeOutputName : public Error {
public:
    using Error::Error;
};

// The output path of one input: {stem}, {name}, {ext} (no dot), {dir}, {index} (zero-padded
// to the width of the count), {count}; {{ and }} are braces. Throws Error for any other name.
QString outputPathFor(const QString& outputTemplate, const QString& input, int index, int count);

// The inputs and their outputs, or Error refusing the run before anything is written: no
// inputs, an output that is one of the inputs, two outputs that land on one file, an output
// no writer takes. Files are compared by identity, links followed; outputs in folders still
// to be made compare without regard to case where that folder's file system ignores it.
FolderRunPlan planFolderRun(const QStringList& inputArguments, const QString& outputTemplate);

// What every picture of the run starts from; each picture gets its own copy.
struct FolderRunSetup {
    std::optional<QSize> client;
    std::optional<Settings> settings;
    std::vector<PlannedStep> steps; // between load and save
    int jobs = 1;
    bool skipExisting = false;
    // Bytes the pictures at work may take together; 0 for half the machine's memory.
    std::int64_t memoryBudget = 0;
};

// Throws Error when a step cannot run in a folder run (load and save are the run's own).
void checkFolderRunSteps(const std::vector<PlannedStep>& steps);

struct PictureFailure {
    QString input;
    QString message;
};

// What became of one picture. Damaged: it loaded only in part, and was written with what is
// missing filled in; the message says what is missing.
enum class PictureStatus { Labelled, Skipped, Damaged, Failed };

struct PictureResult {
    QString input;
    QString output;
    PictureStatus status = PictureStatus::Labelled;
    QString message; // why it failed, or what a damaged one lacks
    int width = 0;   // of the saved picture
    int height = 0;
    qint64 milliseconds = 0;
};

struct FolderRunCallbacks {
    // After each picture, labelled, failed or kept: how many are done of how many.
    std::function<void(int done, int total)> progress;
    std::function<void(const PictureFailure& failure)> failed;
    // A picture written although its file was damaged: what it lacks.
    std::function<void(const PictureFailure& damage)> damaged;
    // Every picture's result, whatever it was, after the calls above.
    std::function<void(const PictureResult& result)> finished;
    // What the picture's steps printed (info lines), all at once.
    std::function<void(const QString& text)> printed;
};

struct FolderRunSummary {
    int labelled = 0;
    int kept = 0; // existing outputs left alone
    std::vector<PictureFailure> failures;
    std::vector<PictureFailure> damaged; // written, but loaded only in part
    std::int64_t memoryBudget = 0;       // what the run kept to, in bytes
    std::int64_t peakClaimed = 0;        // the most its pictures claimed at one time
    bool cancelled = false;              // pictures were left unstarted
    double seconds = 0;
};

// Labels the pictures of the plan on setup.jobs threads, within the memory budget. A
// picture that fails is reported and the others go on; a damaged one is written and
// reported. Temporary files killed saves left in the output folders are removed first. Once cancel
// is set no new picture starts; those at work finish, so no output is left half written. Callbacks
// are called one at a time.
FolderRunSummary runFolder(const FolderRunPlan& plan, const FolderRunSetup& setup,
                           const std::atomic<bool>& cancel, const FolderRunCallbacks& callbacks);

// One picture of a run, as runFolder makes it, without writing it: the working picture after
// the steps. For previews.
QImage labelOnePicture(const QString& input, int index, int count, const FolderRunSetup& setup);

} // namespace vellumark::steps
