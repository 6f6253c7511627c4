#include "formats/picture_container.h"

#include "error.h"
#include "files/regular_file.h"
#include "formats/damage.h"
#include "formats/format_table.h"
#include "formats/photo_exif.h"
#include "formats/signatures.h"
#include "picture/bitmap.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>

namespace vellumark {

namespace {

// Pixels without alpha can be converted by Qt directly, which gives the same result as
// drawing onto white and is much faster on large photos.
bool isOpaqueFormat(QImage::Format format) {
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
    case QImage::Format_RGB16:
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBX64:
        return true;
    default:
        return false;
    }
}

// The registration that reads the format the bytes' signature names, or null.
const FormatRegistration* registrationForSignature(std::span<const std::uint8_t> bytes) {
    const QString extension = extensionForSignature(bytes);
    if (extension.isEmpty()) {
        return nullptr;
    }
    const FormatRegistration* found = findRegistration(formatTable(), extension);
    return found && found->read ? found : nullptr;
}

} // namespace

void PictureContainer::loadFromFile(const QString& path) {
    // The extension is judged before the file is opened, so a missing file of an unknown
    // kind reports its kind.
    const FormatRegistration& registration = registrationForPath(path);
    QFile file;
    openRegularFile(file, path);
    // The file is read, never mapped: another program shortening a mapped file would kill the
    // process with SIGBUS, every other picture of a folder run with it. A file cut short while
    // it is read is only a short read, which its reader reports.
    const qint64 size = file.size();
    // A big file whose pixels can go straight into the picture skips the copy of the whole
    // file, whose fresh memory alone costs more than the reading.
    constexpr qint64 kSmallestFileReadOpen = qint64(1) << 20;
    if (registration.readOpenFile && size >= kSmallestFileReadOpen && !file.isSequential()) {
        DamageReports damage;
        if (std::unique_ptr<Graphic> graphic = registration.readOpenFile(file, path)) {
            adopt(registration, std::move(graphic), path);
            damage_ = damage.text();
            return;
        }
        if (!file.seek(0)) {
            throw Error(QStringLiteral("Cannot read file \"%1\". %2")
                            .arg(QFileInfo(path).absoluteFilePath(), file.errorString()));
        }
    }
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw Error(QStringLiteral("Cannot read file \"%1\". %2")
                        .arg(QFileInfo(path).absoluteFilePath(), file.errorString()));
    }
    loadWith(registration,
             {reinterpret_cast<const std::uint8_t*>(data.constData()), size_t(data.size())}, path);
}

void PictureContainer::loadFromBytes(std::span<const std::uint8_t> bytes, const QString& path) {
    loadWith(registrationForPath(path), bytes, path);
}

void PictureContainer::loadWith(const FormatRegistration& registration,
                                std::span<const std::uint8_t> bytes, const QString& path) {
    DamageReports damage;
    std::unique_ptr<Graphic> graphic;
    try {
        graphic = registration.read(ReaderInput{bytes, path});
    } catch (const Error&) {
        // A file whose name lies about its kind is read as what its first bytes say it is.
        const FormatRegistration* actual = registrationForSignature(bytes);
        if (!actual || actual->read == registration.read) {
            throw;
        }
        damage.clear();
        adopt(*actual, actual->read(ReaderInput{bytes, path}), path);
        damage_ = damage.text();
        return;
    }
    adopt(registration, std::move(graphic), path);
    damage_ = damage.text();
}

void PictureContainer::adopt(const FormatRegistration& registration,
                             std::unique_ptr<Graphic> graphic, const QString& path) {
    if (!graphic || graphic->width() <= 0 || graphic->height() <= 0) {
        throw Error(QStringLiteral("%1: the file holds no picture")
                        .arg(QString::fromLatin1(registration.description)));
    }
    // The one place an EXIF orientation is applied: whichever way the file was read, the
    // picture is upright from here on. The details keep the EXIF block as it came.
    if (auto* raster = dynamic_cast<RasterGraphic*>(graphic.get());
        raster && orientsByExif(raster->kind())) {
        const int orientation = exifOrientation(raster->photoDetails().exif);
        if (orientation != 1) {
            raster->image() = uprightPicture(raster->image(), orientation);
        }
    }
    PhotoDetails details = graphic->photoDetails();
    details.file = path;
    details.sizeAsRead = graphic->size();
    graphic->setPhotoDetails(std::move(details));
    graphic_ = std::move(graphic);
}

void PictureContainer::assign(const PictureContainer& other) {
    if (this == &other) {
        return;
    }
    graphic_ = other.graphic_ ? other.graphic_->clone() : nullptr;
    damage_ = other.damage_;
}

void PictureContainer::assignBitmap(const QImage& bitmap) {
    graphic_ = std::make_unique<RasterGraphic>(GraphicKind::Bitmap, bitmap);
    damage_.clear();
}

void PictureContainer::replaceBitmap(const QImage& bitmap) {
    PhotoDetails details = photoDetails();
    QString damage = std::move(damage_);
    assignBitmap(bitmap);
    graphic_->setPhotoDetails(std::move(details));
    damage_ = std::move(damage);
}

const PhotoDetails& PictureContainer::photoDetails() const {
    static const PhotoDetails kNone;
    return graphic_ ? graphic_->photoDetails() : kNone;
}

void PictureContainer::setPhotoDetails(PhotoDetails details) {
    if (graphic_) {
        graphic_->setPhotoDetails(std::move(details));
    }
}

QImage& PictureContainer::asBitmap() {
    auto* raster = dynamic_cast<RasterGraphic*>(graphic_.get());
    if (!raster || raster->kind() != GraphicKind::Bitmap) {
        auto empty = std::make_unique<RasterGraphic>(GraphicKind::Bitmap, QImage());
        raster = empty.get();
        graphic_ = std::move(empty);
    }
    return raster->image();
}

const QImage* PictureContainer::bitmap() const {
    const auto* raster = dynamic_cast<const RasterGraphic*>(graphic_.get());
    if (!raster || raster->kind() != GraphicKind::Bitmap) {
        return nullptr;
    }
    return &raster->image();
}

QImage renderTo24Bit(const Graphic& graphic) {
    if (const auto* raster = dynamic_cast<const RasterGraphic*>(&graphic)) {
        const QImage& image = raster->image();
        if (isBitmap24(image)) {
            return image.copy();
        }
        if (isOpaqueFormat(image.format()) ||
            (!image.hasAlphaChannel() && image.format() != QImage::Format_Indexed8 &&
             image.format() != QImage::Format_Mono && image.format() != QImage::Format_MonoLSB)) {
            QImage converted = image.convertToFormat(kBitmap24Format);
            if (converted.isNull()) {
                failOutOfMemory(image.width(), image.height());
            }
            return converted;
        }
    }
    // The raster engine paints natively on 32 bits; convert once at the end.
    QImage canvas(graphic.width(), graphic.height(), kBitmap32Format);
    if (canvas.isNull()) {
        failOutOfMemory(graphic.width(), graphic.height());
    }
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        graphic.draw(painter, QRect(0, 0, graphic.width(), graphic.height()));
    }
    return canvas.convertToFormat(kBitmap24Format);
}

void ConvertTo24Bit(PictureContainer& picture) {
    const Graphic* graphic = picture.graphic();
    if (!graphic) {
        return;
    }
    if (const auto* raster = dynamic_cast<const RasterGraphic*>(graphic);
        raster && isBitmap24(raster->image())) {
        // A decoded 24-bit picture only changes its kind; its pixels are taken over, not
        // copied, since the old graphic goes away.
        if (raster->kind() != GraphicKind::Bitmap) {
            const QImage pixels = raster->image();
            picture.replaceBitmap(pixels);
        }
        return;
    }
    picture.replaceBitmap(renderTo24Bit(*graphic));
}

} // namespace vellumark
