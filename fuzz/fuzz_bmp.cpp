// Feeds bytes straight to the bitmap reader.
#include "error.h"
#include "formats/readers.h"

#include <QGuiApplication>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    try {
        vellumark::readBmp(vellumark::ReaderInput{{data, size}, QStringLiteral("fuzz.bmp")});
    } catch (const vellumark::Error&) {
    }
    return 0;
}
