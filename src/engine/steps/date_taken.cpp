#include "steps/placeholders.h"

#include "formats/photo_fields.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <libexif/exif-loader.h>
#include <memory>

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

} // namespace

TakenAt dateOfTaking(const QString& path, const QByteArray& exifBlock) {
    PhotoDetails details;
    details.exif = exifBlock.isEmpty() ? exifBlockInFile(path) : exifBlock;
    QDateTime when = readPhotoFields(details).taken;
    if (!when.isValid()) {
        when = QFileInfo(path).lastModified();
    }
    if (!when.isValid()) {
        return {};
    }
    return {when.toString(QStringLiteral("yyyy-MM-dd")), when.toString(QStringLiteral("HH:mm")),
            when};
}

} // namespace vellumark::steps
