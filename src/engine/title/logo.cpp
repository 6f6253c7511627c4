#include "title/logo.h"

#include "editing/workbench.h"
#include "error.h"
#include "files/quoted_name.h"
#include "formats/graphic.h"
#include "formats/picture_container.h"
#include "picture/bitmap.h"
#include "picture/colour_management.h"
#include "title/stamp_colours.h"
#include "title/title_look.h"

#include <QPainter>
#include <QRegularExpression>
#include <QtMath>
#include <algorithm>

namespace vellumark {

namespace {

QImage scaledLogo(const QImage& logo, QSize size) {
    if (logo.size() == size) {
        return logo;
    }
    return logo.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

bool parseLogoSize(const QString& text, LogoPlacement& placement) {
    static const QRegularExpression percent(QStringLiteral("^(\\d{1,3}(\\.\\d+)?)%$"));
    const QRegularExpressionMatch match = percent.match(text);
    if (match.hasMatch()) {
        const double value = match.captured(1).toDouble();
        if (value <= 0) {
            return false;
        }
        placement.widthPercent = value;
        placement.widthPixels.reset();
        return true;
    }
    bool ok = false;
    const int pixels = text.toInt(&ok);
    if (!ok || pixels <= 0) {
        return false;
    }
    placement.widthPixels = pixels;
    placement.widthPercent.reset();
    return true;
}

bool parseLogoOpacity(const QString& text, int& opacity) {
    QString digits = text;
    if (digits.endsWith(u'%')) {
        digits.chop(1);
    }
    bool ok = false;
    const int value = digits.toInt(&ok);
    if (!ok || value < 0 || value > 100) {
        return false;
    }
    opacity = value;
    return true;
}

QImage readLogo(const QString& path) {
    PictureContainer container;
    try {
        container.loadFromFile(path);
    } catch (const Error& error) {
        throw Error(
            QStringLiteral("Cannot read the logo %1: %2").arg(quotedName(path), error.message()));
    }
    const Graphic* graphic = container.graphic();
    QImage logo;
    if (const auto* raster = dynamic_cast<const RasterGraphic*>(graphic)) {
        // Pixels in the logo's own profile are taken as the sRGB colours they show as.
        logo = convertedToSrgbKeepingAlpha(raster->image(), graphic->photoDetails().icc)
                   .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    } else if (graphic) {
        logo = QImage(graphic->size(), QImage::Format_ARGB32_Premultiplied);
        if (!logo.isNull()) {
            logo.fill(Qt::transparent);
            QPainter painter(&logo);
            graphic->draw(painter, logo.rect());
        }
    }
    if (logo.isNull() || logo.width() < 1 || logo.height() < 1) {
        throw Error(QStringLiteral("The logo %1 holds no picture").arg(path));
    }
    return logo;
}

QRect logoRect(QSize logoSize, QSize pictureSize, const LogoPlacement& placement) {
    int width = logoSize.width();
    if (placement.widthPixels) {
        width = *placement.widthPixels;
    } else if (placement.widthPercent) {
        width = qRound(*placement.widthPercent * pictureSize.width() / 100.0);
    }
    width = std::max(1, width);
    const int height = std::max(
        1, int(qRound64(double(logoSize.height()) * width / std::max(1, logoSize.width()))));
    const PixelRect whole{0, 0, pictureSize.width(), pictureSize.height()};
    return QRect(anchoredLabelPosition(placement.anchor, whole, QSize(width, height)),
                 QSize(width, height));
}

void DrawLogo(Workbench& workbench, const QImage& logo, const LogoPlacement& placement) {
    PictureContainer& picture = workbench.picture();
    if (picture.isEmpty()) {
        return;
    }
    const QSize pictureSize(picture.width(), picture.height());
    const QRect target = logoRect(logo.size(), pictureSize, placement);
    if (target.width() > pictureSize.width() || target.height() > pictureSize.height()) {
        throw Error(QStringLiteral("The logo (%1 x %2) is larger than the picture (%3 x %4)")
                        .arg(target.width())
                        .arg(target.height())
                        .arg(pictureSize.width())
                        .arg(pictureSize.height()));
    }
    workbench.SaveStepBack();
    ConvertTo24Bit(picture);
    const QImage pixels = scaledLogo(logoPixelsFor(logo, picture), target.size());
    if (pixels.isNull()) {
        failOutOfMemory(target.width(), target.height());
    }
    paintOnBitmap(picture.asBitmap(), target, [&](QPainter& painter) {
        painter.setOpacity(placement.opacity / 100.0);
        painter.drawImage(target.topLeft(), pixels);
    });
}

void paintLogoPreview(QPainter& painter, const QImage& logo, QSize pictureSize,
                      const QRect& displayed, const LogoPlacement& placement) {
    if (logo.isNull() || pictureSize.isEmpty() || displayed.isEmpty()) {
        return;
    }
    const QRect inPicture = logoRect(logo.size(), pictureSize, placement);
    const double sx = double(displayed.width()) / pictureSize.width();
    const double sy = double(displayed.height()) / pictureSize.height();
    const QRectF shown(displayed.left() + inPicture.left() * sx,
                       displayed.top() + inPicture.top() * sy, inPicture.width() * sx,
                       inPicture.height() * sy);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(placement.opacity / 100.0);
    painter.drawImage(shown, logo);
    painter.restore();
}

QImage LogoCache::logo(const QString& path) {
    const QMutexLocker lock(&mutex_);
    auto found = entries_.find(path);
    if (found == entries_.end()) {
        Entry entry;
        try {
            entry.image = readLogo(path);
        } catch (const Error& error) {
            entry.error = error.message();
        }
        found = entries_.emplace(path, std::move(entry)).first;
    }
    if (!found->second.error.isEmpty()) {
        throw Error(found->second.error);
    }
    return found->second.image;
}

} // namespace vellumark
