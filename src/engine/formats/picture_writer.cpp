#include "error.h"
#include "formats/format_table.h"
#include "formats/writers.h"

#include <QFileInfo>
#include <QSaveFile>
#include <array>

namespace vellumark {

namespace {

struct PictureWriter {
    const char* extension; // with the dot, lower case
    QByteArray (*encode)(const QImage& bitmap);
};

QByteArray encodeEmfForScreen(const QImage& bitmap) {
    return encodeEmf(bitmap, screenReferenceDevice());
}

// Compared in this order; the first equal extension chooses the writer.
constexpr std::array<PictureWriter, 5> kWriters = {{
    {".bmp", encodeBmp},
    {".jpg", encodeJpeg},
    {".png", encodePng},
    {".gif", encodeGif},
    {".emf", encodeEmfForScreen},
}};

// Only A to Z change: the comparison is of plain ASCII extensions.
QString asciiLower(QString text) {
    for (QChar& c : text) {
        if (c >= u'A' && c <= u'Z') {
            c = QChar(c.unicode() + ('a' - 'A'));
        }
    }
    return text;
}

[[noreturn]] void failCreate(const QString& path, const QString& reason) {
    throw Error(QStringLiteral("Cannot create file \"%1\". %2")
                    .arg(QFileInfo(path).absoluteFilePath(), reason));
}

// The bytes go to a temporary file beside the target, which replaces the target only once
// it is complete: a full disk or a refused rename leaves the old file as it was.
void writeAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        failCreate(path, file.errorString());
    }
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        failCreate(path, reason);
    }
}

} // namespace

void WritePictureFile(const QImage& bitmap, const QString& path) {
    const QString extension = loaderExtension(path);
    const QString withDot = asciiLower(u'.' + extension);
    for (const PictureWriter& writer : kWriters) {
        if (withDot == QLatin1String(writer.extension)) {
            writeAtomically(path, writer.encode(bitmap));
            return;
        }
    }
    // The loader's message: a save that writes nothing must not look like a success.
    throw Error(QStringLiteral("Unknown picture file extension (.%1)").arg(extension));
}

} // namespace vellumark
