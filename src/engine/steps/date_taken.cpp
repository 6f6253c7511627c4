#include "steps/placeholders.h"

#include "formats/photo_exif.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <libexif/exif-loader.h>
#include <libexif/exif-tag.h>
#include <memory>
#include <optional>

namespace vellumark::steps {

namespace {

struct ExifLoaderRelease {
    void operator()(ExifLoader* loader) const { exif_loader_unref(loader); }
};

// The EXIF block of a file whose reader kept none: a JPEG's APP1 segment, found by libexif.
QByteArray exifBlockInFile(const QString& path) {
    std::unique_ptr<ExifLoader, ExifLoaderRelease> loader(exif_loader_new());
    QFile file(path);
    if (!loader || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // The loader stops once it has the block or knows there is none; a JPEG's APP1 lies
    // within its first 64 KiB segments, so a bounded read is enough.
    constexpr qint64 kLimit = 4 * 1024 * 1024;
    qint64 total = 0;
    char buffer[16384];
    while (total < kLimit) {
        const qint64 got = file.read(buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        total += got;
        if (!exif_loader_write(loader.get(), reinterpret_cast<unsigned char*>(buffer),
                               static_cast<unsigned int>(got))) {
            break;
        }
    }
    const unsigned char* bytes = nullptr;
    unsigned int size = 0;
    exif_loader_get_buf(loader.get(), &bytes, &size);
    QByteArray block(reinterpret_cast<const char*>(bytes), bytes ? qsizetype(size) : 0);
    // What a JPEG's APP1 puts before the TIFF structure.
    const QByteArray header("Exif\0\0", 6);
    return block.startsWith(header) ? block.mid(header.size()) : block;
}

// EXIF writes "YYYY:MM:DD HH:MM:SS"; cameras without a set clock write blanks or zeros.
std::optional<TakenAt> takenAt(const QByteArray& exifBlock) {
    for (const ExifText& text : exifTexts(exifBlock)) {
        if (!text.inExifDirectory || text.tag != EXIF_TAG_DATE_TIME_ORIGINAL ||
            text.text.size() < 16) {
            continue;
        }
        const QDateTime when = QDateTime::fromString(QString::fromLatin1(text.text.left(16)),
                                                     QStringLiteral("yyyy:MM:dd HH:mm"));
        if (when.isValid()) {
            return TakenAt{when.toString(QStringLiteral("yyyy-MM-dd")),
                           when.toString(QStringLiteral("HH:mm"))};
        }
    }
    return std::nullopt;
}

} // namespace

TakenAt dateOfTaking(const QString& path, const QByteArray& exifBlock) {
    if (const std::optional<TakenAt> taken =
            takenAt(exifBlock.isEmpty() ? exifBlockInFile(path) : exifBlock)) {
        return *taken;
    }
    const QDateTime modified = QFileInfo(path).lastModified();
    return {modified.toString(QStringLiteral("yyyy-MM-dd")),
            modified.toString(QStringLiteral("HH:mm"))};
}

} // namespace vellumark::steps
