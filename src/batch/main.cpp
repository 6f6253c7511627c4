// vellumark-batch: runs the program's commands as steps on one working picture, without
// windows. See the README for the steps.
#include "error.h"
#include "files/quoted_name.h"
#include "files/regular_file.h"
#include "files/safe_save.h"
#include "picture/memory.h"
#include "steps/folder_run.h"
#include "steps/recipe.h"
#include "steps/run_report.h"
#include "steps/steps.h"
#include "title/title_font.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextStream>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace vellumark;
using namespace vellumark::steps;

namespace {

const char kUsage[] =
    "Usage: vellumark-batch [--client WxH] [--settings FILE] [--recipe FILE] [--keep-going]\n"
    "                       STEP...\n"
    "       vellumark-batch [--client WxH] [--settings FILE] [--recipe FILE] [--jobs N]\n"
    "                       [--progress | --no-progress] [--recursive] [--dry-run]\n"
    "                       [--existing replace|skip|rename] [--report FILE.csv]\n"
    "                       [--memory MB]\n"
    "                       --each INPUT [--each INPUT]... --out TEMPLATE [STEP...]\n"
    "Steps: load FILE, save FILE, info, client W H, fit, clear, step-back, resize,\n"
    "       resize-whitespace, resize-surround, rotate-right, rotate-left,\n"
    "       crop X1 Y1 X2 Y2, set KEY=VALUE, copy-window, text TEXT, label X Y,\n"
    "       label-at CORNER DX DY, hide-label, stamp,\n"
    "       logo FILE CORNER DX DY [SIZE] [OPACITY], convert-srgb\n";

// Set by Ctrl+C; a folder run then starts no new picture.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The process ends as the signal asks, without the temporary files of its saves.
[[noreturn]] void endBySignal(int signal) {
    removeTemporaryFilesOfSavesAtWork();
    std::signal(signal, SIG_DFL);
    // The signal is held while its handler runs; let it through so that it ends the process.
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, signal);
    pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal);
}

extern "C" void onTerminate(int signal) {
    endBySignal(signal);
}

// In a folder run the first Ctrl+C lets the pictures at work finish; a second one ends it
// at once.
extern "C" void onInterrupt(int signal) {
    if (interrupted.exchange(true)) {
        endBySignal(signal);
    }
}

void handleSignal(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void catchInterrupt() {
    handleSignal(SIGINT, onInterrupt);
}

QString formatSeconds(double seconds) {
    return QString::number(seconds, 'f', 1);
}

// The progress line, redrawn in place: done/total, pictures a second, time left.
class ProgressLine {
public:
    ProgressLine(QTextStream& err, bool shown) : err_(err), shown_(shown) { clock_.start(); }

    void show(int done, int total) {
        if (!shown_) {
            return;
        }
        const double seconds = double(clock_.elapsed()) / 1000.0;
        const double rate = seconds > 0 ? done / seconds : 0;
        const QString left =
            rate > 0 ? QStringLiteral("%1 s left").arg(formatSeconds((total - done) / rate))
                     : QStringLiteral("");
        err_ << "\r" << done << '/' << total << "  " << QString::number(rate, 'f', 1)
             << " pictures a second  " << left << "\x1b[K";
        err_.flush();
        drawn_ = true;
    }
    // Takes the line away before other text is written in its place.
    void clear() {
        if (drawn_) {
            err_ << "\r\x1b[K";
            drawn_ = false;
        }
    }

private:
    QTextStream& err_;
    bool shown_;
    bool drawn_ = false;
    QElapsedTimer clock_;
};

struct FolderRunArguments {
    QStringList inputs;
    QString outputTemplate;
    int jobs = 0;
    std::optional<bool> progress;
    FolderRunOptions options;
    bool dryRun = false;
    QString reportFile;
    std::int64_t memoryMegabytes = 0; // 0: half the machine's memory
};

int runFolderFromCommandLine(const FolderRunArguments& arguments, FolderRunSetup setup,
                             QTextStream& out, QTextStream& err) {
    FolderRunPlan plan;
    std::optional<RunReport> report;
    try {
        checkFolderRunSteps(setup);
        plan = planFolderRun(arguments.inputs, arguments.outputTemplate, arguments.options);
        if (!arguments.reportFile.isEmpty()) {
            const QString reportPath = QFileInfo(arguments.reportFile).absoluteFilePath();
            for (const QString& path : plan.inputs + plan.targets) {
                if (QFileInfo(path).absoluteFilePath() == reportPath) {
                    throw Error(QStringLiteral("The report %1 would replace the picture %2")
                                    .arg(arguments.reportFile, path));
                }
            }
        }
        if (arguments.dryRun) {
            for (int i = 0; i < plan.inputs.size(); ++i) {
                out << planLine(plan, i) << '\n';
            }
            return 0;
        }
        if (!arguments.reportFile.isEmpty()) {
            report.emplace(arguments.reportFile);
        }
    } catch (const Error& error) {
        err << withFullStop(error.message()) << '\n';
        return 1;
    }
    setup.jobs =
        arguments.jobs > 0 ? arguments.jobs : std::max(1, int(std::thread::hardware_concurrency()));
    setup.memoryBudget = arguments.memoryMegabytes << 20;
    catchInterrupt();
    ProgressLine progress(err, arguments.progress.value_or(isatty(STDERR_FILENO) != 0));
    FolderRunCallbacks callbacks;
    callbacks.progress = [&](int done, int total) { progress.show(done, total); };
    callbacks.failed = [&](const PictureFailure& failure) {
        progress.clear();
        err << escapedName(failure.input) << ": " << failure.message << '\n';
        err.flush();
    };
    callbacks.finished = [&](const PictureResult& result) {
        if (result.status == PictureStatus::Damaged) {
            progress.clear();
            err << escapedName(result.input)
                << ": damaged, written as it loaded: " << result.message << '\n';
            err.flush();
        }
        if (report) {
            report->add(result);
        }
    };
    callbacks.printed = [&](const QString& text) {
        out << text;
        out.flush();
    };
    const FolderRunSummary summary = runFolder(plan, setup, interrupted, callbacks);
    progress.clear();
    int status = summary.failures.empty() && summary.damaged == 0 ? 0 : 1;
    if (report) {
        try {
            report->commit();
        } catch (const Error& error) {
            err << withFullStop(error.message()) << '\n';
            status = 1;
        }
    }
    err << summaryLine(summary) << '\n';
    err.flush();
    if (interrupted.load()) {
        return 130;
    }
    return status;
}

} // namespace

// Standard error carries the program's messages only; Qt's own chatter about the
// environment (no runtime folder, no fonts database yet) would look like failures.
void quietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg || qEnvironmentVariableIsSet("VELLUMARK_QT_DEBUG")) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
}

int main(int argc, char** argv) {
    qInstallMessageHandler(quietQtMessages);
    // Killed mid-save, the tool still takes its temporary file away.
    handleSignal(SIGTERM, onTerminate);
    handleSignal(SIGHUP, onTerminate);
    // Text measuring needs a Qt platform; the batch tool never opens a window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    vellumark::keepLargeBuffersForReuse();
    QStringList rawArguments;
    for (int i = 1; i < argc; ++i) {
        rawArguments << QString::fromLocal8Bit(argv[i]);
    }
    std::unique_ptr<QCoreApplication> app;
    if (commandLineNeedsText(rawArguments)) {
        app = std::make_unique<QGuiApplication>(argc, argv);
        // The same faces as the gui, so a title stamps alike in both.
        installFontSubstitutes();
    } else {
        // Loading the platform and the font configuration is most of a short run's start.
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("Vellumark"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    const QStringList args = QCoreApplication::arguments().mid(1);
    std::optional<QSize> client;
    QString settingsFile;
    QString recipeFile;
    bool keepGoing = false;
    FolderRunArguments folderRun;
    std::vector<PlannedStep> steps;
    try {
        int i = 0;
        const auto value = [&]() -> QString {
            if (i + 1 >= args.size()) {
                throw Error(QStringLiteral("The option \"%1\" needs a value").arg(args[i]));
            }
            return args[++i];
        };
        for (; i < args.size() && args[i].startsWith(QLatin1String("--")); ++i) {
            const QString& option = args[i];
            if (option == QLatin1String("--keep-going")) {
                keepGoing = true;
            } else if (option == QLatin1String("--client")) {
                client = parseSize(value());
            } else if (option == QLatin1String("--settings")) {
                settingsFile = value();
            } else if (option == QLatin1String("--recipe")) {
                recipeFile = value();
            } else if (option == QLatin1String("--each")) {
                folderRun.inputs << value();
            } else if (option == QLatin1String("--out")) {
                folderRun.outputTemplate = value();
            } else if (option == QLatin1String("--jobs")) {
                const QString jobs = value();
                bool ok = false;
                folderRun.jobs = jobs.toInt(&ok);
                if (!ok || folderRun.jobs < 1 || folderRun.jobs > 256) {
                    throw Error(QStringLiteral("--jobs takes 1 to 256, not \"%1\"").arg(jobs));
                }
            } else if (option == QLatin1String("--memory")) {
                const QString megabytes = value();
                bool ok = false;
                folderRun.memoryMegabytes = megabytes.toLongLong(&ok);
                if (!ok || folderRun.memoryMegabytes < 16 ||
                    folderRun.memoryMegabytes > (std::int64_t(1) << 24)) {
                    throw Error(QStringLiteral("--memory takes megabytes from 16 to 16777216, "
                                               "not \"%1\"")
                                    .arg(megabytes));
                }
            } else if (option == QLatin1String("--progress")) {
                folderRun.progress = true;
            } else if (option == QLatin1String("--no-progress")) {
                folderRun.progress = false;
            } else if (option == QLatin1String("--skip-existing")) {
                folderRun.options.existing = ExistingOutputs::Skip;
            } else if (option == QLatin1String("--existing")) {
                const QString word = value();
                const std::optional<ExistingOutputs> existing = parseExistingOutputs(word);
                if (!existing) {
                    throw Error(
                        QStringLiteral("--existing takes replace, skip or rename, not \"%1\"")
                            .arg(word));
                }
                folderRun.options.existing = *existing;
            } else if (option == QLatin1String("--recursive")) {
                folderRun.options.recursive = true;
            } else if (option == QLatin1String("--dry-run")) {
                folderRun.dryRun = true;
            } else if (option == QLatin1String("--report")) {
                folderRun.reportFile = value();
            } else if (option == QLatin1String("--help")) {
                out << kUsage;
                return 0;
            } else {
                throw Error(QStringLiteral("Unknown option \"%1\"").arg(option));
            }
        }
        steps = parseStepWords(args.mid(i));
        if (folderRun.inputs.isEmpty() != folderRun.outputTemplate.isEmpty()) {
            throw Error(QStringLiteral("--each and --out go together"));
        }
        if (folderRun.inputs.isEmpty() &&
            (folderRun.dryRun || folderRun.options.recursive || !folderRun.reportFile.isEmpty() ||
             folderRun.options.existing != ExistingOutputs::Replace)) {
            throw Error(QStringLiteral("--recursive, --dry-run, --existing, --skip-existing and "
                                       "--report go with --each"));
        }
        if (steps.empty() && recipeFile.isEmpty() && folderRun.inputs.isEmpty()) {
            throw Error(QStringLiteral("No steps given"));
        }
    } catch (const Error& error) {
        err << withFullStop(error.message()) << '\n' << kUsage;
        return 2;
    }
    if (!recipeFile.isEmpty()) {
        try {
            std::vector<PlannedStep> recipe = readRecipeFile(recipeFile);
            steps.insert(steps.begin(), recipe.begin(), recipe.end());
        } catch (const Error& error) {
            err << withFullStop(error.message()) << '\n';
            return 1;
        }
    }

    std::optional<Settings> settings;
    if (!settingsFile.isEmpty()) {
        // The program takes a missing file for defaults; a file named here must be there.
        try {
            settings =
                readSettings(IniFile(readSmallRegularFile(settingsFile, kSmallFileLimit,
                                                          QStringLiteral("a settings file"))),
                             TitleFontSettings{});
        } catch (const Error& error) {
            err << withFullStop(error.message()) << '\n';
            return 1;
        }
    }
    if (!folderRun.inputs.isEmpty()) {
        FolderRunSetup setup;
        setup.client = client;
        setup.settings = settings;
        setup.steps = steps;
        const int status = runFolderFromCommandLine(folderRun, setup, out, err);
        out.flush();
        err.flush();
        std::fflush(nullptr);
        std::_Exit(status);
    }

    std::optional<StepState> state;
    try {
        state.emplace();
    } catch (const Error& error) {
        err << withFullStop(error.message()) << '\n';
        return 1;
    }
    if (client) {
        state->client = *client;
    }
    if (settings) {
        applySettings(*state, *settings);
    }
    state->workbench.setKeepsStepBack(anyStepBack(steps));
    // Ctrl+C during a save ends the tool without leaving the save's temporary file.
    handleSignal(SIGINT, onTerminate);
    int status = 0;
    for (const PlannedStep& step : steps) {
        try {
            runStep(*state, step, out);
            out.flush();
        } catch (const Error& error) {
            out.flush();
            err << stepFailureMessage(error) << '\n';
            err.flush();
            status = 1;
            if (!keepGoing) {
                break;
            }
        }
    }
    // Everything is written and flushed. Tearing Qt down would only cost time: its font
    // database reads the whole font configuration on the way out just to release it, and
    // the pictures' memory goes back with the process anyway.
    out.flush();
    err.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}
