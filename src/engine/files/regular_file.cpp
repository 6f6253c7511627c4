#include "files/regular_file.h"

#include "error.h"
#include "files/quoted_name.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

namespace {

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return QStringLiteral("It is a folder");
    }
    if (S_ISFIFO(mode)) {
        return QStringLiteral("It is a pipe, not a file");
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return QStringLiteral("It is a device, not a file");
    }
    if (S_ISSOCK(mode)) {
        return QStringLiteral("It is a socket, not a file");
    }
    return QStringLiteral("It is not a regular file");
}

// The reason the file cannot be read, or none when it is open.
std::optional<QString> tryOpenRegularFile(QFile& file, const QString& path) {
    // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return systemReason(errno);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return systemReason(error);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return kindOf(status.st_mode);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return std::nullopt;
}

} // namespace

void openRegularFile(QFile& file, const QString& path) {
    if (const std::optional<QString> reason = tryOpenRegularFile(file, path)) {
        throw Error(QStringLiteral("Cannot open file %1. %2")
                        .arg(quotedName(QFileInfo(path).absoluteFilePath()), *reason));
    }
}

QByteArray readSmallRegularFile(const QString& path, qint64 limit, const QString& kind) {
    QFile file;
    if (const std::optional<QString> reason = tryOpenRegularFile(file, path)) {
        throw Error(QStringLiteral("Unable to read %1. %2").arg(quotedName(path), *reason));
    }
    // One byte more than allowed tells a file at the limit from a larger one, without trusting
    // a size that may change while it is read.
    const QByteArray bytes = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError) {
        throw Error(
            QStringLiteral("Unable to read %1. %2").arg(quotedName(path), file.errorString()));
    }
    if (bytes.size() > limit) {
        throw Error(QStringLiteral("%1 is over %2 KB, too big for %3")
                        .arg(quotedName(path), QString::number(limit / 1024), kind));
    }
    return bytes;
}

} // namespace vellumark
