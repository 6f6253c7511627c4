/*
 * Encodes a bitmap as a lossy WebP file in memory. RGB rows are imported into libwebp's picture,
 * and the encoder sends its output to a memory writer. Without photo details those bytes are the
 * whole file; otherwise a mux wraps them together with the colour profile, EXIF and XMP chunks.
 * Failures are thrown as Error, so the guards free libwebp's buffers on a throw as well as on a
 * return.
 */
#include "error.h"
#include "formats/writers.h"
#include "formats/writers/modern_writers.h"
#include "formats/writers/writer_support.h"

#include <memory>

#include <webp/encode.h>
#include <webp/mux.h>

namespace vellumark {

namespace {

struct PictureGuard {
    WebPPicture& picture;
    ~PictureGuard() { WebPPictureFree(&picture); }
};
struct MemoryGuard {
    WebPMemoryWriter& memory;
    ~MemoryGuard() { WebPMemoryWriterClear(&memory); }
};
struct MuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

[[noreturn]] void failEncode(const char* problem) {
    throw Error(QStringLiteral("WebP: %1").arg(QString::fromLatin1(problem)));
}

// The encoded picture in an extended file with the details' chunks.
QByteArray withDetails(const WebPData& bitstream, const PhotoDetails& details) {
    // The 1 makes the mux keep its own copy of the bitstream.
    std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&bitstream, 1));
    if (!mux) {
        failEncode("the file could not be assembled");
    }
    const auto setChunk = [&mux](const char fourcc[4], const QByteArray& bytes) {
        const WebPData chunk{reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                             std::size_t(bytes.size())};
        // An empty detail adds no chunk and counts as success.
        if (!bytes.isEmpty() && WebPMuxSetChunk(mux.get(), fourcc, &chunk, 1) != WEBP_MUX_OK) {
            failEncode("the photo details could not be added");
        }
    };
    setChunk("ICCP", details.icc);
    setChunk("EXIF", details.exif);
    // A chunk name is exactly four characters, so the space belongs to it.
    setChunk("XMP ", details.xmp);
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
        failEncode("the file could not be assembled");
    }
    // Copied first, because the clear below frees the assembled bytes.
    QByteArray file(reinterpret_cast<const char*>(assembled.bytes), qsizetype(assembled.size));
    WebPDataClear(&assembled);
    return file;
}

} // namespace

QByteArray encodeWebp(const QImage& bitmap, const PhotoDetails& details) {
    writing::checkNotEmpty(bitmap);
    writing::checkSideLimit(bitmap, WEBP_MAX_DIMENSION, "WebP");
    const QImage rgb = writing::rgbRows(bitmap);

    WebPConfig config;
    if (!WebPConfigInit(&config)) {
        failEncode("the encoder could not start");
    }
    config.quality = 90;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) {
        failEncode("the encoder could not start");
    }
    PictureGuard pictureGuard{picture};
    picture.width = rgb.width();
    picture.height = rgb.height();
    // The import allocates from width and height, so both are set before it. The stride is passed
    // because rows may be padded: 5 pixels take 15 bytes but usually lie 16 apart.
    if (!WebPPictureImportRGB(&picture, rgb.constBits(), int(rgb.bytesPerLine()))) {
        failEncode("not enough memory");
    }
    WebPMemoryWriter memory;
    WebPMemoryWriterInit(&memory);
    MemoryGuard memoryGuard{memory};
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &memory;
    if (!WebPEncode(&config, &picture)) {
        failEncode(picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ? "not enough memory"
                                                                     : "the encoder failed");
    }
    if (details.isEmpty()) {
        // A deep copy, since memoryGuard frees the encoder's buffer on return.
        return QByteArray(reinterpret_cast<const char*>(memory.mem), qsizetype(memory.size));
    }
    return withDetails(WebPData{memory.mem, memory.size}, details);
}

} // namespace vellumark
