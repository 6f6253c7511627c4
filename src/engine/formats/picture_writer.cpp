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
    // Unbuffered: a buffered write can lose its tail at commit without reporting it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        failCreate(path, file.errorString());
    }
    // A full disk first shows as a short write without an error; only the next write
    // reports why. Committing after a short write would put a cut file in the target's place.
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 step = file.write(bytes.constData() + written, bytes.size() - written);
        if (step <= 0) {
            failCreate(path, file.errorString());
        }
        written += step;
    }
    if (!file.commit()) {
        failCreate(path, file.errorString());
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
