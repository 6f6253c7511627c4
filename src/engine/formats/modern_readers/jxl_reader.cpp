#include "formats/modern_readers/picture_buffer.h"
#include "formats/photo_blocks.h"
#include "formats/readers.h"

#include <cstring>
#include <memory>

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

namespace vellumark {

namespace {

constexpr char kFormat[] = "JPEG XL";
// Largest Exif box taken from a file.
constexpr std::size_t kMaxExifBytes = 16u << 20;

struct DecoderDeleter {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
struct RunnerDeleter {
    void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
};

// The box begins with the offset from its fifth byte to the TIFF header.
QByteArray exifFromBox(const QByteArray& box) {
    if (box.size() < 4) {
        return {};
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(box.constData());
    const std::size_t offset = (std::size_t(bytes[0]) << 24) | (std::size_t(bytes[1]) << 16) |
                               (std::size_t(bytes[2]) << 8) | bytes[3];
    if (offset > std::size_t(box.size()) - 4) {
        return {};
    }
    return box.mid(qsizetype(4 + offset));
}

// A profile the file carries as ICC; a file that names its colour space by code (sRGB, as
// most have) keeps none, so none is added when it is saved again.
QByteArray originalProfile(JxlDecoder* decoder) {
    JxlColorEncoding encoding;
    if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                           &encoding) == JXL_DEC_SUCCESS) {
        return {};
    }
    std::size_t size = 0;
    if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &size) !=
            JXL_DEC_SUCCESS ||
        size == 0) {
        return {};
    }
    QByteArray profile(qsizetype(size), '\0');
    if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                       reinterpret_cast<std::uint8_t*>(profile.data()),
                                       size) != JXL_DEC_SUCCESS) {
        return {};
    }
    return profile;
}

} // namespace

std::unique_ptr<Graphic> readJxl(const ReaderInput& input) {
    const std::uint8_t* data = input.bytes.data();
    const std::size_t size = input.bytes.size();
    if (size == 0) {
        failRead(kFormat, QStringLiteral("the file is empty"));
    }
    switch (JxlSignatureCheck(data, size)) {
    case JXL_SIG_CODESTREAM:
    case JXL_SIG_CONTAINER:
        break;
    case JXL_SIG_NOT_ENOUGH_BYTES:
        failRead(kFormat, QStringLiteral("the file is cut short"));
    default:
        failRead(kFormat, QStringLiteral("not a JPEG XL file"));
    }

    std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(JxlDecoderCreate(nullptr));
    std::unique_ptr<void, RunnerDeleter> runner(JxlThreadParallelRunnerCreate(
        nullptr, std::min<std::size_t>(JxlThreadParallelRunnerDefaultNumWorkerThreads(), 4)));
    if (!decoder || !runner ||
        JxlDecoderSetParallelRunner(decoder.get(), JxlThreadParallelRunner, runner.get()) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                                     JXL_DEC_FULL_IMAGE | JXL_DEC_BOX) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(decoder.get(), JXL_FALSE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetDecompressBoxes(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), data, size) != JXL_DEC_SUCCESS) {
        failRead(kFormat, QStringLiteral("cannot start the decoder"));
    }
    JxlDecoderCloseInput(decoder.get());

    JxlPixelFormat pixelFormat{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    QImage image;
    bool haveImage = false;
    PhotoDetails details;
    // The Exif or XMP box being read, and which of the two it is.
    QByteArray box;
    enum class BoxKind { None, Exif, Xmp } boxKind = BoxKind::None;

    // Ends a box being read into box: keeps what it holds and lets the decoder go on.
    const auto finishBox = [&] {
        if (boxKind == BoxKind::None) {
            return;
        }
        const std::size_t unused = JxlDecoderReleaseBoxBuffer(decoder.get());
        box.truncate(box.size() - qsizetype(unused));
        if (boxKind == BoxKind::Exif && details.exif.isEmpty()) {
            details.exif = exifFromBox(box);
        } else if (boxKind == BoxKind::Xmp && details.xmp.isEmpty()) {
            details.xmp = box;
        }
        box.clear();
        boxKind = BoxKind::None;
    };

    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            // Grow the buffer; what was written stays at its front.
            const std::size_t unused = JxlDecoderReleaseBoxBuffer(decoder.get());
            const qsizetype filled = box.size() - qsizetype(unused);
            const std::size_t limit = boxKind == BoxKind::Xmp ? kMaxPhotoBlockBytes : kMaxExifBytes;
            if (boxKind == BoxKind::None || std::size_t(box.size()) * 2 > limit) {
                boxKind = BoxKind::None;
                box.clear();
                continue;
            }
            box.resize(box.size() * 2);
            JxlDecoderSetBoxBuffer(decoder.get(),
                                   reinterpret_cast<std::uint8_t*>(box.data()) + filled,
                                   std::size_t(box.size() - filled));
            continue;
        }
        finishBox();
        switch (status) {
        case JXL_DEC_BASIC_INFO: {
            JxlBasicInfo info;
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) {
                failRead(kFormat, QStringLiteral("the header is damaged"));
            }
            checkPictureSize(kFormat, info.xsize, info.ysize);
            // Orientations 5 to 8 turn the picture a quarter.
            const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
            const int width = int(turned ? info.ysize : info.xsize);
            const int height = int(turned ? info.xsize : info.ysize);
            const bool hasAlpha = info.alpha_bits > 0;
            pixelFormat.num_channels = hasAlpha ? 4 : 3;
            image = allocatePicture(kFormat, width, height, hasAlpha);
            // Rows of a QImage begin at multiples of 4 bytes.
            pixelFormat.align = 4;
            break;
        }
        case JXL_DEC_COLOR_ENCODING:
            details.icc = originalProfile(decoder.get());
            break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            if (haveImage) {
                // The next frame of an animation: the first is all we show.
                goto done;
            }
            std::size_t needed = 0;
            if (image.isNull() ||
                JxlDecoderImageOutBufferSize(decoder.get(), &pixelFormat, &needed) !=
                    JXL_DEC_SUCCESS ||
                needed > std::size_t(image.sizeInBytes()) ||
                JxlDecoderSetImageOutBuffer(decoder.get(), &pixelFormat, image.bits(),
                                            std::size_t(image.sizeInBytes())) != JXL_DEC_SUCCESS) {
                failRead(kFormat, QStringLiteral("the picture's layout is not supported"));
            }
            break;
        }
        case JXL_DEC_FULL_IMAGE:
            haveImage = true;
            break;
        case JXL_DEC_BOX: {
            JxlBoxType type;
            if (JxlDecoderGetBoxType(decoder.get(), type, JXL_TRUE) != JXL_DEC_SUCCESS) {
                break;
            }
            if (details.exif.isEmpty() && std::memcmp(type, "Exif", 4) == 0) {
                boxKind = BoxKind::Exif;
            } else if (details.xmp.isEmpty() && std::memcmp(type, "xml ", 4) == 0) {
                boxKind = BoxKind::Xmp;
            } else {
                break;
            }
            box = QByteArray(4096, '\0');
            JxlDecoderSetBoxBuffer(decoder.get(), reinterpret_cast<std::uint8_t*>(box.data()),
                                   std::size_t(box.size()));
            break;
        }
        case JXL_DEC_SUCCESS:
            goto done;
        case JXL_DEC_NEED_MORE_INPUT:
            failRead(kFormat, QStringLiteral("the file is cut short"));
        case JXL_DEC_ERROR:
            failRead(kFormat, QStringLiteral("the file is damaged or cut short"));
        default:
            failRead(kFormat, QStringLiteral("the decoder stopped unexpectedly"));
        }
    }
done:
    if (!haveImage) {
        failRead(kFormat, QStringLiteral("the file holds no picture"));
    }
    auto graphic = std::make_unique<RasterGraphic>(GraphicKind::JpegXl, std::move(image));
    graphic->setPhotoDetails(std::move(details));
    return graphic;
}

} // namespace vellumark
