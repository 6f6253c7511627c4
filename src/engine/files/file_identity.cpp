#include "files/file_identity.h"

#include <QFile>

#include <sys/stat.h>

namespace vellumark {

std::optional<FileIdentity> fileIdentity(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
}

bool isSameFile(const QString& first, const QString& second) {
    const auto a = fileIdentity(first);
    return a && a == fileIdentity(second);
}

} // namespace vellumark
