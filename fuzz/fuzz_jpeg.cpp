// Feeds bytes straight to the JPEG reader and renders what it returns, as a load would.
#include "error.h"
#include "formats/picture_container.h"
#include "formats/readers.h"

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    try {
        const auto graphic = vellumark::readJpeg({{data, size}, QString()});
        // Rendering huge pictures only slows the search down.
        if (graphic && qint64(graphic->width()) * graphic->height() <= (qint64(1) << 22)) {
            vellumark::renderTo24Bit(*graphic);
        }
    } catch (const vellumark::Error&) {
    }
    return 0;
}
