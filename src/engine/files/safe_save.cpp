#include "files/safe_save.h"

#include "error.h"
#include "files/quoted_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

namespace {

const QString kSuffix = QStringLiteral(".vellumark-tmp");

// The temporary files of the saves at work, where a signal handler can reach them without
// taking a lock or allocating. A slot is free (0), being filled (1) or holds a path (2).
struct TemporarySlot {
    std::atomic<int> state{0};
    char path[PATH_MAX] = {};
};
constexpr int kSlotCount = 512;
std::array<TemporarySlot, kSlotCount> temporarySlots;

int holdTemporaryPath(const QByteArray& path) {
    if (path.size() >= PATH_MAX) {
        return -1;
    }
    for (int i = 0; i < kSlotCount; ++i) {
        int expected = 0;
        if (temporarySlots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(temporarySlots[i].path, path.constData(), size_t(path.size()) + 1);
            temporarySlots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void releaseTemporaryPath(int slot) {
    if (slot >= 0) {
        temporarySlots[slot].state.store(0);
    }
}

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A name at most 255 bytes long, as file systems allow: a long target name is shortened in
// its temporary name.
QString temporaryNameFor(const QString& name) {
    QString kept = name;
    while (!kept.isEmpty() && QFile::encodeName(u'.' + kept + kSuffix).size() > 255) {
        kept.chop(1);
    }
    return u'.' + kept + kSuffix;
}

} // namespace

QString temporaryPathFor(const QString& target) {
    const QFileInfo info(target);
    return QDir(info.path()).filePath(temporaryNameFor(info.fileName()));
}

SafeSave::SafeSave(const QString& target)
    : target_(target), targetPath_(QFile::encodeName(target)),
      temporaryPath_(QFile::encodeName(temporaryPathFor(target))) {
    struct stat existing {};
    mode_t mode = 0666;
    if (::lstat(targetPath_.constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        replaces_ = true;
        mode = existing.st_mode & 07777;
    }
    slot_ = holdTemporaryPath(temporaryPath_);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    fd_ = ::open(temporaryPath_.constData(), flags, 0666);
    if (fd_ < 0 && errno == EEXIST) {
        // Left by a save that was killed; nothing of it is worth keeping.
        ::unlink(temporaryPath_.constData());
        fd_ = ::open(temporaryPath_.constData(), flags, 0666);
    }
    if (fd_ < 0) {
        const int error = errno;
        releaseTemporaryPath(slot_);
        slot_ = -1;
        throw Error(
            QStringLiteral("Cannot create file %1. %2")
                .arg(quotedName(QFileInfo(target_).absoluteFilePath()), systemReason(error)));
    }
    if (replaces_) {
        ::fchmod(fd_, mode);
    }
}

SafeSave::~SafeSave() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temporaryPath_.constData());
    }
    releaseTemporaryPath(slot_);
}

void SafeSave::fail(const QString& reason) {
    throw Error(QStringLiteral("Cannot create file %1. %2")
                    .arg(quotedName(QFileInfo(target_).absoluteFilePath()), reason));
}

void SafeSave::write(const char* data, qsizetype size) {
    // A full disk first shows as a short write; the next write says why.
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(systemReason(errno));
        }
        if (written == 0) {
            fail(systemReason(ENOSPC));
        }
        data += written;
        size -= written;
    }
}

void SafeSave::commit() {
    // The old file is only given up for a new one that is on the disk.
    if (replaces_ && ::fsync(fd_) != 0) {
        fail(systemReason(errno));
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporaryPath_.constData());
        fail(systemReason(error));
    }
    if (::rename(temporaryPath_.constData(), targetPath_.constData()) != 0) {
        const int error = errno;
        ::unlink(temporaryPath_.constData());
        fail(systemReason(error));
    }
}

int removeStaleTemporaryFiles(const QString& folder) {
    const QDir dir(folder);
    int removed = 0;
    const QStringList names =
        dir.entryList({u'.' + QStringLiteral("*") + kSuffix}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        struct stat status {};
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        if (::lstat(path.constData(), &status) == 0 && S_ISREG(status.st_mode) &&
            ::unlink(path.constData()) == 0) {
            ++removed;
        }
    }
    return removed;
}

void removeTemporaryFilesOfSavesAtWork() noexcept {
    for (TemporarySlot& slot : temporarySlots) {
        if (slot.state.load() == 2) {
            ::unlink(slot.path);
        }
    }
}

} // namespace vellumark
