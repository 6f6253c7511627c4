#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace vellumark {

// The Files list: full paths in the order they were added, none twice when compared without
// regard to case.
class PictureFileList {
public:
    const QStringList& paths() const { return paths_; }
    qsizetype size() const { return paths_.size(); }

    // Appends the path unless the list holds it already; true when appended.
    bool append(const QString& path);
    bool contains(const QString& path) const;

private:
    QStringList paths_;
    QSet<QString> folded_; // the paths case-folded, for the duplicate test
};

// Puts file names in name order without regard to case.
void sortInFolderOrder(QStringList& names);

// The picture files of one folder in name order: every file entry, hidden ones included,
// whose name passes the picture-extension test, names that differ only in case each taken;
// sub-folders are not entered. An error ends the scan without a message.
QStringList pictureFilesInFolder(const QString& folder);

// Appends the picture files of one folder to the list in name order: every file entry,
// hidden ones included, whose name passes the picture-extension test; sub-folders are not
// entered. An
// error ends the scan without a message and keeps what was appended.
void ScanFolder(const QString& folder, PictureFileList& list);

} // namespace vellumark
