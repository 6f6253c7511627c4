#include "editing/image_commands.h"

#include "editing/rotation.h"
#include "editing/shading.h"
#include "editing/stretch.h"
#include "error.h"
#include "formats/reader.h"
#include "picture/bitmap.h"
#include "picture/colour_management.h"
#include "picture/displayed_rect.h"
#include "picture/drawing.h"

namespace vellumark {

namespace {

QImage newBitmap(int width, int height) {
    QImage bitmap(width, height, kBitmap24Format);
    if (bitmap.isNull()) {
        failOutOfMemory(width, height);
    }
    return bitmap;
}

void checkNewSize(long long width, long long height) {
    if (width <= 0 || height <= 0) {
        throw Error(QStringLiteral("Cannot resize: the new picture would be %1 x %2 pixels")
                        .arg(width)
                        .arg(height));
    }
    if (width * height > kMaxPicturePixels) {
        throw Error(QStringLiteral("Cannot resize: a picture of %1 x %2 pixels is too large")
                        .arg(width)
                        .arg(height));
    }
}

// The working picture's pixels, whatever graphic it holds.
QImage sourceBitmapOf(const PictureContainer& picture) {
    if (const QImage* bitmap = picture.bitmap()) {
        return *bitmap;
    }
    return renderTo24Bit(*picture.graphic());
}

QImage onBackground(const QImage& picture, long long width, long long height, int at,
                    const ImageOptions& options) {
    QImage target = newBitmap(int(width), int(height));
    PaintBackground(target, {0, 0, target.width(), target.height()}, options.formColor,
                    options.gradients);
    CopyRect(target, picture, -at, -at);
    // CopyRect leaves target pixels without a source alone, so only the picture lands.
    return target;
}

} // namespace

bool ResizePicture(Workbench& workbench, bool whitespace, bool surround,
                   const ResizeContext& context) {
    PictureContainer& picture = workbench.picture();
    if (picture.isEmpty()) {
        return false;
    }
    const long long shownWidth = context.displayed.right;
    const long long shownHeight = context.displayed.bottom;
    const long long surroundWidth = context.options.surroundSize;
    long long width = shownWidth;
    long long height = shownHeight;
    if (whitespace) {
        width = (long long)context.clientWidth - 1;
        height = (long long)context.clientHeight - 1;
    } else if (surround) {
        width = shownWidth + 2 * surroundWidth;
        height = shownHeight + (context.options.titleSpace ? 4 : 2) * surroundWidth;
    }
    checkNewSize(width, height);
    checkNewSize(shownWidth, shownHeight);

    // Everything is built before anything changes, so a failure leaves both pictures alone.
    QImage resized = newBitmap(int(shownWidth), int(shownHeight));
    StretchBitmap(sourceBitmapOf(picture), resized);
    QImage result;
    if (whitespace || surround) {
        result = onBackground(resized, width, height, whitespace ? 0 : int(surroundWidth),
                              context.options);
    } else {
        result = std::move(resized);
    }
    if (context.options.borderLine) {
        FrameRect(result, {0, 0, result.width(), result.height()}, kFrameColour);
    }
    workbench.SaveStepBack();
    picture.replaceBitmap(result);
    return true;
}

RotationResult RotateImage(Workbench& workbench, bool clockwise, const ResizeContext& context) {
    RotationResult result;
    PictureContainer& picture = workbench.picture();
    if (picture.isEmpty()) {
        return result;
    }
    if (!picture.bitmap()) {
        result.resized = ResizePicture(workbench, false, false, context);
    }
    QImage rotated = *picture.bitmap();
    if (clockwise) {
        RotateBitmapRight(rotated);
    } else {
        RotateBitmapLeft(rotated);
    }
    workbench.SaveStepBack();
    picture.asBitmap() = std::move(rotated);
    result.rotated = true;
    return result;
}

QImage ScaledView(const QImage& bitmap, int width, int height) {
    if (bitmap.width() == width && bitmap.height() == height) {
        return bitmap;
    }
    return bitmap.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QImage RenderClientArea(const PictureContainer& picture, int clientWidth, int clientHeight,
                        const ImageOptions& options) {
    checkNewSize(clientWidth, clientHeight);
    QImage client = newBitmap(clientWidth, clientHeight);
    PaintBackground(client, {0, 0, clientWidth, clientHeight}, options.formColor,
                    options.gradients);
    if (picture.isEmpty()) {
        return client;
    }
    const PixelRect shown =
        DisplayedRect(picture.width(), picture.height(), clientWidth, clientHeight);
    if (shown.width() <= 0 || shown.height() <= 0) {
        return client;
    }
    // The window shows a picture with a profile as sRGB, and so does its copy.
    QImage view =
        convertedToSrgb(ScaledView(sourceBitmapOf(picture), shown.width(), shown.height()),
                        picture.photoDetails().icc);
    if (view.format() != kBitmap24Format) {
        view = view.convertToFormat(kBitmap24Format);
    }
    CopyRect(client, view, -shown.left, -shown.top);
    return client;
}

} // namespace vellumark
