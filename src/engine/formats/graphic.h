#pragma once

#include "formats/photo_details.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <memory>

class QPainter;

namespace vellumark {

// What a picture container can hold. The kind survives until the picture is converted to a
// 24-bit bitmap, so a metafile or an icon stays one while it is held.
enum class GraphicKind {
    Bitmap,
    Metafile,
    Icon,
    Jpeg,
    Png,
    Gif,
    AnimatedCursor,
    Targa,
    Tiff,
    Eps,
    Pcx,
    Rla,
    Sgi,
    Psd,
    PortablePixmap,
    AutodeskCel,
    PhotoCd,
    DrHalo,
    PaintShopPro,
    Heif,
    Avif,
    WebP,
    JpegXl,
};

class Graphic {
public:
    virtual ~Graphic() = default;

    virtual GraphicKind kind() const = 0;
    virtual QSize size() const = 0;
    // Draws the graphic scaled into target; transparent parts leave the canvas showing.
    virtual void draw(QPainter& painter, const QRect& target) const = 0;
    virtual std::unique_ptr<Graphic> clone() const = 0;

    int width() const { return size().width(); }
    int height() const { return size().height(); }

    // The EXIF block and colour profile of the file the graphic was read from, if any.
    const PhotoDetails& photoDetails() const { return details_; }
    void setPhotoDetails(PhotoDetails details) { details_ = std::move(details); }

private:
    PhotoDetails details_;
};

// Any graphic whose pixels are decoded up front. For kind Bitmap the image is the bitmap
// itself (its format is the bitmap's pixel format); for the other kinds it is the decoded
// picture, with an alpha channel where the file had transparency.
class RasterGraphic : public Graphic {
public:
    RasterGraphic(GraphicKind kind, QImage image) : kind_(kind), image_(std::move(image)) {}

    GraphicKind kind() const override { return kind_; }
    QSize size() const override { return image_.size(); }
    void draw(QPainter& painter, const QRect& target) const override;
    std::unique_ptr<Graphic> clone() const override {
        auto copy = std::make_unique<RasterGraphic>(kind_, image_);
        copy->setPhotoDetails(photoDetails());
        return copy;
    }

    const QImage& image() const { return image_; }
    QImage& image() { return image_; }

private:
    GraphicKind kind_;
    QImage image_;
};

} // namespace vellumark
