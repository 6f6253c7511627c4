#include "steps/placeholders.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>
#include <memory>

namespace vellumark::steps {

namespace {

struct ExifDataRelease {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifDataHandle = std::unique_ptr<ExifData, ExifDataRelease>;

struct ExifLoaderRelease {
    void operator()(ExifLoader* loader) const { exif_loader_unref(loader); }
};

// EXIF writes "YYYY:MM:DD HH:MM:SS"; cameras without a set clock write blanks or zeros.
std::optional<TakenAt> parseExifDateTime(const ExifEntry* entry) {
    if (!entry || entry->format != EXIF_FORMAT_ASCII || entry->size < 16 || !entry->data) {
        return std::nullopt;
    }
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(entry->data), 16);
    const QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyy:MM:dd HH:mm"));
    if (!when.isValid()) {
        return std::nullopt;
    }
    return TakenAt{when.toString(QStringLiteral("yyyy-MM-dd")),
                   when.toString(QStringLiteral("HH:mm"))};
}

ExifDataHandle exifFromBlock(const QByteArray& block) {
    // The library takes the block as a JPEG's APP1 holds it, after the "Exif\0\0" header.
    QByteArray withHeader("Exif\0\0", 6);
    withHeader += block;
    return ExifDataHandle(
        exif_data_new_from_data(reinterpret_cast<const unsigned char*>(withHeader.constData()),
                                static_cast<unsigned int>(withHeader.size())));
}

ExifDataHandle exifFromFile(const QString& path) {
    std::unique_ptr<ExifLoader, ExifLoaderRelease> loader(exif_loader_new());
    if (!loader) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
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
    return ExifDataHandle(exif_loader_get_data(loader.get()));
}

} // namespace

TakenAt dateOfTaking(const QString& path, const QByteArray& exifBlock) {
    ExifDataHandle exif = exifBlock.isEmpty() ? exifFromFile(path) : exifFromBlock(exifBlock);
    if (exif) {
        if (const std::optional<TakenAt> taken =
                parseExifDateTime(exif_data_get_entry(exif.get(), EXIF_TAG_DATE_TIME_ORIGINAL))) {
            return *taken;
        }
    }
    const QDateTime modified = QFileInfo(path).lastModified();
    return {modified.toString(QStringLiteral("yyyy-MM-dd")),
            modified.toString(QStringLiteral("HH:mm"))};
}

} // namespace vellumark::steps
