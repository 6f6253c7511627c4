#include "files/folder_scan.h"

#include "formats/format_table.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>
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

void sortInFolderOrder(QStringList& names) {
    // The order a case-insensitive file system lists a folder in: names compared as if in
    // capitals, code unit by code unit (so "_" sorts after the letters); names that differ
    // only in case keep a fixed order between them.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int folded = a.toUpper().compare(b.toUpper(), Qt::CaseSensitive);
        return folded != 0 ? folded < 0 : a.compare(b, Qt::CaseSensitive) < 0;
    });
}

QStringList pictureFilesInFolder(const QString& folder) {
    QString prefix = QDir::toNativeSeparators(folder);
    if (!prefix.endsWith(QDir::separator())) {
        prefix += QDir::separator();
    }
    QStringList names;
    try {
        // Files only (links to files count as files), hidden and system ones included.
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
            names.append(name);
        }
    } catch (const std::exception&) {
        // The scan ends quietly; what it found so far stays listed.
    }
    sortInFolderOrder(names);
    QStringList paths;
    paths.reserve(names.size());
    for (const QString& name : names) {
        paths.append(prefix + name);
    }
    return paths;
}

void ScanFolder(const QString& folder, PictureFileList& list) {
    for (const QString& path : pictureFilesInFolder(folder)) {
        list.append(path);
    }
}

} // namespace vellumark
