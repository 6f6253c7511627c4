#pragma once

#include <QByteArray>
#include <QString>

namespace vellumark {

// A file written beside its target under the name ".NAME.vellumark-tmp" and renamed over the
// target only once complete, so a failed or stopped save leaves the old file as it was. The
// rename replaces what the target path names, a symbolic link included: a save never writes
// through a link into the file it points to. A replaced file keeps its permissions and is
// flushed to disk before the rename; a new one is not flushed on its own.
class SafeSave {
public:
    explicit SafeSave(const QString& target); // throws Error when the file cannot be made
    ~SafeSave();                              // removes the temporary file unless committed
    SafeSave(const SafeSave&) = delete;
    SafeSave& operator=(const SafeSave&) = delete;

    void write(const char* data, qsizetype size); // throws Error
    void commit();                                // throws Error

private:
    [[noreturn]] void fail(const QString& reason);

    QString target_;
    QByteArray targetPath_;
    QByteArray temporaryPath_;
    int fd_ = -1;
    int slot_ = -1;
    bool replaces_ = false;
};

// The temporary name a save to target uses.
QString temporaryPathFor(const QString& target);

// Removes the temporary files killed saves left in the folder (not its sub-folders).
// Returns how many went.
int removeStaleTemporaryFiles(const QString& folder);

// Removes the temporary files of the saves at work. Safe in a signal handler: a handler for
// SIGTERM or SIGINT calls it before the process ends.
void removeTemporaryFilesOfSavesAtWork() noexcept;

} // namespace vellumark
