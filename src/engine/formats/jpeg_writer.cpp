#include "error.h"
#include "formats/writer_support.h"
#include "formats/writers.h"

#include <csetjmp>
#include <cstdio>
#include <new>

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
constexpr qsizetype kFirstOutputSize = 64 * 1024;

// Everything libjpeg touches lives here, outside the frame that calls setjmp, so a longjmp
// skips no destructor. The error manager must come first: libjpeg hands it back as
// cinfo->err and we cast it to the whole.
struct JpegEncoder {
    jpeg_error_mgr errorManager;
    jpeg_destination_mgr destination;
    jpeg_compress_struct cinfo;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    QByteArray* output;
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

// Grows the output by doubling; false when memory runs out.
bool growOutput(j_compress_ptr cinfo) {
    QByteArray& output = *encoderOf(reinterpret_cast<j_common_ptr>(cinfo)).output;
    const qsizetype used = output.size();
    try {
        output.resize(used * 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    cinfo->dest->next_output_byte = reinterpret_cast<JOCTET*>(output.data()) + used;
    cinfo->dest->free_in_buffer = size_t(output.size() - used);
    return true;
}

void initDestination(j_compress_ptr cinfo) {
    QByteArray& output = *encoderOf(reinterpret_cast<j_common_ptr>(cinfo)).output;
    cinfo->dest->next_output_byte = reinterpret_cast<JOCTET*>(output.data());
    cinfo->dest->free_in_buffer = size_t(output.size());
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    if (!growOutput(cinfo)) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    QByteArray& output = *encoderOf(reinterpret_cast<j_common_ptr>(cinfo)).output;
    output.resize(output.size() - qsizetype(cinfo->dest->free_in_buffer));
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

QByteArray encodeJpeg(const QImage& bitmap) {
    writing::checkNotEmpty(bitmap);
    writing::checkSideLimit(bitmap, JPEG_MAX_DIMENSION, "JPEG");
    const QImage source = writing::opaqueRows(bitmap);
    const bool rgb32 = source.format() == QImage::Format_RGB32;

    QByteArray output(kFirstOutputSize, Qt::Uninitialized);
    JpegEncoder encoder{};
    encoder.output = &output;
    const bool done = compress(encoder, source, rgb32 ? JCS_EXT_BGRX : JCS_EXT_BGR, rgb32 ? 4 : 3);
    if (encoder.created) {
        jpeg_destroy_compress(&encoder.cinfo);
    }
    if (!done) {
        throw Error(QStringLiteral("JPEG: %1").arg(QString::fromLocal8Bit(encoder.message)));
    }
    return output;
}

} // namespace vellumark
