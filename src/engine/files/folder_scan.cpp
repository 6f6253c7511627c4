#include "files/folder_scan.h"

#include "formats/format_table.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <exception>

namespace vellumark {

bool PictureFileList::append(const QString& path) {
    const QString folded = path.toCaseFolded();
    if (folded_.contains(folded)) {
        return false;
    }
    folded_.insert(folded);
    paths_.append(path);
    return true;
}

bool PictureFileList::contains(const QString& path) const {
    return folded_.contains(path.toCaseFolded());
}

void ScanFolder(const QString& folder, PictureFileList& list) {
    QString prefix = QDir::toNativeSeparators(folder);
    if (!prefix.endsWith(QDir::separator())) {
        prefix += QDir::separator();
    }
    try {
        // Files only (links to files count as files), hidden and system ones included, in
        // the order the file system gives them.
        QDirIterator entries(prefix, QDir::Files | QDir::Hidden | QDir::System);
        while (entries.hasNext()) {
            entries.next();
            const QString name = entries.fileName();
            if (!passesPictureExtensionTest(name)) {
                continue;
            }
            // A broken link is listed by the system filter but is no file.
            if (!entries.fileInfo().isFile()) {
                continue;
            }
            list.append(prefix + name);
        }
    } catch (const std::exception&) {
        // The scan ends quietly; what it found so far stays listed.
    }
}

} // namespace vellumark
