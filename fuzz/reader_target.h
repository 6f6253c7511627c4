#pragma once
// Shared by the fuzz targets, each of which is one translation unit: the Qt set-up, and a
// reader run on the input with its result rendered as a load would.
#include "error.h"
#include "formats/details_for_save.h"
#include "formats/photo_exif.h"
#include "formats/picture_container.h"
#include "formats/readers.h"

#include <QFile>
#include <QGuiApplication>
#include <cstdint>
#include <span>

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

namespace fuzzing {

// The graphic of a read, its details and pixels used as a load uses them.
inline void render(const std::unique_ptr<vellumark::Graphic>& graphic) {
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
}

inline void readAndRender(vellumark::ReadPicture read, std::span<const std::uint8_t> bytes) {
    try {
        render(read({bytes, QStringLiteral("fuzz")}));
    } catch (const vellumark::Error&) {
    }
}

// The same bytes as an open file, for the readers that take their pixels from one.
inline void readOpenFileAndRender(vellumark::ReadOpenFile read,
                                  std::span<const std::uint8_t> bytes) {
    const int fd = memfd_create("fuzz", 0);
    if (fd < 0) {
        return;
    }
    QFile file;
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        close(fd);
        return;
    }
    try {
        render(read(file, QStringLiteral("fuzz")));
    } catch (const vellumark::Error&) {
    }
}

} // namespace fuzzing
