#pragma once
// Shared by the fuzz targets, each of which is one translation unit: the Qt set-up, and a
// reader run on the input with its result rendered as a load would.
#include "error.h"
#include "formats/details_for_save.h"
#include "formats/photo_exif.h"
#include "formats/picture_container.h"
#include "formats/readers.h"

#include <QGuiApplication>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

namespace fuzzing {

inline void readAndRender(vellumark::ReadPicture read, std::span<const std::uint8_t> bytes) {
    try {
        const auto graphic = read({bytes, QStringLiteral("fuzz")});
        if (graphic) {
            // The details a reader kept go through libexif as a load and a save take them.
            const vellumark::PhotoDetails& details = graphic->photoDetails();
            vellumark::exifOrientation(details.exif);
            vellumark::prepareDetailsForSave(details, 7, 5);
        }
        // Rendering huge pictures only slows the search down.
        if (graphic && qint64(graphic->width()) * graphic->height() <= (qint64(1) << 22)) {
            vellumark::renderTo24Bit(*graphic);
        }
    } catch (const vellumark::Error&) {
    }
}

} // namespace fuzzing
