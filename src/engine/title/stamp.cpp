#include "title/stamp.h"

#include "editing/workbench.h"
#include "picture/bitmap.h"
#include "picture/colour_management.h"
#include "title/title_font.h"

#include <QPainter>
#include <QPainterPath>

namespace vellumark {

namespace {

constexpr int kBackgroundGrowth = 2;
constexpr int kCornerEllipse = 12;

// The colours a stamp draws with, as the values that show as them in a picture of the
// profile: each is chosen as an sRGB colour.
struct StampColours {
    QColor text;
    QColor back;
    QColor dark;
    QColor light;
};

StampColours resolveStampColours(const StampRequest& request, const QByteArray& profile) {
    return {srgbColourInProfile(request.look.textColour, profile),
            srgbColourInProfile(request.look.backColour, profile),
            srgbColourInProfile(QColor::fromRgb(kDecorationDark), profile),
            srgbColourInProfile(QColor::fromRgb(kDecorationLight), profile)};
}

// Draws background, decoration and text on the stamped copy, only where the title can
// touch it, so a large picture is not converted whole.
void drawTitle(QImage& copy, const QRect& textRect, const StampRequest& request,
               const StampColours& colours) {
    const int offset = decorationOffset(request.look.font);
    const int reach = qMax(kBackgroundGrowth, offset);
    paintOnBitmap(copy, textRect.adjusted(-reach, -reach, reach, reach), [&](QPainter& painter) {
        if (!request.look.transparent) {
            const QRect back = textRect.adjusted(-kBackgroundGrowth, -kBackgroundGrowth,
                                                 kBackgroundGrowth, kBackgroundGrowth);
            QPainterPath rounded;
            rounded.addRoundedRect(QRectF(back), kCornerEllipse / 2.0, kCornerEllipse / 2.0);
            painter.fillPath(rounded, colours.back);
        }
        const QString& caption = request.look.caption;
        const QFont& font = request.look.font;
        const QPoint forward(offset, offset);
        if (request.decoration == 0 || request.decoration == 1) {
            const QPoint dark = request.decoration == 0 ? forward : -forward;
            drawCaption(painter, textRect.translated(dark), caption, font, colours.dark);
            drawCaption(painter, textRect.translated(-dark), caption, font, colours.light);
        }
        drawCaption(painter, textRect, caption, font, colours.text);
    });
}

} // namespace

int decorationOffset(const QFont& font) {
    return fontPointSize(font) / 80 + 1;
}

StampOutcome StampTitle(Workbench& workbench, const StampRequest& request) {
    PictureContainer& picture = workbench.picture();
    if (picture.isEmpty()) {
        return {StampResult::NothingToStamp, {}};
    }
    if (!request.labelVisible) {
        return {StampResult::Refused, QStringLiteral("Title Label must be showing!")};
    }
    if (picture.width() > request.displayedRect.right ||
        picture.height() > request.displayedRect.bottom) {
        return {StampResult::Refused, QStringLiteral("Image is not showing full size")};
    }
    const QSize textSize = measureCaption(request.look.caption, request.look.font);
    if (picture.width() < textSize.width() || picture.height() < textSize.height()) {
        return {StampResult::Refused, QStringLiteral("Text too large for image")};
    }

    workbench.SaveStepBack();
    ConvertTo24Bit(picture);
    QImage& working = picture.asBitmap();
    QImage copy = working.copy();
    if (copy.isNull()) {
        failOutOfMemory(working.width(), working.height());
    }
    drawTitle(copy, QRect(request.labelPosition, textSize), request,
              resolveStampColours(request, picture.photoDetails().icc));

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
