#include "error.h"
#include "formats/writer_support.h"
#include "formats/writers.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#if !defined(JCS_EXTENSIONS)
#error "The JPEG writer needs libjpeg-turbo's extended colour spaces (JCS_EXT_BGR)"
#endif

namespace vellumark {

namespace {

constexpr int kQuality = 90;
// Rows handed to libjpeg at once.
constexpr int kRowsPerCall = 16;
// The file goes to the sink in pieces of this size.
constexpr std::size_t kOutputPiece = 256 * 1024;

// Everything libjpeg touches lives here, outside the frame that calls setjmp, so a longjmp
// skips no destructor. The error manager must come first: libjpeg hands it back as
// cinfo->err and we cast it to the whole.
struct JpegEncoder {
    jpeg_error_mgr errorManager;
    jpeg_destination_mgr destination;
    jpeg_compress_struct cinfo;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    const ByteSink* sink;
    std::vector<JOCTET> piece;
    std::exception_ptr sinkFailure; // what the sink threw, passed on once libjpeg is done
    bool created;
};

JpegEncoder& encoderOf(j_common_ptr cinfo) {
    return *reinterpret_cast<JpegEncoder*>(cinfo->err);
}

void errorExit(j_common_ptr cinfo) {
    JpegEncoder& encoder = encoderOf(cinfo);
    (*cinfo->err->format_message)(cinfo, encoder.message);
    std::longjmp(encoder.jump, 1);
}

void emitMessage(j_common_ptr, int) {}

// Hands the first count bytes of the piece to the sink; false when the sink threw.
bool handOver(j_compress_ptr cinfo, std::size_t count) {
    JpegEncoder& encoder = encoderOf(reinterpret_cast<j_common_ptr>(cinfo));
    try {
        (*encoder.sink)(reinterpret_cast<const char*>(encoder.piece.data()), qsizetype(count));
    } catch (const std::bad_alloc&) {
        return false; // a sink collecting the file in memory ran out of it
    } catch (...) {
        encoder.sinkFailure = std::current_exception();
        return false;
    }
    return true;
}

// Leaves libjpeg by its own error path after a failed hand-over: the exception cannot travel
// through libjpeg, so it is kept and thrown again once libjpeg is done.
[[noreturn]] void failHandOver(j_compress_ptr cinfo) {
    if (encoderOf(reinterpret_cast<j_common_ptr>(cinfo)).sinkFailure) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    std::abort(); // ERREXIT does not return
}

void initDestination(j_compress_ptr cinfo) {
    JpegEncoder& encoder = encoderOf(reinterpret_cast<j_common_ptr>(cinfo));
    cinfo->dest->next_output_byte = encoder.piece.data();
    cinfo->dest->free_in_buffer = encoder.piece.size();
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    if (!handOver(cinfo, encoderOf(reinterpret_cast<j_common_ptr>(cinfo)).piece.size())) {
        failHandOver(cinfo);
    }
    initDestination(cinfo);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    const std::size_t used =
        encoderOf(reinterpret_cast<j_common_ptr>(cinfo)).piece.size() - cinfo->dest->free_in_buffer;
    if (!handOver(cinfo, used)) {
        failHandOver(cinfo);
    }
}

// Runs libjpeg over the rows. False with encoder.message set on failure.
bool compress(JpegEncoder& encoder, const QImage& source, J_COLOR_SPACE colourSpace,
              int components) {
    if (setjmp(encoder.jump)) {
        return false;
    }
    jpeg_compress_struct& cinfo = encoder.cinfo;
    cinfo.err = jpeg_std_error(&encoder.errorManager);
    encoder.errorManager.error_exit = errorExit;
    encoder.errorManager.emit_message = emitMessage;
    jpeg_create_compress(&cinfo);
    encoder.created = true;
    encoder.destination.init_destination = initDestination;
    encoder.destination.empty_output_buffer = emptyOutputBuffer;
    encoder.destination.term_destination = termDestination;
    cinfo.dest = &encoder.destination;

    cinfo.image_width = JDIMENSION(source.width());
    cinfo.image_height = JDIMENSION(source.height());
    cinfo.input_components = components;
    cinfo.in_color_space = colourSpace;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    JSAMPROW rows[kRowsPerCall];
    while (cinfo.next_scanline < cinfo.image_height) {
        const int first = int(cinfo.next_scanline);
        int count = 0;
        while (count < kRowsPerCall && first + count < source.height()) {
            // libjpeg only reads input rows; its interface lacks the const.
            rows[count] = const_cast<JSAMPROW>(source.constScanLine(first + count));
            ++count;
        }
        jpeg_write_scanlines(&cinfo, rows, JDIMENSION(count));
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

} // namespace

void writeJpeg(const QImage& bitmap, const ByteSink& sink) {
    writing::checkNotEmpty(bitmap);
    writing::checkSideLimit(bitmap, JPEG_MAX_DIMENSION, "JPEG");
    const QImage source = writing::opaqueRows(bitmap);
    const bool rgb32 = source.format() == QImage::Format_RGB32;

    JpegEncoder encoder{};
    encoder.sink = &sink;
    encoder.piece.resize(kOutputPiece);
    const bool done = compress(encoder, source, rgb32 ? JCS_EXT_BGRX : JCS_EXT_BGR, rgb32 ? 4 : 3);
    if (encoder.created) {
        jpeg_destroy_compress(&encoder.cinfo);
    }
    if (encoder.sinkFailure) {
        std::rethrow_exception(encoder.sinkFailure);
    }
    if (!done) {
        throw Error(QStringLiteral("JPEG: %1").arg(QString::fromLocal8Bit(encoder.message)));
    }
}

QByteArray encodeJpeg(const QImage& bitmap) {
    return writing::collectFile(bitmap, writeJpeg);
}

} // namespace vellumark
