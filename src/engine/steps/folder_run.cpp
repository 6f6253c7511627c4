/*
 * Plans a labelling run over many pictures and then carries it out. Planning turns the input
 * arguments into a sorted list without repeats, fills the output template for each picture,
 * refuses collisions and settles what happens to outputs that already exist. The plan's inputs,
 * outputs, targets and fates run in parallel by index, and refusals are keyed by the same index,
 * so a picture keeps its place even when its name was refused. The run shares that plan among jobs
 * that draw indexes from one counter and share a memory budget and a logo cache. Results are
 * counted and reported under one lock, and the summary is completed once the jobs have ended.
 */
#include "steps/folder_run.h"

#include "error.h"
#include "files/folder_scan.h"
#include "files/output_place.h"
#include "files/quoted_name.h"
#include "files/safe_save.h"
#include "formats/format_table.h"
#include "formats/writers.h"
#include "picture/memory.h"
#include "picture/memory_budget.h"
#include "steps/placeholders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <mutex>
#include <thread>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vellumark::steps {

namespace {

// findInputPictures asks this only for a path that does not exist, so a real file called
// "a[1].jpg" is taken as itself and not as a pattern.
bool isGlob(const QString& text) {
    return text.contains(u'*') || text.contains(u'?') || text.contains(u'[');
}

void appendGlobMatches(const QString& pattern, QStringList& found) {
    const QFileInfo info(pattern);
    const QDir folder = info.dir();
    // The converted expression is anchored at both ends, so "*.jpg" does not take "a.jpg.bak". The
    // match is case-sensitive.
    const QRegularExpression anchored(
        QRegularExpression::wildcardToRegularExpression(info.fileName()));
    const QString prefix = pattern.left(pattern.size() - info.fileName().size());
    // Special files too: they fail with their name when read, instead of passing unseen.
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (anchored.match(name).hasMatch()) {
            found << prefix + name;
        }
    }
}

// Makes spellings comparable by text alone: "a/../b.jpg" and "b.jpg" give the same result. Links
// are not resolved and the path need not exist, so two names of one file can still differ here;
// checkOutputs uses outputPlaceKeys for that reason.
QString comparablePath(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Meant for literal names known to be in the step table. The assertion is gone in builds without
// debug checks, where an unknown name would dereference null.
const StepDefinition& stepNamed(const char* name) {
    const StepDefinition* definition = findStep(QLatin1String(name));
    Q_ASSERT(definition);
    return *definition;
}

// One picture from load to the working picture after the steps.
void labelInto(StepState& state, const QString& input, int index, int count,
               const FolderRunSetup& setup, QTextStream& out) {
    // Client and settings go in before any step runs, so the steps build on them. Either may be
    // absent, and the state then keeps what it was made with.
    if (setup.client) {
        state.client = *setup.client;
    }
    if (setup.settings) {
        applySettings(state, *setup.settings);
    }
    state.workbench.setKeepsStepBack(anyStepBack(setup.steps));
    runStep(state, {&stepNamed("load"), {input}}, out);
    // Needs the loaded picture, so it follows the load, and it comes before the first planned
    // step, so the facts describe the picture as loaded and not as a step has changed it.
    state.facts = factsOfPicture(state.workbench.picture(), index, count);
    for (const PlannedStep& step : setup.steps) {
        runStep(state, step, out);
    }
}

} // namespace

namespace {

// Walks depth first, a folder's own pictures before those of its subfolders. relativeFolder is the
// path below the input folder, empty at the top and "a/b" two levels down, and later fills
// {reldir}. outputFolder must already have been through comparablePath, because it is compared as
// it stands.
void appendFolderPictures(const QString& folder, const QString& relativeFolder, bool recursive,
                          const QString& outputFolder, std::vector<FoundPicture>& found) {
    // An unreadable folder would otherwise look like an empty one. This holds for subfolders too,
    // so one of them ends the whole search.
    if (!QDir(folder).isReadable()) {
        throw Error(QStringLiteral("Cannot read the folder %1").arg(quotedName(folder)));
    }
    // Every picture file, names that differ only in case each taken.
    for (const QString& path : pictureFilesInFolder(folder)) {
        found.push_back({path, relativeFolder});
    }
    if (!recursive) {
        return;
    }
    // Hidden folders hold a program's own files (thumbnails, trash), and a link to a folder
    // may lead back up the tree or out of it.
    const QFileInfoList subFolders =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& sub : subFolders) {
        if (sub.isSymLink() || sub.fileName().startsWith(u'.')) {
            continue;
        }
        const QString path = QDir(folder).filePath(sub.fileName());
        // Keeps a recursive run from taking its earlier results as inputs: with the input "photos"
        // and the output "photos/out/{name}", "photos/out" is passed over. Only subfolders are
        // compared, so an output folder given as an input argument itself is still searched.
        if (!outputFolder.isEmpty() && comparablePath(path) == outputFolder) {
            continue;
        }
        const QString relative =
            relativeFolder.isEmpty() ? sub.fileName() : relativeFolder + u'/' + sub.fileName();
        appendFolderPictures(path, relative, recursive, outputFolder, found);
    }
}

} // namespace

// Files named directly and pattern matches get an empty relative folder; only pictures found below
// a folder argument can have another. A file named directly is taken whatever its extension. A
// pattern that matches nothing adds nothing and raises no error here; planFolderRun complains only
// when the whole list stays empty.
std::vector<FoundPicture> findInputPictures(const QStringList& inputArguments, bool recursive,
                                            const QString& outputFolder) {
    const QString skipped = outputFolder.isEmpty() ? QString() : comparablePath(outputFolder);
    std::vector<FoundPicture> found;
    for (const QString& argument : inputArguments) {
        const QFileInfo info(argument);
        if (info.isDir()) {
            appendFolderPictures(argument, QString(), recursive, skipped, found);
        } else if (!info.exists() && isGlob(argument)) {
            QStringList matches;
            appendGlobMatches(argument, matches);
            for (const QString& match : matches) {
                found.push_back({match, QString()});
            }
        } else if (!info.exists()) {
            throw Error(QStringLiteral("The input %1 does not exist").arg(quotedName(argument)));
        } else if (!info.isReadable()) {
            throw Error(QStringLiteral("The input %1 cannot be read").arg(quotedName(argument)));
        } else {
            found.push_back({argument, QString()});
        }
    }
    // This order decides each picture's {index}. Case is ignored first, giving "a.jpg", "B.jpg",
    // "c.jpg", and settles ties only, so "A.jpg" comes before "a.jpg". Finds with the same path
    // stay in argument order, which decides whose relative folder survives below.
    std::stable_sort(found.begin(), found.end(), [](const FoundPicture& a, const FoundPicture& b) {
        const int folded = a.path.compare(b.path, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a.path < b.path;
    });
    std::vector<FoundPicture> unique;
    QSet<QString> seen;
    for (FoundPicture& picture : found) {
        // "./a.jpg" and "a.jpg" share one key, and the first in sorted order stays with its own
        // spelling and relative folder. Without this a file named twice would be planned twice.
        const QString key = comparablePath(picture.path);
        if (!seen.contains(key)) {
            seen.insert(key);
            unique.push_back(std::move(picture));
        }
    }
    return unique;
}

// The same search, order and removal of repeats as a run's, but without subfolders and with no
// output folder to pass over.
QStringList expandInputs(const QStringList& inputArguments) {
    QStringList paths;
    for (const FoundPicture& picture : findInputPictures(inputArguments, false)) {
        paths << picture.path;
    }
    return paths;
}

// The words are matched exactly, in lower case; anything else gives nothing and leaves the
// complaint to the caller.
std::optional<ExistingOutputs> parseExistingOutputs(const QString& word) {
    if (word == QLatin1String("replace")) {
        return ExistingOutputs::Replace;
    }
    if (word == QLatin1String("skip")) {
        return ExistingOutputs::Skip;
    }
    if (word == QLatin1String("rename")) {
        return ExistingOutputs::Rename;
    }
    return std::nullopt;
}

// index counts from 1. For "photos/cat.old.jpg" {stem} is "cat.old", {ext} is "jpg" and {dir} is
// "photos". An unsafe name throws UnsafeOutputName, which concerns this picture alone; a bad
// template throws a plain Error.
QString outputPathFor(const QString& outputTemplate, const QString& input, int index, int count,
                      const QString& relativeFolder) {
    const QFileInfo info(input);
    // A name's parts become parts of a path: one that would leave its folder is refused.
    const auto namePart = [&](QStringView name, const QString& value) {
        // A file called "...jpg" has the stem "..", so "out/{stem}/x.png" would become
        // "out/../x.png" and leave "out". {dir} and {reldir} do not pass through here, since they
        // are meant to carry whole paths.
        if (value == u"." || value == u".." || value.contains(u'/')) {
            throw UnsafeOutputName(QStringLiteral("{%1} of %2 is \"%3\", which would write "
                                                  "outside the output folder")
                                       .arg(name, quotedName(input), escapedName(value)));
        }
        return value;
    };
    // An empty {reldir} takes the "/" after it along, so "out/{reldir}/x" is "out/x".
    const QChar emptyFolder(0);
    QString filled;
    try {
        filled = fillPlaceholders(
            outputTemplate,
            [&](QStringView name) -> std::optional<QString> {
                if (name == u"stem") {
                    return namePart(name, info.completeBaseName());
                }
                if (name == u"name") {
                    return namePart(name, info.fileName());
                }
                if (name == u"ext") {
                    return namePart(name, info.suffix());
                }
                if (name == u"dir") {
                    return info.path();
                }
                if (name == u"reldir") {
                    return relativeFolder.isEmpty() ? QString(emptyFolder) : relativeFolder;
                }
                if (name == u"index") {
                    return paddedIndex(index, count);
                }
                if (name == u"count") {
                    return QString::number(count);
                }
                return std::nullopt;
            },
            true);
    } catch (const UnsafeOutputName&) {
        // Passed on unchanged so that planFolderRun can tell it from a template error and refuse
        // just the one picture.
        throw;
    } catch (const Error& error) {
        throw Error(QStringLiteral("%1; the output's placeholders are {stem}, {name}, {ext}, "
                                   "{dir}, {reldir}, {index}, {count}")
                        .arg(error.message()));
    }
    // The marker with its slash goes first: "{reldir}/x" must become "x", whereas removing the
    // bare marker first would leave the absolute path "/x". The next line clears markers with no
    // slash behind them, as in "{reldir}-x". A null character cannot occur in a file name, so the
    // marker cannot be mistaken for part of one.
    filled.replace(QString(emptyFolder) + u'/', QString());
    filled.remove(emptyFolder);
    return filled;
}

namespace {

// "STEM (2).EXT", "STEM (3).EXT", ...: the first name nothing has and nothing else takes.
QString freeName(const QString& output, const QSet<QString>& taken) {
    const QFileInfo info(output);
    const QString folder = output.left(output.size() - info.fileName().size());
    // Counting starts at 2 because the existing file stands as the first: "out/cat.png" tries
    // "out/cat (2).png", then "out/cat (3).png".
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1%2 (%3).%4")
                                      .arg(folder, info.completeBaseName())
                                      .arg(n)
                                      .arg(info.suffix());
        // All three tests are needed: taken knows planned names that are not on the disk yet,
        // exists() finds files that are, and a link whose target is gone counts as missing for
        // exists().
        if (!taken.contains(comparablePath(candidate)) && !QFileInfo::exists(candidate) &&
            !QFileInfo(candidate).isSymLink()) {
            return candidate;
        }
    }
}

bool outputExists(const QString& path) {
    // A link whose target is gone is still something the run would replace.
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

// Refuses the plan when an output would replace an input or land on another output's file,
// judged by where the files are, not how their paths are spelt, or when no writer takes it.
void checkOutputs(const FolderRunPlan& plan) {
    // The inputs are all entered before the first output is looked up, so an output that would
    // land on a later input is caught as well.
    CaseProbe probe;
    QHash<QString, qsizetype> inputByKey;
    for (qsizetype i = 0; i < plan.inputs.size(); ++i) {
        for (const QString& key : outputPlaceKeys(plan.inputs[i], probe)) {
            inputByKey.insert(key, i);
        }
    }
    QHash<QString, qsizetype> outputByKey;
    for (qsizetype i = 0; i < plan.inputs.size(); ++i) {
        const QString& output = plan.outputs[i];
        // A refused picture has an empty output and writes nothing, so it cannot collide.
        if (output.isEmpty()) {
            continue;
        }
        const QStringList keys = outputPlaceKeys(output, probe);
        for (const QString& key : keys) {
            if (const auto same = inputByKey.constFind(key); same != inputByKey.constEnd()) {
                // Named when it is another input than the output's own, as a hard link is.
                const QString which =
                    *same == i ? QString()
                               : QStringLiteral(" (%1)").arg(quotedName(plan.inputs[*same]));
                throw Error(QStringLiteral("The output %1 of %2 is one of the inputs%3")
                                .arg(quotedName(output), quotedName(plan.inputs[i]), which));
            }
        }
        // For example, "out/{stem}.png" sends both "a.jpg" and "a.gif" to "out/a.png". The picture
        // found in the table always has the lower index, so the message names the two in input
        // order.
        for (const QString& key : keys) {
            if (const auto other = outputByKey.constFind(key); other != outputByKey.constEnd()) {
                const qsizetype o = *other;
                const QString where =
                    plan.outputs[o] == output
                        ? quotedName(output)
                        : QStringLiteral("one file: %1 and %2 are the same file here")
                              .arg(quotedName(plan.outputs[o]), quotedName(output));
                throw Error(
                    QStringLiteral("%1 and %2 would both be written to %3")
                        .arg(quotedName(plan.inputs[o]), quotedName(plan.inputs[i]), where));
            }
        }
        // Checked while planning, so an extension that cannot be written stops the run before any
        // picture is labelled.
        if (!hasPictureWriter(output)) {
            throw Error(QStringLiteral("No picture writer takes the extension of %1 (for %2)")
                            .arg(quotedName(output), quotedName(plan.inputs[i])));
        }
        // Entered only after all the lookups, so that an output does not meet its own keys and
        // appear to collide with itself.
        for (const QString& key : keys) {
            outputByKey.insert(key, i);
        }
    }
}

} // namespace

// The order matters: the output folder is worked out first because the search must pass over it,
// names need the final count, and fates are settled only once collisions are ruled out. Throws
// when nothing is found, the template is bad or outputs collide; an unsafe name refuses its own
// picture only.
FolderRunPlan planFolderRun(const QStringList& inputArguments, const QString& outputTemplate,
                            const FolderRunOptions& options) {
    FolderRunPlan plan;
    plan.existing = options.existing;
    // The folder every output goes to: what the template says before its first placeholder.
    qsizetype open = 0;
    // A doubled brace does not open a placeholder, so the search steps over both characters and
    // goes on.
    while ((open = outputTemplate.indexOf(u'{', open)) >= 0 && open + 1 < outputTemplate.size() &&
           outputTemplate[open + 1] == u'{') {
        open += 2;
    }
    const QString fixed = open < 0 ? outputTemplate : outputTemplate.left(open);
    const qsizetype slash = fixed.lastIndexOf(u'/');
    // "out/{reldir}/{name}" has its first placeholder at 4, which leaves "out/" and the folder
    // "out". With no slash before the placeholder, or only a leading one, the folder is empty and
    // the search passes nothing over.
    const QString outputFolder = slash > 0 ? fixed.left(slash) : QString();
    const std::vector<FoundPicture> found =
        findInputPictures(inputArguments, options.recursive, outputFolder);
    if (found.empty()) {
        QStringList named;
        for (const QString& argument : inputArguments) {
            named << quotedName(argument);
        }
        throw Error(QStringLiteral("No pictures found in %1").arg(named.join(u", ")));
    }
    for (const FoundPicture& picture : found) {
        plan.inputs << picture.path;
    }
    const int count = int(found.size());
    for (int i = 0; i < count; ++i) {
        const QString& input = found[size_t(i)].path;
        try {
            plan.outputs << outputPathFor(outputTemplate, input, i + 1, count,
                                          found[size_t(i)].relativeFolder);
        } catch (const UnsafeOutputName& unsafe) {
            // The empty entry keeps outputs in step with inputs; the reason is stored under the
            // same index.
            plan.outputs << QString();
            plan.refused.insert(i, unsafe.message());
        }
    }
    // Runs on the names as planned, before any renaming, so two pictures with the same output are
    // an error under Rename too.
    checkOutputs(plan);
    // Renamed outputs go after every planned name is known, so none takes another's.
    QSet<QString> taken;
    for (const QString& path : plan.inputs + plan.outputs) {
        taken.insert(comparablePath(path));
    }
    for (const QString& output : plan.outputs) {
        // A refused picture keeps New and an empty target. Readers of the plan must therefore look
        // in refused before they trust the fate.
        OutputFate fate = OutputFate::New;
        QString target = output;
        if (!output.isEmpty() && outputExists(output)) {
            switch (options.existing) {
            case ExistingOutputs::Replace:
                fate = OutputFate::Replaced;
                break;
            case ExistingOutputs::Skip:
                fate = OutputFate::Kept;
                break;
            case ExistingOutputs::Rename:
                fate = OutputFate::Renamed;
                target = freeName(output, taken);
                // Added at once, so a later rename in this loop cannot choose the same name.
                taken.insert(comparablePath(target));
                break;
            }
        }
        plan.fates.push_back(fate);
        plan.targets << target;
    }
    return plan;
}

// The refusal is looked up first because a refused picture's fate says New. A renamed one reads
// "a.jpg -> out/a.png (exists: as a (2).png)".
QString planLine(const FolderRunPlan& plan, int index) {
    if (const auto refusal = plan.refused.constFind(index); refusal != plan.refused.constEnd()) {
        return QStringLiteral("%1 -> (fails: %2)").arg(plan.inputs[index], *refusal);
    }
    QString line = QStringLiteral("%1 -> %2").arg(plan.inputs[index], plan.outputs[index]);
    switch (plan.fates[size_t(index)]) {
    case OutputFate::New:
        break;
    case OutputFate::Replaced:
        line += QStringLiteral(" (exists: replaced)");
        break;
    case OutputFate::Kept:
        line += QStringLiteral(" (exists: kept)");
        break;
    case OutputFate::Renamed:
        line += QStringLiteral(" (exists: as %1)").arg(QFileInfo(plan.targets[index]).fileName());
        break;
    }
    return line;
}

namespace {

// Gathers the problems of all steps and throws them together, one to a line and each text once, so
// the user can mend them in one go. With no logo cache the logo files are not tried.
void checkSteps(const std::vector<PlannedStep>& steps, LogoCache* logos) {
    QStringList problems;
    const auto add = [&](const QString& problem) {
        if (!problems.contains(problem)) {
            problems << problem;
        }
    };
    for (const PlannedStep& step : steps) {
        const QLatin1String name(step.definition->name);
        if (name == QLatin1String("load") || name == QLatin1String("save")) {
            add(withFullStop(
                QStringLiteral("The step \"%1\" cannot be used with --each: every "
                               "picture is loaded from its input and saved to its output")
                    .arg(name)));
            continue;
        }
        try {
            // Must come before the logo lookup, which takes the first argument without checking
            // that there is one.
            checkStepArguments(step);
            if (logos && name == QLatin1String("logo")) {
                // runFolder hands this same cache to its jobs, so a logo that cannot be had is
                // reported before a picture is written.
                logos->logo(step.arguments[0]);
            }
        } catch (const Error& error) {
            add(withFullStop(error.message()));
        }
    }
    if (!problems.isEmpty()) {
        throw Error(problems.join(u'\n'));
    }
}

} // namespace

// Checks the arguments only; the overload that takes a whole setup also tries the logos when the
// setup has a cache.
void checkFolderRunSteps(const std::vector<PlannedStep>& steps) {
    checkSteps(steps, nullptr);
}

void checkFolderRunSteps(const FolderRunSetup& setup) {
    checkSteps(setup.steps, setup.logos.get());
}

QString pictureStatusWord(PictureStatus status) {
    switch (status) {
    case PictureStatus::Labelled:
        return QStringLiteral("labelled");
    case PictureStatus::Skipped:
        return QStringLiteral("skipped");
    case PictureStatus::Damaged:
        return QStringLiteral("damaged");
    case PictureStatus::Failed:
        // Leaves the switch for the return below, which also gives the function a value on every
        // path. Without a default case the compiler can warn when a status is added.
        break;
    }
    return QStringLiteral("failed");
}

// Labelled and failed counts are always shown, skipped and damaged only above zero: 12 labelled, 1
// damaged and 3.46 seconds give "12 labelled, 1 damaged, 0 failed in 3.5 s".
QString summaryLine(const FolderRunSummary& summary) {
    QString line = QStringLiteral("%1 labelled, ").arg(summary.labelled);
    if (summary.kept > 0) {
        line += QStringLiteral("%1 skipped, ").arg(summary.kept);
    }
    if (summary.damaged > 0) {
        line += QStringLiteral("%1 damaged, ").arg(summary.damaged);
    }
    return line + QStringLiteral("%1 failed in %2 s")
                      .arg(summary.failures.size())
                      .arg(summary.seconds, 0, 'f', 1);
}

// Goes through the same labelInto as a run but saves nothing. What the steps print is dropped,
// their errors reach the caller, and a working picture without a bitmap gives a null image.
QImage labelOnePicture(const QString& input, int index, int count, const FolderRunSetup& setup) {
    StepState state;
    QString printed;
    QTextStream out(&printed);
    labelInto(state, input, index, count, setup, out);
    const QImage* bitmap = state.workbench.picture().bitmap();
    return bitmap ? *bitmap : QImage();
}

namespace {

// The temporary files saves killed mid-way left in the folders the run writes to.
void removeStaleTemporaryFilesOf(const FolderRunPlan& plan) {
    // A set, so a folder that receives many pictures is cleaned once.
    QSet<QString> folders;
    for (const QString& output : plan.targets) {
        if (!output.isEmpty()) {
            folders.insert(QFileInfo(output).absolutePath());
        }
    }
    for (const QString& folder : folders) {
        removeStaleTemporaryFiles(folder);
    }
}

// Flushes each file system the run wrote to, once: cheaper than a flush a file, and the
// summary line then means the pictures are on the disk.
class WrittenFileSystems {
public:
    void add(const QString& file) {
#if defined(Q_OS_UNIX)
        const QString folder = QFileInfo(file).absolutePath();
        struct stat status {};
        // A folder that cannot be examined is only left out of the flush; the picture saved there
        // still counts as written.
        if (::stat(QFile::encodeName(folder).constData(), &status) != 0) {
            return;
        }
        const std::lock_guard lock(mutex_);
        // One folder per device is enough, as it only serves to reach the file system: 500
        // pictures on one disk leave a single entry.
        if (!folders_.contains(quint64(status.st_dev))) {
            folders_.insert(quint64(status.st_dev), folder);
        }
#else
        Q_UNUSED(file);
#endif
    }

    // Takes no lock, so it must run only after the jobs that call add have been joined.
    void flush() const {
        for (const QString& folder : folders_) {
#if defined(__linux__)
            // syncfs flushes the file system that holds the open descriptor, so the folder stands
            // for all files written there.
            const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
            if (fd >= 0) {
                ::syncfs(fd);
                ::close(fd);
            }
#elif defined(Q_OS_UNIX)
            Q_UNUSED(folder);
            ::sync();
            // sync covers all file systems at once, so going on to the other folders would only
            // repeat it.
            return;
#else
            Q_UNUSED(folder);
#endif
        }
    }

private:
    // Guards folders_ while several jobs add to it.
    std::mutex mutex_;
    QHash<quint64, QString> folders_; // by device
};

} // namespace

// The calling thread works as one of the jobs, and the function returns only when all of them have
// ended. Callbacks come from whichever job finished a picture, one at a time, and a slow one holds
// up the other jobs' reports. An Error or lack of memory fails only the picture it happens to.
FolderRunSummary runFolder(const FolderRunPlan& plan, const FolderRunSetup& setup,
                           const std::atomic<bool>& cancel, const FolderRunCallbacks& callbacks) {
    QElapsedTimer clock;
    clock.start();
    FolderRunSummary summary;
    const int count = int(plan.inputs.size());
    // Each fetch_add hands out a different index, so no picture is taken twice. Pictures start in
    // plan order but may finish in another.
    std::atomic<int> next{0};
    std::mutex reporting;
    // Changed only under the reporting lock, and read without it once the jobs are joined.
    int done = 0;
    WrittenFileSystems written;
    MemoryBudget budget(setup.memoryBudget > 0 ? setup.memoryBudget : defaultMemoryBudget());
    // Done before any job starts, so the cleaning cannot meet temporary files this run is writing
    // itself.
    removeStaleTemporaryFilesOf(plan);
    releaseFreedMemory(); // what planning took for a moment, so the run's peak stays flat

    // Eight jobs asked for with three pictures give three, and zero gives one. The inner max keeps
    // the upper limit from falling below the lower one when the plan is empty.
    const int jobs = std::clamp(setup.jobs, 1, std::max(1, count));
    const std::shared_ptr<LogoCache> logos =
        setup.logos ? setup.logos : std::make_shared<LogoCache>();
    // Each job decodes and encodes on its own thread. Only a run with more cores asked for
    // than it has pictures lends the codec a second thread; one job asked for keeps to one
    // core, leaving the others to the user.
    const bool spareCores = setup.jobs > 1 && jobs == 1;
    const auto work = [&] {
        const bool before = codecMayUseSecondThread();
        setCodecMayUseSecondThread(before && spareCores);
        // The calling thread runs this too, so the setting it had is put back on each way out, the
        // early returns included.
        const auto restore = qScopeGuard([before] { setCodecMayUseSecondThread(before); });
        for (;;) {
            // Looked at only between pictures: one already begun is finished and reported.
            if (cancel.load()) {
                return;
            }
            const int i = next.fetch_add(1);
            if (i >= count) {
                return;
            }
            QElapsedTimer pictureClock;
            pictureClock.start();
            PictureResult result;
            result.index = i;
            result.input = plan.inputs[i];
            // Falls back to the planned output when the plan has no target at this index.
            result.output = plan.targets.value(i, plan.outputs[i]);
            QString printed;
            // The disk is asked again because a file may have appeared since planning, perhaps
            // while earlier pictures were being labelled; Skip must keep that one too.
            const bool keep =
                plan.existing == ExistingOutputs::Skip &&
                (plan.fates[size_t(i)] == OutputFate::Kept || outputExists(result.output));
            if (const auto refusal = plan.refused.constFind(i);
                refusal != plan.refused.constEnd()) {
                result.status = PictureStatus::Failed;
                result.message = withFullStop(*refusal);
            } else if (keep) {
                result.status = PictureStatus::Skipped;
            } else {
                try {
                    // The target was free when it was planned, and Rename promises not to replace
                    // anything, so a file that has turned up there fails the picture.
                    if (plan.existing == ExistingOutputs::Rename && outputExists(result.output)) {
                        throw Error(QStringLiteral("%1 appeared after the run was planned; it "
                                                   "is kept")
                                        .arg(result.output));
                    }
                    QTextStream out(&printed);
                    StepState state;
                    state.logos = logos;
                    // Claimed after the start picture the fresh working picture is made with,
                    // so that the picture's own size is the claim that waits for room.
                    const PictureMemoryClaim claim(budget);
                    labelInto(state, result.input, i + 1, count, setup, out);
                    const QString damage = state.workbench.picture().damage();
                    const QString folder = QFileInfo(result.output).absolutePath();
                    if (!QDir().mkpath(folder)) {
                        throw Error(
                            QStringLiteral("Cannot make the folder %1").arg(quotedName(folder)));
                    }
                    // Read before the save, so a save that throws leaves the size filled in; the
                    // reset after the handlers clears it.
                    result.width = state.workbench.picture().width();
                    result.height = state.workbench.picture().height();
                    runStep(state, {&stepNamed("save"), {result.output}}, out);
                    written.add(result.output);
                    out.flush();
                    // A damaged picture has still been labelled and saved by now; the status and
                    // message only tell the user about its source.
                    if (!damage.isEmpty()) {
                        result.status = PictureStatus::Damaged;
                        result.message = withFullStop(damage);
                    }
                } catch (const Error& error) {
                    result.status = PictureStatus::Failed;
                    result.message = stepFailureMessage(error);
                } catch (const std::bad_alloc&) {
                    result.status = PictureStatus::Failed;
                    result.message = QStringLiteral("Out of memory.");
                }
                if (result.status == PictureStatus::Failed) {
                    result.width = 0;
                    result.height = 0;
                }
            }
            result.milliseconds = pictureClock.elapsed();
            // Held to the end of the loop body, so counts, failures and callbacks of different
            // jobs do not mix and progress rises by one each time. The memory claim ended with the
            // try block, so a job waiting here holds no room in the budget.
            const std::lock_guard lock(reporting);
            if (!printed.isEmpty() && callbacks.printed) {
                callbacks.printed(printed);
            }
            switch (result.status) {
            case PictureStatus::Labelled:
                ++summary.labelled;
                break;
            case PictureStatus::Skipped:
                ++summary.kept;
                break;
            case PictureStatus::Damaged:
                ++summary.damaged;
                break;
            case PictureStatus::Failed: {
                const PictureFailure failure{result.input, result.message};
                // Failures are listed in the order they finish, which with several jobs need not
                // be input order.
                summary.failures.push_back(failure);
                if (callbacks.failed) {
                    callbacks.failed(failure);
                }
                break;
            }
            }
            if (callbacks.finished) {
                callbacks.finished(result);
            }
            // Skipped and failed pictures count as well, so done reaches count unless the run was
            // cancelled.
            ++done;
            if (callbacks.progress) {
                callbacks.progress(done, count);
            }
        }
    };

    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread is the first job; a single job starts no thread at
    // all.
    for (int j = 1; j < jobs; ++j) {
        workers.emplace_back(work);
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }
    // Comes after the joins, when no save is left to miss the flush, and before the clock is read,
    // so the seconds include it.
    written.flush();
    summary.memoryBudget = budget.total();
    summary.peakClaimed = budget.peak();
    // A cancel that arrives once the last picture has been taken changes nothing, and the run
    // counts as complete.
    summary.cancelled = done < count;
    summary.seconds = double(clock.elapsed()) / 1000.0;
    return summary;
}

} // namespace vellumark::steps
