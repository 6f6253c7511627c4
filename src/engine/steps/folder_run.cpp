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
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <mutex>
#include <thread>

namespace vellumark::steps {

namespace {

bool isGlob(const QString& text) {
    return text.contains(u'*') || text.contains(u'?') || text.contains(u'[');
}

void appendGlobMatches(const QString& pattern, QStringList& found) {
    const QFileInfo info(pattern);
    const QDir folder = info.dir();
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

QString comparablePath(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

const StepDefinition& stepNamed(const char* name) {
    const StepDefinition* definition = findStep(QLatin1String(name));
    Q_ASSERT(definition);
    return *definition;
}

// One picture from load to the working picture after the steps.
void labelInto(StepState& state, const QString& input, int index, int count,
               const FolderRunSetup& setup, QTextStream& out) {
    if (setup.client) {
        state.client = *setup.client;
    }
    if (setup.settings) {
        applySettings(state, *setup.settings);
    }
    runStep(state, {&stepNamed("load"), {input}}, out);
    const QFileInfo info(input);
    PictureFacts facts;
    facts.stem = info.completeBaseName();
    facts.name = info.fileName();
    facts.index = index;
    facts.count = count;
    facts.width = state.workbench.picture().width();
    facts.height = state.workbench.picture().height();
    const Graphic* graphic = state.workbench.picture().graphic();
    const TakenAt taken =
        dateOfTaking(input, graphic ? graphic->photoDetails().exif : QByteArray());
    facts.date = taken.date;
    facts.time = taken.time;
    state.facts = facts;
    for (const PlannedStep& step : setup.steps) {
        runStep(state, step, out);
    }
}

} // namespace

QStringList expandInputs(const QStringList& inputArguments) {
    QStringList found;
    for (const QString& argument : inputArguments) {
        const QFileInfo info(argument);
        if (info.isDir()) {
            found << pictureFilesInFolder(argument);
        } else if (!info.exists() && isGlob(argument)) {
            appendGlobMatches(argument, found);
        } else {
            found << argument;
        }
    }
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    QStringList unique;
    QSet<QString> seen;
    for (const QString& path : found) {
        if (!seen.contains(comparablePath(path))) {
            seen.insert(comparablePath(path));
            unique << path;
        }
    }
    return unique;
}

QString outputPathFor(const QString& outputTemplate, const QString& input, int index, int count) {
    const QFileInfo info(input);
    // A name's parts become parts of a path: one that would leave its folder is refused.
    const auto namePart = [&](QStringView name, const QString& value) {
        if (value == u"." || value == u".." || value.contains(u'/')) {
            throw UnsafeOutputName(QStringLiteral("{%1} of %2 is \"%3\", which would write "
                                                  "outside the output folder")
                                       .arg(name, quotedName(input), escapedName(value)));
        }
        return value;
    };
    return fillPlaceholders(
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
            if (name == u"index") {
                return paddedIndex(index, count);
            }
            if (name == u"count") {
                return QString::number(count);
            }
            return std::nullopt;
        },
        true);
}

namespace {

// Refuses the plan when an output would replace an input or land on another output's file,
// judged by where the files are, not how their paths are spelt, or when no writer takes it.
void checkOutputs(const FolderRunPlan& plan) {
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
        if (!hasPictureWriter(output)) {
            throw Error(QStringLiteral("No picture writer takes the extension of %1 (for %2)")
                            .arg(quotedName(output), quotedName(plan.inputs[i])));
        }
        for (const QString& key : keys) {
            outputByKey.insert(key, i);
        }
    }
}

} // namespace

FolderRunPlan planFolderRun(const QStringList& inputArguments, const QString& outputTemplate) {
    FolderRunPlan plan;
    plan.inputs = expandInputs(inputArguments);
    if (plan.inputs.isEmpty()) {
        QStringList named;
        for (const QString& argument : inputArguments) {
            named << quotedName(argument);
        }
        throw Error(QStringLiteral("No pictures found in %1").arg(named.join(u", ")));
    }
    const int count = int(plan.inputs.size());
    for (int i = 0; i < count; ++i) {
        const QString& input = plan.inputs[i];
        QString output;
        try {
            output = outputPathFor(outputTemplate, input, i + 1, count);
        } catch (const UnsafeOutputName& unsafe) {
            plan.outputs << QString();
            plan.refused.insert(i, unsafe.message());
            continue;
        }
        plan.outputs << output;
    }
    checkOutputs(plan);
    return plan;
}

void checkFolderRunSteps(const std::vector<PlannedStep>& steps) {
    for (const PlannedStep& step : steps) {
        const QLatin1String name(step.definition->name);
        if (name == QLatin1String("load") || name == QLatin1String("save")) {
            throw Error(QStringLiteral("The step \"%1\" cannot be used with --each: every "
                                       "picture is loaded from its input and saved to its output")
                            .arg(name));
        }
    }
}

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
    QSet<QString> folders;
    for (const QString& output : plan.outputs) {
        if (!output.isEmpty()) {
            folders.insert(QFileInfo(output).absolutePath());
        }
    }
    for (const QString& folder : folders) {
        removeStaleTemporaryFiles(folder);
    }
}

// One picture from its input to its output, within the budget.
PictureResult labelAndSave(const FolderRunPlan& plan, int i, const FolderRunSetup& setup,
                           MemoryBudget& budget, QString& printed) {
    PictureResult result;
    result.input = plan.inputs[i];
    result.output = plan.outputs[i];
    if (const auto refusal = plan.refused.constFind(i); refusal != plan.refused.constEnd()) {
        result.status = PictureStatus::Failed;
        result.message = withFullStop(*refusal);
        return result;
    }
    if (setup.skipExisting && QFileInfo::exists(result.output)) {
        result.status = PictureStatus::Skipped;
        return result;
    }
    QElapsedTimer clock;
    clock.start();
    try {
        QTextStream out(&printed);
        StepState state;
        // Claimed after the start picture the fresh working picture is made with, so that
        // the picture's own size is the claim that waits for room.
        const PictureMemoryClaim claim(budget);
        const int count = int(plan.inputs.size());
        labelInto(state, result.input, i + 1, count, setup, out);
        const QString damage = state.workbench.picture().damage();
        const QString folder = QFileInfo(result.output).absolutePath();
        if (!QDir().mkpath(folder)) {
            throw Error(QStringLiteral("Cannot make the folder %1").arg(quotedName(folder)));
        }
        runStep(state, {&stepNamed("save"), {result.output}}, out);
        out.flush();
        result.width = state.workbench.picture().width();
        result.height = state.workbench.picture().height();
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
    result.milliseconds = clock.elapsed();
    return result;
}

} // namespace

FolderRunSummary runFolder(const FolderRunPlan& plan, const FolderRunSetup& setup,
                           const std::atomic<bool>& cancel, const FolderRunCallbacks& callbacks) {
    QElapsedTimer clock;
    clock.start();
    FolderRunSummary summary;
    const int count = int(plan.inputs.size());
    std::atomic<int> next{0};
    std::mutex reporting;
    int done = 0;
    MemoryBudget budget(setup.memoryBudget > 0 ? setup.memoryBudget : defaultMemoryBudget());
    removeStaleTemporaryFilesOf(plan);

    const int jobs = std::clamp(setup.jobs, 1, std::max(1, count));
    // Each job decodes and encodes on its own thread. Only a run with more cores asked for
    // than it has pictures lends the codec a second thread; one job asked for keeps to one
    // core, leaving the others to the user.
    const bool spareCores = setup.jobs > 1 && jobs == 1;
    const auto work = [&] {
        const bool before = codecMayUseSecondThread();
        setCodecMayUseSecondThread(before && spareCores);
        const auto restore = qScopeGuard([before] { setCodecMayUseSecondThread(before); });
        for (;;) {
            if (cancel.load()) {
                return;
            }
            const int i = next.fetch_add(1);
            if (i >= count) {
                return;
            }
            QString printed;
            const PictureResult result = labelAndSave(plan, i, setup, budget, printed);
            const std::lock_guard lock(reporting);
            if (!printed.isEmpty() && callbacks.printed) {
                callbacks.printed(printed);
            }
            const PictureFailure named{result.input, result.message};
            switch (result.status) {
            case PictureStatus::Failed:
                summary.failures.push_back(named);
                if (callbacks.failed) {
                    callbacks.failed(named);
                }
                break;
            case PictureStatus::Damaged:
                summary.damaged.push_back(named);
                if (callbacks.damaged) {
                    callbacks.damaged(named);
                }
                break;
            case PictureStatus::Skipped:
                ++summary.kept;
                break;
            case PictureStatus::Labelled:
                ++summary.labelled;
                break;
            }
            if (callbacks.finished) {
                callbacks.finished(result);
            }
            ++done;
            if (callbacks.progress) {
                callbacks.progress(done, count);
            }
        }
    };

    std::vector<std::thread> workers;
    for (int j = 1; j < jobs; ++j) {
        workers.emplace_back(work);
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }
    summary.cancelled = done < count;
    summary.seconds = double(clock.elapsed()) / 1000.0;
    summary.memoryBudget = budget.total();
    summary.peakClaimed = budget.peak();
    return summary;
}

} // namespace vellumark::steps
