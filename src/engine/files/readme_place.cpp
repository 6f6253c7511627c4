/*
 * Tries the executable's folder, then the installed one if given, and returns the cleaned path of
 * the first candidate that is a file, or an empty string.
 */
#include "files/readme_place.h"

#include <QDir>
#include <QFileInfo>

namespace vellumark {

QString readmeDocumentPlace(const QString& executableFolder, const QString& installedFolder,
                            const char* documentName) {
    const QString name = QString::fromLatin1(documentName);
    const QDir executable(executableFolder);
    QStringList candidates{executable.filePath(name)};
    if (!installedFolder.isEmpty()) {
        // QDir::filePath returns an absolute argument unchanged, which lets installedFolder be
        // absolute.
        candidates.append(QDir(executable.filePath(installedFolder)).filePath(name));
    }
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile()) {
            return QDir::cleanPath(candidate);
        }
    }
    return {};
}

} // namespace vellumark
