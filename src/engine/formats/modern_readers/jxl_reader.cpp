/*
 * Reads a JPEG XL file held in memory into an 8-bit raster picture with its Exif, XMP and colour
 * profile. readJxl drives the decoder through a loop of events: the header gives the size and the
 * image, the colour event settles how samples are converted, the buffer event says where they go,
 * and metadata boxes are gathered along the way. Samples go straight into the image, or as floats
 * through takeFloatRow when they must be brought back into the file's own profile. Later events
 * rely on what earlier ones set, so the state they share is declared before the loop.
 */
#include "formats/codec_libraries.h"
#include "formats/modern_readers/picture_buffer.h"
#include "formats/photo_blocks.h"
#include "formats/readers.h"
#include "picture/colour_management.h"

#include <cstring>
#include <memory>
#include <optional>

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

namespace vellumark {

namespace {

constexpr char kFormat[] = "JPEG XL";
// Largest Exif box taken from a file.
constexpr std::size_t kMaxExifBytes = 16u << 20;

struct DecoderDeleter {
    void operator()(JxlDecoder* decoder) const { jxlLibrary().JxlDecoderDestroy(decoder); }
};
struct RunnerDeleter {
    void operator()(void* runner) const { jxlLibrary().JxlThreadParallelRunnerDestroy(runner); }
};

// The box begins with the offset from its fifth byte to the TIFF header.
QByteArray exifFromBox(const QByteArray& box) {
    if (box.size() < 4) {
        return {};
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(box.constData());
    const std::size_t offset = (std::size_t(bytes[0]) << 24) | (std::size_t(bytes[1]) << 16) |
                               (std::size_t(bytes[2]) << 8) | bytes[3];
    // The subtraction cannot wrap, as the box has at least 4 bytes by now. In a 100-byte box an
    // offset of 6 skips 10 bytes and leaves 90, an offset of 96 gives an empty result, and 97 is
    // refused.
    if (offset > std::size_t(box.size()) - 4) {
        return {};
    }
    return box.mid(qsizetype(4 + offset));
}

// The picture's colour space as a profile. A file that names sRGB by code, as most do,
// keeps none, so none is added when it is saved again; one that names another space (the
// encoder names a profile it recognises) gets the profile the decoder makes for it.
QByteArray originalProfile(JxlDecoder* decoder) {
    JxlColorEncoding encoding;
    // When this call fails, as it can for a file that carries an ICC profile, the && stops there
    // and encoding is never read unset. A grey picture is judged by its transfer function alone.
    if (jxlLibrary().JxlDecoderGetColorAsEncodedProfile(
            decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &encoding) == JXL_DEC_SUCCESS &&
        encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB &&
        (encoding.color_space == JXL_COLOR_SPACE_GRAY ||
         (encoding.color_space == JXL_COLOR_SPACE_RGB &&
          encoding.white_point == JXL_WHITE_POINT_D65 &&
          encoding.primaries == JXL_PRIMARIES_SRGB))) {
        return {};
    }
    std::size_t size = 0;
    if (jxlLibrary().JxlDecoderGetICCProfileSize(
            decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &size) != JXL_DEC_SUCCESS ||
        size == 0) {
        return {};
    }
    QByteArray profile(qsizetype(size), '\0');
    if (jxlLibrary().JxlDecoderGetColorAsICCProfile(
            decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
            reinterpret_cast<std::uint8_t*>(profile.data()), size) != JXL_DEC_SUCCESS) {
        return {};
    }
    return profile;
}

// Describes the space the decoder's output samples will be in, so it is to be called after
// JxlDecoderSetPreferredColorProfile has chosen that space. Gives an empty array on failure.
QByteArray dataProfile(JxlDecoder* decoder) {
    std::size_t size = 0;
    if (jxlLibrary().JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                                 &size) != JXL_DEC_SUCCESS ||
        size == 0) {
        return {};
    }
    QByteArray profile(qsizetype(size), '\0');
    if (jxlLibrary().JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                                    reinterpret_cast<std::uint8_t*>(profile.data()),
                                                    size) != JXL_DEC_SUCCESS) {
        return {};
    }
    return profile;
}

// Where the decoder's floating-point rows go: through Little CMS into the picture's rows.
struct FloatRows {
    const FloatRgbToProfile* conversion;
    uchar* bits;
    qsizetype bytesPerLine;
    int channels;
};

// libjxl may call this from several worker threads at once, each with its own run of pixels, so it
// writes only that run and changes nothing in rows. In an RGB picture 5 pixels wide, with rows of
// 16 bytes, x = 3 and y = 2 land at byte 2 * 16 + 3 * 3 = 41.
void takeFloatRow(void* opaque, std::size_t x, std::size_t y, std::size_t pixels,
                  const void* samples) {
    const auto& rows = *static_cast<const FloatRows*>(opaque);
    rows.conversion->convert(
        static_cast<const float*>(samples),
        rows.bits + qsizetype(y) * rows.bytesPerLine + qsizetype(x) * rows.channels, int(pixels));
}

} // namespace

std::unique_ptr<Graphic> readJxl(const ReaderInput& input) {
    const std::uint8_t* data = input.bytes.data();
    const std::size_t size = input.bytes.size();
    if (size == 0) {
        failRead(kFormat, QStringLiteral("the file is empty"));
    }
    switch (jxlLibrary().JxlSignatureCheck(data, size)) {
    case JXL_SIG_CODESTREAM:
    case JXL_SIG_CONTAINER:
        break;
    case JXL_SIG_NOT_ENOUGH_BYTES:
        failRead(kFormat, QStringLiteral("the file is cut short"));
    default:
        failRead(kFormat, QStringLiteral("not a JPEG XL file"));
    }

    std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(jxlLibrary().JxlDecoderCreate(nullptr));
    // At most 4 worker threads are used: a default of 16 gives 4, a default of 2 stays 2.
    std::unique_ptr<void, RunnerDeleter> runner(jxlLibrary().JxlThreadParallelRunnerCreate(
        nullptr,
        std::min<std::size_t>(jxlLibrary().JxlThreadParallelRunnerDefaultNumWorkerThreads(), 4)));
    // All of this is set before the first JxlDecoderProcessInput. The decoder applies the
    // orientation itself, so pixels arrive upright, and compressed metadata boxes arrive unpacked.
    // The input is not copied, so input.bytes must stay in place while the loop runs.
    if (!decoder || !runner ||
        jxlLibrary().JxlDecoderSetParallelRunner(
            decoder.get(), jxlLibrary().JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS ||
        jxlLibrary().JxlDecoderSubscribeEvents(
            decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE |
                               JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
        jxlLibrary().JxlDecoderSetKeepOrientation(decoder.get(), JXL_FALSE) != JXL_DEC_SUCCESS ||
        jxlLibrary().JxlDecoderSetDecompressBoxes(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        jxlLibrary().JxlDecoderSetInput(decoder.get(), data, size) != JXL_DEC_SUCCESS) {
        failRead(kFormat, QStringLiteral("cannot start the decoder"));
    }
    // The whole file has been given, so the decoder can treat running out of bytes as an end or an
    // error instead of waiting for more.
    jxlLibrary().JxlDecoderCloseInput(decoder.get());

    JxlPixelFormat pixelFormat{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    QImage image;
    bool haveImage = false;
    PhotoDetails details;
    // The Exif or XMP box being read, and which of the two it is.
    QByteArray box;
    enum class BoxKind { None, Exif, Xmp } boxKind = BoxKind::None;
    bool originalSamples = true;
    std::optional<FloatRgbToProfile> fromDecoder;
    // The decoder keeps the address of this, and through it of fromDecoder and the image's rows,
    // from JxlDecoderSetImageOutCallback until the frame is done, so none of them may be moved or
    // replaced meanwhile.
    FloatRows floatRows{};

    // Ends a box being read into box: keeps what it holds and lets the decoder go on.
    const auto finishBox = [&] {
        if (boxKind == BoxKind::None) {
            return;
        }
        // The decoder reports how many bytes it did not fill: 3096 unused of 4096 leave a box of
        // 1000. The first non-empty Exif and XMP are the ones kept.
        const std::size_t unused = jxlLibrary().JxlDecoderReleaseBoxBuffer(decoder.get());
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
        const JxlDecoderStatus status = jxlLibrary().JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            // Grow the buffer; what was written stays at its front.
            const std::size_t unused = jxlLibrary().JxlDecoderReleaseBoxBuffer(decoder.get());
            const qsizetype filled = box.size() - qsizetype(unused);
            const std::size_t limit = boxKind == BoxKind::Xmp ? kMaxPhotoBlockBytes : kMaxExifBytes;
            // A box that would outgrow its limit is dropped whole rather than kept in part. With
            // no buffer set, the decoder skips the rest of it and decoding goes on.
            if (boxKind == BoxKind::None || std::size_t(box.size()) * 2 > limit) {
                boxKind = BoxKind::None;
                box.clear();
                continue;
            }
            // Resizing may move the bytes, so it comes after the release, and the buffer is then
            // given anew. A full 4096-byte box grows to 8192, with the next bytes going in from
            // 4096.
            box.resize(box.size() * 2);
            jxlLibrary().JxlDecoderSetBoxBuffer(
                decoder.get(), reinterpret_cast<std::uint8_t*>(box.data()) + filled,
                std::size_t(box.size() - filled));
            continue;
        }
        // Any other status is taken as the end of the box. This comes before the switch because
        // JXL_DEC_BOX reuses box, and so that a box at the very end of the file is kept before the
        // loop is left.
        finishBox();
        switch (status) {
        case JXL_DEC_BASIC_INFO: {
            JxlBasicInfo info;
            if (jxlLibrary().JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) {
                failRead(kFormat, QStringLiteral("the header is damaged"));
            }
            checkPictureSize(kFormat, info.xsize, info.ysize);
            // Orientations 5 to 8 turn the picture a quarter.
            const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
            const int width = int(turned ? info.ysize : info.xsize);
            const int height = int(turned ? info.xsize : info.ysize);
            const bool hasAlpha = info.alpha_bits > 0;
            pixelFormat.num_channels = hasAlpha ? 4 : 3;
            // Grey pictures and those stored in their original profile stay on the 8-bit path; the
            // colour event sets up no conversion for them.
            originalSamples = info.uses_original_profile || info.num_color_channels != 3;
            image = allocatePicture(kFormat, width, height, hasAlpha);
            // Rows of a QImage begin at multiples of 4 bytes.
            pixelFormat.align = 4;
            break;
        }
        case JXL_DEC_COLOR_ENCODING:
            details.icc = originalProfile(decoder.get());
            // A picture coded in the codec's own colour space is decoded into a space wide
            // enough for any photo's profile, linear Rec. 2100 primaries in floating point,
            // and Little CMS puts it back into the profile's space. Where the two cannot be
            // joined, it is decoded as sRGB and keeps no profile.
            if (!originalSamples && !details.icc.isEmpty()) {
                JxlColorEncoding wide{};
                wide.color_space = JXL_COLOR_SPACE_RGB;
                wide.white_point = JXL_WHITE_POINT_D65;
                wide.primaries = JXL_PRIMARIES_2100;
                wide.transfer_function = JXL_TRANSFER_FUNCTION_LINEAR;
                wide.rendering_intent = JXL_RENDERING_INTENT_RELATIVE;
                if (jxlLibrary().JxlDecoderSetPreferredColorProfile(decoder.get(), &wide) ==
                    JXL_DEC_SUCCESS) {
                    // The alpha flag relies on the basic info having come first, and dataProfile
                    // on the preferred profile just set.
                    fromDecoder.emplace(dataProfile(decoder.get()), details.icc,
                                        pixelFormat.num_channels == 4);
                }
                if (!fromDecoder || !fromDecoder->isValid()) {
                    fromDecoder.reset();
                    JxlColorEncoding srgb;
                    jxlLibrary().JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
                    if (jxlLibrary().JxlDecoderSetPreferredColorProfile(decoder.get(), &srgb) !=
                        JXL_DEC_SUCCESS) {
                        failRead(kFormat, QStringLiteral("the colour space is not supported"));
                    }
                    // The samples will now be sRGB, so keeping the file's own profile would label
                    // them with the wrong colours.
                    details.icc.clear();
                }
            }
            break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            if (haveImage) {
                // The next frame of an animation: the first is all we show.
                goto done;
            }
            if (fromDecoder && !image.isNull()) {
                floatRows = {&*fromDecoder, image.bits(), image.bytesPerLine(),
                             int(pixelFormat.num_channels)};
                const JxlPixelFormat floats{pixelFormat.num_channels, JXL_TYPE_FLOAT,
                                            JXL_NATIVE_ENDIAN, 0};
                if (jxlLibrary().JxlDecoderSetImageOutCallback(decoder.get(), &floats, takeFloatRow,
                                                               &floatRows) != JXL_DEC_SUCCESS) {
                    failRead(kFormat, QStringLiteral("the picture's layout is not supported"));
                }
                break;
            }
            std::size_t needed = 0;
            // The needed size is compared first so that the decoder never writes past the image.
            // Both sides pad rows alike: 5 RGB pixels take 15 bytes, padded to 16.
            if (image.isNull() ||
                jxlLibrary().JxlDecoderImageOutBufferSize(decoder.get(), &pixelFormat, &needed) !=
                    JXL_DEC_SUCCESS ||
                needed > std::size_t(image.sizeInBytes()) ||
                jxlLibrary().JxlDecoderSetImageOutBuffer(decoder.get(), &pixelFormat, image.bits(),
                                                         std::size_t(image.sizeInBytes())) !=
                    JXL_DEC_SUCCESS) {
                failRead(kFormat, QStringLiteral("the picture's layout is not supported"));
            }
            break;
        }
        case JXL_DEC_FULL_IMAGE:
            // The loop goes on after the first frame, because Exif and XMP boxes may follow the
            // picture in the file.
            haveImage = true;
            break;
        case JXL_DEC_BOX: {
            JxlBoxType type;
            // JXL_TRUE asks for the type inside a compressed box, matching the unpacking requested
            // at the start. Boxes not chosen below get no buffer, so their contents are skipped.
            if (jxlLibrary().JxlDecoderGetBoxType(decoder.get(), type, JXL_TRUE) !=
                JXL_DEC_SUCCESS) {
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
            jxlLibrary().JxlDecoderSetBoxBuffer(decoder.get(),
                                                reinterpret_cast<std::uint8_t*>(box.data()),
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
    // The image is allocated at the header with its pixels unset, so only a completed frame shows
    // that there is something to return.
    if (!haveImage) {
        failRead(kFormat, QStringLiteral("the file holds no picture"));
    }
    auto graphic = std::make_unique<RasterGraphic>(GraphicKind::JpegXl, std::move(image));
    graphic->setPhotoDetails(std::move(details));
    return graphic;
}

} // namespace vellumark
