#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace vellumark {

// Whether the file system of an existing folder takes names that differ only in case for
// one name (as exFAT and FAT on memory cards do). Asked of the folder itself: a name in it is
// looked up in other capitals, or, in a folder without such names, a probe file is made and
// removed. Remembered per folder.
class CaseProbe {
public:
    bool ignoresCase(const QString& canonicalFolder);

private:
    QHash<QString, bool> known_;
};

// Where a path lands, as keys: two paths land on one file when they share a key, however
// they are spelt. An existing file is its identity (device and inode, links followed). On a
// file system that ignores case, where inode numbers may differ between spellings (FUSE), a
// path is also its device and its canonical path in one case. A path not there yet is the
// deepest folder that exists on the way plus the rest of the path as the folders the run
// makes will spell it, ".." stepping back out of a folder still to be made.
// Empty when not even the path's first folder can be looked up.
QStringList outputPlaceKeys(const QString& path, CaseProbe& probe);

} // namespace vellumark
