/*
 * Turns picture results into CSV rows and streams them into a save file. Results may come in any
 * order: add parks each one by index and writes out whatever has become next in line, and commit
 * flushes the rest. A failed write only sets a flag on the way; commit turns that flag into an
 * Error.
 */
#include "steps/run_report.h"

#include "error.h"

namespace vellumark::steps {

QString csvField(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r')) {
        return text;
    }
    return u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

namespace {

QString reportRow(const PictureResult& result) {
    const bool saved = result.width > 0 && result.height > 0;
    return QStringList{csvField(result.input),
                       csvField(result.output),
                       pictureStatusWord(result.status),
                       csvField(result.message),
                       saved ? QString::number(result.width) : QString(),
                       saved ? QString::number(result.height) : QString(),
                       QString::number(result.milliseconds)}
        .join(u',');
}

} // namespace

RunReport::RunReport(const QString& path) : path_(path), file_(path) {
    if (!file_.open(QIODevice::WriteOnly)) {
        throw Error(
            QStringLiteral("Cannot write the report %1. %2").arg(path, file_.errorString()));
    }
    write(QStringLiteral("input,output,status,message,width,height,milliseconds"));
}

void RunReport::write(const QString& line) {
    const QByteArray bytes = (line + QStringLiteral("\r\n")).toUtf8();
    if (file_.write(bytes) != bytes.size()) {
        failed_ = true;
    }
}

void RunReport::add(const PictureResult& result) {
    // Results 2, 0, 1: 2 waits, 0 goes out at once, then 1 goes out and takes 2 with it, leaving
    // next_ at 3.
    waiting_.insert_or_assign(result.index, result);
    // Rows go out as soon as every earlier picture's has, so only the pictures at work wait.
    for (auto first = waiting_.begin(); first != waiting_.end() && first->first <= next_;
         first = waiting_.begin()) {
        write(reportRow(first->second));
        next_ = first->first + 1;
        waiting_.erase(first);
    }
}

void RunReport::commit() {
    for (const auto& [index, result] : waiting_) {
        write(reportRow(result));
    }
    waiting_.clear();
    // With failed_ set the file's own commit is not tried, so a report that lacks a row does not
    // replace what is at the path.
    if (failed_ || !file_.commit()) {
        const QString reason = file_.errorString();
        file_.cancelWriting();
        throw Error(QStringLiteral("Cannot write the report %1. %2").arg(path_, reason));
    }
}

} // namespace vellumark::steps
