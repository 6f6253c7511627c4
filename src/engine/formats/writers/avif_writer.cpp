/*
 * Encodes a bitmap as an AVIF file in memory through libheif. encodeAvif copies the pixels into a
 * libheif image, encodes that into a context, adds the metadata to the encoded picture and has the
 * context written out through appendTo. The order matters: the profile belongs to the image before
 * encoding, while EXIF and XMP need the handle that encoding returns. libheif's objects sit in
 * unique_ptrs, so an Error thrown by check on the way releases those made so far.
 */
#include "error.h"
#include "formats/codec_libraries.h"
#include "formats/writers.h"
#include "formats/writers/modern_writers.h"
#include "formats/writers/writer_support.h"

#include <cstring>
#include <limits>
#include <memory>

#include <libheif/heif.h>

namespace vellumark {

namespace {

// libheif's quality scale, 0 to 100. The lowest that matches our JPEG at 90 in PSNR, on a
// smooth photograph-like picture (39.96 dB against 39.90) and on a drawing (33.44 against
// 33.38), at about half the JPEG's size; at 72 the photograph lost 1.4 dB.
constexpr int kAvifQuality = 82;

// The deleters fetch the release functions from heifLibrary(), as the rest of the code here does
// for its libheif calls. unique_ptr skips them for a null pointer.
struct ContextDeleter {
    void operator()(heif_context* context) const { heifLibrary().heif_context_free(context); }
};
struct EncoderDeleter {
    void operator()(heif_encoder* encoder) const { heifLibrary().heif_encoder_release(encoder); }
};
struct ImageDeleter {
    void operator()(heif_image* image) const { heifLibrary().heif_image_release(image); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* handle) const {
        heifLibrary().heif_image_handle_release(handle);
    }
};
struct OptionsDeleter {
    void operator()(heif_encoding_options* options) const {
        heifLibrary().heif_encoding_options_free(options);
    }
};

// Turns libheif's returned status into an exception, with a general text when the library gives no
// message.
void check(const heif_error& error) {
    if (error.code != heif_error_Ok) {
        throw Error(QStringLiteral("AVIF: %1")
                        .arg(QString::fromUtf8(error.message ? error.message : "encoder failed")));
    }
}

// The callback libheif hands the finished file to, possibly in several pieces, so it appends. The
// last argument is the QByteArray given to heif_context_write.
heif_error appendTo(heif_context*, const void* data, std::size_t size, void* file) {
    static_cast<QByteArray*>(file)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// A static local's initialiser runs once, even when several threads save at the same time, so
// heif_init is called a single time from here.
void ensureLibraryStarted() {
    [[maybe_unused]] static const bool started = [] {
        heifLibrary().heif_init(nullptr);
        return true;
    }();
}

} // namespace

QByteArray encodeAvif(const QImage& bitmap, const PhotoDetails& details) {
    writing::checkNotEmpty(bitmap);
    // AV1 frames are at most 65,536 pixels a side.
    writing::checkSideLimit(bitmap, 65536, "AVIF");
    ensureLibraryStarted();
    const QImage rgb = writing::rgbRows(bitmap);
    const int width = rgb.width();
    const int height = rgb.height();

    std::unique_ptr<heif_context, ContextDeleter> context(heifLibrary().heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    check(heifLibrary().heif_context_get_encoder_for_format(context.get(), heif_compression_AV1,
                                                            &rawEncoder));
    std::unique_ptr<heif_encoder, EncoderDeleter> encoder(rawEncoder);
    check(heifLibrary().heif_encoder_set_lossy_quality(encoder.get(), kAvifQuality));

    heif_image* rawImage = nullptr;
    check(heifLibrary().heif_image_create(width, height, heif_colorspace_RGB,
                                          heif_chroma_interleaved_RGB, &rawImage));
    std::unique_ptr<heif_image, ImageDeleter> image(rawImage);
    check(heifLibrary().heif_image_add_plane(image.get(), heif_channel_interleaved, width, height,
                                             8));
    int stride = 0;
    std::uint8_t* plane =
        heifLibrary().heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    if (!plane) {
        throw Error(QStringLiteral("AVIF: not enough memory"));
    }
    // Rows are copied one by one because libheif may pad them: at width 3 a row has 9 bytes, but
    // with a stride of 16 row 2 starts at byte 32. The offset is computed in size_t, since 65,536
    // rows of 196,608 bytes would overflow an int.
    for (int y = 0; y < height; ++y) {
        std::memcpy(plane + std::size_t(y) * stride, rgb.constScanLine(y), std::size_t(width) * 3);
    }
    if (!details.icc.isEmpty()) {
        check(heifLibrary().heif_image_set_raw_color_profile(
            image.get(), "prof", details.icc.constData(), std::size_t(details.icc.size())));
    }

    std::unique_ptr<heif_encoding_options, OptionsDeleter> options(
        heifLibrary().heif_encoding_options_alloc());
    heif_image_handle* rawHandle = nullptr;
    check(heifLibrary().heif_context_encode_image(context.get(), image.get(), encoder.get(),
                                                  options.get(), &rawHandle));
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    // libheif takes the length as an int, so a block too big for one is left out and the picture
    // is still saved.
    if (!details.exif.isEmpty() && details.exif.size() < std::numeric_limits<int>::max()) {
        // libheif puts the offset to the TIFF header in front itself.
        check(heifLibrary().heif_context_add_exif_metadata(
            context.get(), handle.get(), details.exif.constData(), int(details.exif.size())));
    }
    if (!details.xmp.isEmpty() && details.xmp.size() < std::numeric_limits<int>::max()) {
        check(heifLibrary().heif_context_add_XMP_metadata(
            context.get(), handle.get(), details.xmp.constData(), int(details.xmp.size())));
    }

    QByteArray file;
    // The 1 is the version of libheif's writer structure, the one with just this callback.
    heif_writer writer{1, appendTo};
    check(heifLibrary().heif_context_write(context.get(), &writer, &file));
    return file;
}

} // namespace vellumark
