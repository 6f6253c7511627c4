/*
 * Encodes a picture as lossy JPEG XL with libjxl, called through jxlLibrary(). writeJxl sets the
 * encoder up step by step: thread runner, boxes, basic info, colour, metadata, then the single
 * frame. Once the input is closed, a loop drains the compressed bytes to the sink block by block;
 * encodeJxl collects the same output in memory. Failures throw Error, and the owning pointers then
 * release the encoder and its threads.
 */
#include "error.h"
#include "formats/codec_libraries.h"
#include "formats/writers.h"
#include "formats/writers/modern_writers.h"
#include "formats/writers/writer_support.h"

#include <algorithm>
#include <memory>

#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

namespace vellumark {

namespace {

// unique_ptr skips its deleter for a null handle, so a failed create never reaches the destroy
// call.
struct EncoderDeleter {
    void operator()(JxlEncoder* encoder) const { jxlLibrary().JxlEncoderDestroy(encoder); }
};
struct RunnerDeleter {
    void operator()(void* runner) const { jxlLibrary().JxlThreadParallelRunnerDestroy(runner); }
};

[[noreturn]] void failEncode(const char* problem) {
    throw Error(QStringLiteral("JPEG XL: %1").arg(QString::fromLatin1(problem)));
}

} // namespace

void writeJxl(const QImage& bitmap, const PhotoDetails& details, const ByteSink& sink) {
    writing::checkNotEmpty(bitmap);
    // The largest side the codestream's common level allows.
    writing::checkSideLimit(bitmap, 1 << 18, "JPEG XL");
    const QImage rgb = writing::rgbRows(bitmap);

    std::unique_ptr<JxlEncoder, EncoderDeleter> encoder(jxlLibrary().JxlEncoderCreate(nullptr));
    std::unique_ptr<void, RunnerDeleter> runner(jxlLibrary().JxlThreadParallelRunnerCreate(
        nullptr,
        std::min<std::size_t>(jxlLibrary().JxlThreadParallelRunnerDefaultNumWorkerThreads(), 4)));
    // The null tests come first, so neither handle is used unless both were created.
    if (!encoder || !runner ||
        jxlLibrary().JxlEncoderSetParallelRunner(
            encoder.get(), jxlLibrary().JxlThreadParallelRunner, runner.get()) != JXL_ENC_SUCCESS) {
        failEncode("the encoder could not start");
    }
    // Exif and XMP travel in container boxes, which have to be switched on before the first one is
    // added. A colour profile alone needs none, as it is part of the codestream.
    const bool boxes = !details.exif.isEmpty() || !details.xmp.isEmpty();
    if (boxes && jxlLibrary().JxlEncoderUseBoxes(encoder.get()) != JXL_ENC_SUCCESS) {
        failEncode("the photo details could not be added");
    }

    JxlBasicInfo info;
    jxlLibrary().JxlEncoderInitBasicInfo(&info);
    info.xsize = std::uint32_t(rgb.width());
    info.ysize = std::uint32_t(rgb.height());
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    // Always coded in the codec's own colour space, where distance 1 is tuned; a profile is
    // attached and says what the given samples meant. Decoders hand out sRGB unless they
    // are asked for the profile's space.
    info.uses_original_profile = JXL_FALSE;
    if (jxlLibrary().JxlEncoderSetBasicInfo(encoder.get(), &info) != JXL_ENC_SUCCESS) {
        failEncode("the picture's size is not supported");
    }
    // A profile the encoder cannot parse leaves the picture marked sRGB, as one without.
    const bool profileSet =
        !details.icc.isEmpty() &&
        jxlLibrary().JxlEncoderSetICCProfile(
            encoder.get(), reinterpret_cast<const std::uint8_t*>(details.icc.constData()),
            std::size_t(details.icc.size())) == JXL_ENC_SUCCESS;
    // This covers both an empty profile and a refused one; JXL_FALSE here means colour, not grey.
    if (!profileSet) {
        JxlColorEncoding srgb;
        jxlLibrary().JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
        if (jxlLibrary().JxlEncoderSetColorEncoding(encoder.get(), &srgb) != JXL_ENC_SUCCESS) {
            failEncode("the colour space could not be set");
        }
    }
    // A box type is exactly four bytes, hence the trailing space in "xml ". JXL_FALSE stores the
    // contents uncompressed.
    const auto addBox = [&encoder](const char type[4], const QByteArray& box) {
        if (jxlLibrary().JxlEncoderAddBox(encoder.get(), type,
                                          reinterpret_cast<const std::uint8_t*>(box.constData()),
                                          std::size_t(box.size()), JXL_FALSE) != JXL_ENC_SUCCESS) {
            failEncode("the photo details could not be added");
        }
    };
    if (!details.exif.isEmpty()) {
        addBox("Exif", writing::exifWithOffset(details));
    }
    if (!details.xmp.isEmpty()) {
        addBox("xml ", details.xmp);
    }
    if (boxes) {
        jxlLibrary().JxlEncoderCloseBoxes(encoder.get());
    }

    // The encoder owns these settings and frees them itself.
    JxlEncoderFrameSettings* settings =
        jxlLibrary().JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    if (!settings || jxlLibrary().JxlEncoderSetFrameDistance(settings, 1.0f) != JXL_ENC_SUCCESS) {
        failEncode("the encoder could not start");
    }
    // Rows of a QImage begin at multiples of 4 bytes.
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 4};
    // The size counts the row padding too: a row of 5 pixels has 15 bytes of colour and takes 16.
    if (jxlLibrary().JxlEncoderAddImageFrame(settings, &format, rgb.constBits(),
                                             std::size_t(rgb.sizeInBytes())) != JXL_ENC_SUCCESS) {
        failEncode("the encoder failed");
    }
    // Without this the encoder would keep expecting more input and could not finish the file.
    jxlLibrary().JxlEncoderCloseInput(encoder.get());

    QByteArray buffer(64 * 1024, '\0');
    for (;;) {
        // Each pass offers the whole buffer again; if 1536 of its 65536 bytes are left over, 64000
        // were produced.
        auto* next = reinterpret_cast<std::uint8_t*>(buffer.data());
        std::size_t available = std::size_t(buffer.size());
        const JxlEncoderStatus status =
            jxlLibrary().JxlEncoderProcessOutput(encoder.get(), &next, &available);
        const qsizetype produced = buffer.size() - qsizetype(available);
        // Sent before the status is looked at, since the final, successful pass can carry bytes
        // too. The sink may therefore hold part of a file when an error is thrown.
        if (produced > 0) {
            sink(buffer.constData(), produced);
        }
        if (status == JXL_ENC_SUCCESS) {
            return;
        }
        if (status != JXL_ENC_NEED_MORE_OUTPUT) {
            failEncode("the encoder failed");
        }
    }
}

QByteArray encodeJxl(const QImage& bitmap, const PhotoDetails& details) {
    QByteArray file;
    writeJxl(bitmap, details,
             [&file](const char* data, qsizetype size) { file.append(data, size); });
    return file;
}

} // namespace vellumark
