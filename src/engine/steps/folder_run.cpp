#include "steps/folder_run.h"

#include "error.h"
#include "files/folder_scan.h"
#include "formats/format_table.h"
#include "formats/writers.h"
#include "picture/memory.h"
#include "steps/placeholders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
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
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden)) {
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
    state.facts = factsOfPicture(state.workbench.picture(), index, count);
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
            PictureFileList list;
            ScanFolder(argument, list);
            found << list.paths();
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
    return fillPlaceholders(
        outputTemplate,
        [&](QStringView name) -> std::optional<QString> {
            if (name == u"stem") {
                return info.completeBaseName();
            }
            if (name == u"name") {
                return info.fileName();
            }
            if (name == u"ext") {
                return info.suffix();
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

FolderRunPlan planFolderRun(const QStringList& inputArguments, const QString& outputTemplate) {
    FolderRunPlan plan;
    plan.inputs = expandInputs(inputArguments);
    if (plan.inputs.isEmpty()) {
        throw Error(QStringLiteral("No pictures found in %1").arg(inputArguments.join(u", ")));
    }
    QHash<QString, QString> inputByPath;
    for (const QString& input : plan.inputs) {
        inputByPath.insert(comparablePath(input), input);
    }
    QHash<QString, QString> inputByOutput;
    const int count = int(plan.inputs.size());
    for (int i = 0; i < count; ++i) {
        const QString& input = plan.inputs[i];
        const QString output = outputPathFor(outputTemplate, input, i + 1, count);
        const QString key = comparablePath(output);
        if (const auto same = inputByPath.constFind(key); same != inputByPath.constEnd()) {
            throw Error(
                QStringLiteral("The output %1 of %2 is one of the inputs").arg(output, input));
        }
        if (const auto other = inputByOutput.constFind(key); other != inputByOutput.constEnd()) {
            throw Error(
                QStringLiteral("%1 and %2 would both be written to %3").arg(*other, input, output));
        }
        if (!hasPictureWriter(output)) {
            throw Error(QStringLiteral("No picture writer takes the extension of %1 (for %2)")
                            .arg(output, input));
        }
        inputByOutput.insert(key, input);
        plan.outputs << output;
    }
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
        // A mistyped placeholder is named once, before the first picture.
        if (name == QLatin1String("text") && !step.arguments.isEmpty()) {
            checkTextPlaceholders(step.arguments[0]);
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

FolderRunSummary runFolder(const FolderRunPlan& plan, const FolderRunSetup& setup,
                           const std::atomic<bool>& cancel, const FolderRunCallbacks& callbacks) {
    QElapsedTimer clock;
    clock.start();
    FolderRunSummary summary;
    const int count = int(plan.inputs.size());
    std::atomic<int> next{0};
    std::mutex reporting;
    int done = 0;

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
            const QString& input = plan.inputs[i];
            const QString& output = plan.outputs[i];
            QString printed;
            std::optional<PictureFailure> failure;
            bool kept = false;
            if (setup.skipExisting && QFileInfo::exists(output)) {
                kept = true;
            } else {
                try {
                    QTextStream out(&printed);
                    StepState state;
                    labelInto(state, input, i + 1, count, setup, out);
                    const QString folder = QFileInfo(output).absolutePath();
                    if (!QDir().mkpath(folder)) {
                        throw Error(QStringLiteral("Cannot make the folder %1").arg(folder));
                    }
                    runStep(state, {&stepNamed("save"), {output}}, out);
                    out.flush();
                } catch (const Error& error) {
                    failure = PictureFailure{input, stepFailureMessage(error)};
                } catch (const std::bad_alloc&) {
                    failure = PictureFailure{input, QStringLiteral("Out of memory.")};
                }
            }
            const std::lock_guard lock(reporting);
            if (!printed.isEmpty() && callbacks.printed) {
                callbacks.printed(printed);
            }
            if (failure) {
                summary.failures.push_back(*failure);
                if (callbacks.failed) {
                    callbacks.failed(*failure);
                }
            } else if (kept) {
                ++summary.kept;
            } else {
                ++summary.labelled;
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
    return summary;
}

} // namespace vellumark::steps
