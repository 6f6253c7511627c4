#include "title/stamp.h"

#include "editing/workbench.h"
#include "picture/bitmap.h"
#include "picture/colour_management.h"
#include "title/stamp_colours.h"
#include "title/title_font.h"

#include <QPainter>
#include <QPainterPath>

namespace vellumark {

namespace {

constexpr int kBackgroundGrowth = 2;
constexpr int kCornerEllipse = 12;

int scaled(int pixels, double scale) {
    return qRound(pixels * scale);
}

// Draws background, decoration, shadow, outline and text on the stamped copy, only where
// the title can touch it, so a large picture is not converted whole.
void drawTitle(QImage& copy, const StampGeometry& geometry, const StampRequest& request,
               const TitleColours& colours, const QByteArray& profile) {
    const QRect& textRect = geometry.textRect;
    const int offset = geometry.decorationOffset;
    const int reach = qMax(geometry.margin, offset);
    const QRect area =
        textRect.adjusted(-reach, -reach, reach, reach)
            .united(textRect.marginsAdded(styleReach(geometry.outline, geometry.shadow)));
    paintOnBitmap(copy, area, [&](QPainter& painter) {
        if (!request.look.transparent) {
            const int margin = geometry.margin;
            const QRect back = textRect.adjusted(-margin, -margin, margin, margin);
            QPainterPath rounded;
            rounded.addRoundedRect(QRectF(back), geometry.corner / 2.0, geometry.corner / 2.0);
            painter.fillPath(rounded, colours.back);
        }
        const QString& caption = request.look.caption;
        const QFont& font = geometry.font;
        const QPoint forward(offset, offset);
        if (request.decoration == 0 || request.decoration == 1) {
            const QPoint dark = request.decoration == 0 ? forward : -forward;
            drawCaption(painter, textRect.translated(dark), caption, font,
                        srgbColourInProfile(QColor::fromRgb(kDecorationDark), profile));
            drawCaption(painter, textRect.translated(-dark), caption, font,
                        srgbColourInProfile(QColor::fromRgb(kDecorationLight), profile));
        }
        drawStyledCaption(painter, textRect, caption, font, colours, geometry.outline,
                          geometry.shadow);
    });
}

} // namespace

int decorationOffset(const QFont& font) {
    return fontPointSize(font) / 80 + 1;
}

double stampScale(QSize pictureSize, const PixelRect& displayedRect) {
    // Nothing shown is treated as one pixel shown, so the scale stays finite.
    return double(pictureSize.width()) / qMax(1, displayedRect.width());
}

StampGeometry stampGeometry(const StampRequest& request, QSize pictureSize) {
    const double scale = stampScale(pictureSize, request.displayedRect);
    const TitleLook& look = request.look;
    StampGeometry geometry;
    if (look.style.sizePercent > 0) {
        geometry.font = sizedTitleFont(look.font, look.style.sizePercent, pictureSize);
    } else if (scale == 1.0) {
        geometry.font = look.font;
    } else {
        geometry.font = look.font;
        geometry.font.setPixelSize(qMax(1, scaled(titleDrawingFont(look.font).pixelSize(), scale)));
    }
    const QPoint fromPicture(request.labelPosition.x() - request.displayedRect.left,
                             request.labelPosition.y() - request.displayedRect.top);
    const QSize textSize = measureCaption(look.caption, geometry.font);
    if (request.anchor) {
        const PixelRect whole{0, 0, pictureSize.width(), pictureSize.height()};
        geometry.textRect = QRect(
            anchoredLabelPosition(scaledAnchor(*request.anchor, scale), whole, textSize), textSize);
    } else {
        geometry.textRect =
            QRect(QPoint(scaled(fromPicture.x(), scale), scaled(fromPicture.y(), scale)), textSize);
    }
    geometry.decorationOffset = qMax(1, scaled(decorationOffset(look.font), scale));
    geometry.margin = scaled(kBackgroundGrowth, scale);
    geometry.corner = scaled(kCornerEllipse, scale);
    const int pixels = titleDrawingFont(geometry.font).pixelSize();
    geometry.outline = outlineWidth(look.style, pixels);
    geometry.shadow = shadowOffset(look.style, pixels);
    return geometry;
}

StampOutcome StampTitle(Workbench& workbench, const StampRequest& request) {
    PictureContainer& picture = workbench.picture();
    if (picture.isEmpty()) {
        return {StampResult::NothingToStamp, {}};
    }
    if (!request.labelVisible) {
        return {StampResult::Refused, QStringLiteral("Title Label must be showing!")};
    }
    const StampGeometry geometry = stampGeometry(request, QSize(picture.width(), picture.height()));
    const QSize textSize = geometry.textRect.size();
    if (picture.width() < textSize.width() || picture.height() < textSize.height()) {
        return {StampResult::Refused, QStringLiteral("Text too large for image")};
    }

    workbench.SaveStepBack();
    ConvertTo24Bit(picture);
    const TitleColours colours = stampColours(request.look, picture, geometry.textRect);
    QImage& working = picture.asBitmap();
    QImage copy = working.copy();
    if (copy.isNull()) {
        failOutOfMemory(working.width(), working.height());
    }
    drawTitle(copy, geometry, request, colours, picture.photoDetails().icc);

    if (request.mergeValue <= 0) {
        working = std::move(copy);
    } else {
        MergeBitmaps(&working, &copy, Colour::fromRgb(255, 255, 255), 0, 0,
                     request.mergeValue / 10);
    }
    return {StampResult::Stamped, {}};
}

void MergeBitmaps(QImage* destination, const QImage* source, Colour key, int x, int y, int amount) {
    if (!destination || !source || destination->isNull() || source->isNull() ||
        !isBitmap24(*destination) || !isBitmap24(*source)) {
        return;
    }
    // Out-of-range positions would write outside the destination.
    if (x < 0 || y < 0 || qint64(x) + source->width() > destination->width() ||
        qint64(y) + source->height() > destination->height()) {
        return;
    }
    if (amount < 1 || amount > 10) {
        amount = 10;
    }
    const int keep = 10 - amount;
    const int keyBlue = key.blue();
    const int keyGreen = key.green();
    const int keyRed = key.red();
    const int width = source->width();
    for (int row = 0; row < source->height(); ++row) {
        const uchar* from = source->constScanLine(row);
        uchar* to = destination->scanLine(y + row) + qsizetype(x) * 3;
        for (int column = 0; column < width; ++column, from += 3, to += 3) {
            if (from[0] == keyBlue && from[1] == keyGreen && from[2] == keyRed) {
                continue;
            }
            to[0] = uchar((keep * to[0] + amount * from[0]) / 10);
            to[1] = uchar((keep * to[1] + amount * from[1]) / 10);
            to[2] = uchar((keep * to[2] + amount * from[2]) / 10);
        }
    }
}

} // namespace vellumark
