#pragma once

#include "error.h"
#include "settings/settings.h"
#include "steps/steps.h"
#include "title/logo.h"

#include <QHash>
#include <QSize>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vellumark::steps {

// A picture found by an INPUT argument, with its folder relative to the folder argument it
// was found under (empty at that folder's top, and for a file or a glob).
struct FoundPicture {
    QString path;
    QString relativeFolder;
};

// The pictures of INPUT arguments: a file as named; a folder's pictures by the
// picture-extension test, with recursive those of its sub-folders too (hidden folders and
// links to folders are not entered); a glob (*, ?, [...]) in the file name part. Each taken
// once, sorted by name without regard to case. A missing or unreadable input, or a folder
// that cannot be listed, is an Error naming it. A sub-folder named in outputFolder (where a
// run's outputs go) is not entered either: its pictures are the last run's results.
std::vector<FoundPicture> findInputPictures(const QStringList& inputArguments, bool recursive,
                                            const QString& outputFolder = {});

// The paths of findInputPictures without sub-folders.
QStringList expandInputs(const QStringList& inputArguments);

// What a run does with an output that exists already.
enum class ExistingOutputs { Replace, Skip, Rename };

// "replace", "skip" or "rename"; nullopt for anything else.
std::optional<ExistingOutputs> parseExistingOutputs(const QString& word);

// What happens at one picture's output, as the disk was when the run was planned.
enum class OutputFate {
    New,      // nothing there
    Replaced, // replaced
    Kept,     // left as it is, the picture skipped
    Renamed,  // left as it is, the picture written to the first free "STEM (N).EXT"
};

// Which picture goes to which file.
struct FolderRunPlan {
    QStringList inputs;
    QStringList outputs; // one for each input, as the template names it; empty when refused
    QStringList targets; // the file each picture is written to: its output, or the free name
    std::vector<OutputFate> fates;
    ExistingOutputs existing = ExistingOutputs::Replace;
    // Pictures whose output cannot be made, by their place in inputs, and why: each fails
    // alone, the others go on.
    QHash<int, QString> refused;
};

// The output name of one picture would leave its folder: a name part of "." or "..".
class UnsafeOutputName : public Error {
public:
    using Error::Error;
};

// The output path of one input: {stem}, {name}, {ext} (no dot), {dir}, {reldir} (the folder
// relative to the folder argument; when empty, the "/" after it goes too), {index}
// (zero-padded to the width of the count), {count}; {{ and }} are braces. Throws Error for
// any other name, listing the names, and UnsafeOutputName when a part of the input's name
// taken in would be "." or "..".
QString outputPathFor(const QString& outputTemplate, const QString& input, int index, int count,
                      const QString& relativeFolder = {});

struct FolderRunOptions {
    bool recursive = false;
    ExistingOutputs existing = ExistingOutputs::Replace;
};

// The inputs and their outputs, or Error refusing the run before anything is written: a
// missing input, no inputs, an output that is one of the inputs, two outputs that land on one
// file, an output no writer takes. Files are compared by where they are, not by spelling:
// links and hard links followed, and in one case where the folder's file system ignores it.
FolderRunPlan planFolderRun(const QStringList& inputArguments, const QString& outputTemplate,
                            const FolderRunOptions& options = {});

// The dry run's line for one picture: "INPUT -> OUTPUT", then " (exists: replaced)",
// " (exists: kept)" or " (exists: as NAME)" where the output exists.
QString planLine(const FolderRunPlan& plan, int index);

// What every picture of the run starts from; each picture gets its own copy.
struct FolderRunSetup {
    std::optional<QSize> client;
    std::optional<Settings> settings;
    std::vector<PlannedStep> steps; // between load and save
    int jobs = 1;
    // Bytes the pictures at work may take together; 0 for half the machine's memory.
    std::int64_t memoryBudget = 0;
    // The logos of the run, each read once: by the check before the run, else by its first
    // picture. Copies of the setup share them.
    std::shared_ptr<LogoCache> logos = std::make_shared<LogoCache>();
};

// Throws Error when a step cannot run in a folder run (load and save are the run's own),
// and for everything about the steps that is wrong whatever the picture: an unknown setting
// or value, corner, placeholder, a logo file that is missing. Each problem is one line of
// the message.
void checkFolderRunSteps(const std::vector<PlannedStep>& steps);
// The same, and each logo read into the setup's logos: one that is no picture is refused
// before the first picture, not by every picture.
void checkFolderRunSteps(const FolderRunSetup& setup);

struct PictureFailure {
    QString input;
    QString message;
};

enum class PictureStatus { Labelled, Skipped, Damaged, Failed };

// "labelled", "skipped", "damaged" or "failed".
QString pictureStatusWord(PictureStatus status);

// How one picture of a run went.
struct PictureResult {
    int index = 0; // 0-based place in the plan
    QString input;
    QString output; // the file written, or kept
    PictureStatus status = PictureStatus::Labelled;
    QString message; // why it failed or is damaged
    int width = 0;   // of the picture saved; 0 when none was
    int height = 0;
    qint64 milliseconds = 0;
};

struct FolderRunCallbacks {
    // After each picture, labelled, failed or kept: how many are done of how many.
    std::function<void(int done, int total)> progress;
    std::function<void(const PictureFailure& failure)> failed;
    // Every picture's result, before progress is told.
    std::function<void(const PictureResult& result)> finished;
    // What the picture's steps printed (info lines), all at once.
    std::function<void(const QString& text)> printed;
};

struct FolderRunSummary {
    int labelled = 0;
    int kept = 0;    // existing outputs left alone
    int damaged = 0; // loaded only in part, written, and counted as a failure of the run
    std::vector<PictureFailure> failures;
    std::int64_t memoryBudget = 0; // what the run kept to, in bytes
    std::int64_t peakClaimed = 0;  // the most its pictures claimed at one time
    bool cancelled = false;        // pictures were left unstarted
    double seconds = 0;
};

// "N labelled, S skipped, D damaged, M failed in T s", the skipped and damaged parts only
// when above 0.
QString summaryLine(const FolderRunSummary& summary);

// Labels the pictures of the plan on setup.jobs threads, within the memory budget. A picture
// that fails is reported and the others go on; a damaged one is written and counted.
// Temporary files killed saves left in the output folders are removed first. Once cancel is set no
// new picture starts; those at work finish, so no output is left half written. Before it returns,
// what it wrote is flushed to disk, once for each file system. Callbacks are called one at a time.
FolderRunSummary runFolder(const FolderRunPlan& plan, const FolderRunSetup& setup,
                           const std::atomic<bool>& cancel, const FolderRunCallbacks& callbacks);

// One picture of a run, as runFolder makes it, without writing it: the working picture after
// the steps. For previews.
QImage labelOnePicture(const QString& input, int index, int count, const FolderRunSetup& setup);

} // namespace vellumark::steps
