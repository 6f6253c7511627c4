#include "files/output_place.h"

#include "files/file_identity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace vellumark {

namespace {

// The name with every letter in the other case, or the same name when it has no letters.
QString otherCase(const QString& name) {
    QString swapped = name;
    for (QChar& c : swapped) {
        if (c.isLower()) {
            c = c.toUpper();
        } else if (c.isUpper()) {
            c = c.toLower();
        }
    }
    return swapped;
}

bool exists(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Asked of a name the folder holds: is it found in other capitals too, though not listed so?
std::optional<bool> answerFromEntries(const QString& folder) {
    const QDir dir(folder);
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString swapped = otherCase(name);
        if (swapped == name || names.contains(swapped)) {
            continue;
        }
        return exists(dir.filePath(swapped));
    }
    return std::nullopt;
}

bool answerFromProbeFile(const QString& folder) {
    const QString name = QStringLiteral(".vellumark-case-probe-%1").arg(::getpid());
    const QByteArray made = QFile::encodeName(QDir(folder).filePath(name));
    const int fd = ::open(made.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Nothing can be made in it, so no two outputs can land in it either.
        return false;
    }
    ::close(fd);
    const bool found = exists(QDir(folder).filePath(otherCase(name)));
    ::unlink(made.constData());
    return found;
}

QString deviceOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        return QString();
    }
    return QString::number(status.st_dev);
}

// The key of a name in an existing folder whose file system ignores case.
QString caseFreeKey(const QString& canonicalFolder, const QString& rest) {
    return QStringLiteral("name:%1:%2/%3")
        .arg(deviceOf(canonicalFolder), canonicalFolder.toCaseFolded(), rest.toCaseFolded());
}

} // namespace

bool CaseProbe::ignoresCase(const QString& canonicalFolder) {
    if (const auto found = known_.constFind(canonicalFolder); found != known_.constEnd()) {
        return *found;
    }
    const bool answer =
        answerFromEntries(canonicalFolder).value_or(answerFromProbeFile(canonicalFolder));
    known_.insert(canonicalFolder, answer);
    return answer;
}

QStringList outputPlaceKeys(const QString& path, CaseProbe& probe) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QString existing = QStringLiteral("/");
    QStringList pending;
    for (const QString& part : absolute.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".") {
            continue;
        }
        if (!pending.isEmpty()) {
            // A folder still to be made is a plain folder: ".." is the one it was made in.
            if (part == u"..") {
                pending.removeLast();
            } else {
                pending << part;
            }
            continue;
        }
        // The system resolves ".." and links of what exists, as the save will.
        const QString next = existing.endsWith(u'/') ? existing + part : existing + u'/' + part;
        if (fileIdentity(next)) {
            existing = next;
        } else {
            pending << part;
        }
    }
    QStringList keys;
    if (pending.isEmpty()) {
        const std::optional<FileIdentity> identity = fileIdentity(existing);
        if (!identity) {
            return keys;
        }
        keys << QStringLiteral("file:%1:%2").arg(identity->device).arg(identity->inode);
        // The name itself, in the folder that holds it (the name of a link, not its target).
        const QFileInfo info(existing);
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        if (!folder.isEmpty() && probe.ignoresCase(folder)) {
            keys << caseFreeKey(folder, info.fileName());
        }
        return keys;
    }
    const QString folder = QFileInfo(existing).canonicalFilePath();
    const std::optional<FileIdentity> anchor = fileIdentity(existing);
    if (folder.isEmpty() || !anchor) {
        return keys;
    }
    const QString rest = pending.join(u'/');
    if (probe.ignoresCase(folder)) {
        keys << caseFreeKey(folder, rest);
    } else {
        keys << QStringLiteral("under:%1:%2/%3")
                    .arg(QString::number(anchor->device), QString::number(anchor->inode), rest);
    }
    return keys;
}

} // namespace vellumark
