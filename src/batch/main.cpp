// vellumark-batch: runs the program's commands as steps on one working picture, without
// windows. See the README for the steps.
#include "batch_steps.h"
#include "error.h"
#include "picture/memory.h"
#include "title/title_font.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace vellumark;
using namespace vellumark::batch;

namespace {

const char kUsage[] =
    "Usage: vellumark-batch [--client WxH] [--settings FILE] [--keep-going] STEP...\n"
    "Steps: load FILE, save FILE, info, client W H, fit, clear, step-back, resize,\n"
    "       resize-whitespace, resize-surround, rotate-right, rotate-left,\n"
    "       crop X1 Y1 X2 Y2, set KEY=VALUE, copy-window, text TEXT, label X Y,\n"
    "       hide-label, stamp\n";

struct Step {
    const StepDefinition* definition;
    QStringList arguments;
};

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
    bool keepGoing = false;
    std::vector<Step> steps;
    try {
        int i = 0;
        for (; i < args.size() && args[i].startsWith(QLatin1String("--")); ++i) {
            if (args[i] == QLatin1String("--keep-going")) {
                keepGoing = true;
            } else if (args[i] == QLatin1String("--client") && i + 1 < args.size()) {
                client = parseSize(args[++i]);
            } else if (args[i] == QLatin1String("--settings") && i + 1 < args.size()) {
                settingsFile = args[++i];
            } else if (args[i] == QLatin1String("--help")) {
                out << kUsage;
                return 0;
            } else {
                throw Error(QStringLiteral("Unknown option \"%1\"").arg(args[i]));
            }
        }
        while (i < args.size()) {
            const StepDefinition* definition = findStep(args[i]);
            if (!definition) {
                throw Error(QStringLiteral("Unknown step \"%1\"").arg(args[i]));
            }
            if (i + definition->argumentCount >= args.size()) {
                throw Error(QStringLiteral("The step \"%1\" needs %2 argument(s)")
                                .arg(args[i])
                                .arg(definition->argumentCount));
            }
            steps.push_back({definition, args.mid(i + 1, definition->argumentCount)});
            i += 1 + definition->argumentCount;
        }
        if (steps.empty()) {
            throw Error(QStringLiteral("No steps given"));
        }
    } catch (const Error& error) {
        err << withFullStop(error.message()) << '\n' << kUsage;
        return 2;
    }

    std::optional<BatchState> state;
    try {
        state.emplace();
    } catch (const Error& error) {
        err << withFullStop(error.message()) << '\n';
        return 1;
    }
    if (client) {
        state->client = *client;
    }
    if (!settingsFile.isEmpty()) {
        // The program takes a missing file for defaults; a file named here must be there.
        QFile file(settingsFile);
        if (!file.open(QIODevice::ReadOnly)) {
            err << withFullStop(QStringLiteral("Unable to read %1").arg(settingsFile)) << '\n';
            return 1;
        }
        applySettings(*state, readSettings(IniFile(file.readAll()), TitleFontSettings{}));
    }
    int status = 0;
    for (const Step& step : steps) {
        try {
            step.definition->run(*state, step.arguments, out);
            out.flush();
        } catch (const Error& error) {
            out.flush();
            const bool refusal = dynamic_cast<const StepRefusal*>(&error) != nullptr;
            err << (refusal ? error.message() : withFullStop(error.message())) << '\n';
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
