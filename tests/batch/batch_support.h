#pragma once
// Running the batch tool, and the tools that check the files it writes, as separate processes.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What a finished run printed and returned; status -1 when it crashed or did not finish.
struct ProgramRun {
    int status = -1;
    QByteArray output; // standard output as bytes, for tools that print binary data
    QString out;       // the same as UTF-8 text
    QString err;
};

inline ProgramRun
runProgram(const QString& program, const QStringList& arguments, const QString& workingDir = {},
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDir.isEmpty()) {
        process.setWorkingDirectory(workingDir);
    }
    process.start(program, arguments);
    process.waitForFinished(120000);
    ProgramRun run;
    if (process.exitStatus() == QProcess::NormalExit &&
        process.error() != QProcess::FailedToStart) {
        run.status = process.exitCode();
    }
    run.output = process.readAllStandardOutput();
    run.out = QString::fromUtf8(run.output);
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

inline ProgramRun
runBatch(const QStringList& arguments, const QString& workingDir = {},
         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    return runProgram(QStringLiteral(VELLUMARK_BATCH), arguments, workingDir, environment);
}
