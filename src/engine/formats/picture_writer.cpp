#include "error.h"
#include "formats/format_table.h"
#include "formats/writers.h"

#include <QFileInfo>
#include <QSaveFile>

namespace vellumark {

namespace {

void writeAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw Error(QStringLiteral("Cannot create file \"%1\". %2")
                        .arg(QFileInfo(path).absoluteFilePath(), file.errorString()));
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        throw Error(QStringLiteral("Cannot create file \"%1\". %2")
                        .arg(QFileInfo(path).absoluteFilePath(), file.errorString()));
    }
}

} // namespace

void WritePictureFile(const QImage& bitmap, const QString& path) {
    const QString extension = loaderExtension(path);
    if (extension.compare(QLatin1String("bmp"), Qt::CaseInsensitive) == 0) {
        writeAtomically(path, encodeBmp(bitmap));
        return;
    }
    throw Error(QStringLiteral("Unknown picture file extension (.%1)").arg(extension));
}

} // namespace vellumark
