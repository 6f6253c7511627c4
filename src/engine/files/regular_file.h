#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace vellumark {

// Opens the file for reading only when it is a regular file, links followed. A device, pipe
// or socket is refused at once, without waiting for a writer or reading without end. Throws
// Error naming the file.
void openRegularFile(QFile& file, const QString& path);

// The whole of a small regular file (settings, recipes): Error naming the file when it is
// missing, not a regular file, or larger than limit bytes. `kind` names what it is meant to
// be in the message ("a settings file").
QByteArray readSmallRegularFile(const QString& path, qint64 limit, const QString& kind);

// The size settings and recipe files are read up to.
constexpr qint64 kSmallFileLimit = qint64(1) << 20;

} // namespace vellumark
