#include "formats/codec_libraries.h"
#include "formats/modern_readers/picture_buffer.h"
#include "formats/photo_blocks.h"
#include "formats/readers.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <libheif/heif.h>

namespace vellumark {

namespace {

// Largest metadata block or colour profile taken from a file.
constexpr std::size_t kMaxDetailBytes = 16u << 20;

struct ContextDeleter {
    void operator()(heif_context* context) const { heifLibrary().heif_context_free(context); }
};
struct HandleDeleter {
    void operator()(const heif_image_handle* handle) const {
        heifLibrary().heif_image_handle_release(handle);
    }
};
struct ImageDeleter {
    void operator()(const heif_image* image) const { heifLibrary().heif_image_release(image); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* options) const {
        heifLibrary().heif_decoding_options_free(options);
    }
};

// The same container holds HEVC (HEIF) and AV1 (AVIF) pictures; the file's brand says which,
// and when the brand is unreadable the extension does.
bool isAvif(const ReaderInput& input) {
    if (input.bytes.size() >= 12) {
        const heif_brand brand = heifLibrary().heif_main_brand(input.bytes.data(), 12);
        if (brand == heif_avif || brand == heif_avis) {
            return true;
        }
        if (brand != heif_unknown_brand) {
            return false;
        }
    }
    return QFileInfo(input.path).suffix().compare(u"avif", Qt::CaseInsensitive) == 0;
}

void ensureLibraryStarted() {
    // Loads the decoder plugins once; never undone, as other readers may run at the same time.
    [[maybe_unused]] static const bool started = [] {
        heifLibrary().heif_init(nullptr);
        return true;
    }();
}

// The Exif block begins with the offset from its fifth byte to the TIFF header.
QByteArray exifOf(const heif_image_handle* handle) {
    heif_item_id id = 0;
    if (heifLibrary().heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) <
        1) {
        return {};
    }
    const std::size_t size = heifLibrary().heif_image_handle_get_metadata_size(handle, id);
    if (size < 4 || size > kMaxDetailBytes) {
        return {};
    }
    std::vector<std::uint8_t> block(size);
    if (heifLibrary().heif_image_handle_get_metadata(handle, id, block.data()).code !=
        heif_error_Ok) {
        return {};
    }
    const std::size_t offset = (std::size_t(block[0]) << 24) | (std::size_t(block[1]) << 16) |
                               (std::size_t(block[2]) << 8) | block[3];
    if (offset > size - 4) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(block.data()) + 4 + offset,
                      qsizetype(size - 4 - offset));
}

// The XMP packet: a metadata block of type "mime" whose content type is XMP's.
QByteArray xmpOf(const heif_image_handle* handle) {
    constexpr int kMostBlocks = 16;
    heif_item_id ids[kMostBlocks] = {};
    const int count = heifLibrary().heif_image_handle_get_list_of_metadata_block_IDs(
        handle, "mime", ids, kMostBlocks);
    for (int i = 0; i < count && i < kMostBlocks; ++i) {
        const char* type =
            heifLibrary().heif_image_handle_get_metadata_content_type(handle, ids[i]);
        if (!type || std::strcmp(type, "application/rdf+xml") != 0) {
            continue;
        }
        const std::size_t size = heifLibrary().heif_image_handle_get_metadata_size(handle, ids[i]);
        if (size == 0 || size > kMaxPhotoBlockBytes) {
            return {};
        }
        QByteArray packet(qsizetype(size), '\0');
        if (heifLibrary().heif_image_handle_get_metadata(handle, ids[i], packet.data()).code !=
            heif_error_Ok) {
            return {};
        }
        return packet;
    }
    return {};
}

QByteArray iccOf(const heif_image_handle* handle) {
    const heif_color_profile_type type =
        heifLibrary().heif_image_handle_get_color_profile_type(handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) {
        return {};
    }
    const std::size_t size = heifLibrary().heif_image_handle_get_raw_color_profile_size(handle);
    if (size == 0 || size > kMaxDetailBytes) {
        return {};
    }
    QByteArray profile(qsizetype(size), '\0');
    if (heifLibrary().heif_image_handle_get_raw_color_profile(handle, profile.data()).code !=
        heif_error_Ok) {
        return {};
    }
    return profile;
}

// Samples of more than 8 bits, 16-bit little-endian words, rounded to the nearest 8-bit value.
void roundTo8Bits(const std::uint8_t* source, int sourceStride, int bits, QImage& image,
                  int channels) {
    const std::uint32_t maximum = (1u << bits) - 1;
    const int samples = image.width() * channels;
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* in = source + std::size_t(y) * sourceStride;
        std::uint8_t* out = image.scanLine(y);
        for (int i = 0; i < samples; ++i) {
            const std::uint32_t value =
                std::min<std::uint32_t>(in[2 * i] | (in[2 * i + 1] << 8), maximum);
            out[i] = std::uint8_t((value * 255 + maximum / 2) / maximum);
        }
    }
}

} // namespace

std::unique_ptr<Graphic> readHeif(const ReaderInput& input) {
    const bool avif = isAvif(input);
    const char* const format = avif ? "AVIF" : "HEIF";
    const auto fail = [format](const heif_error& error) {
        failRead(format, QString::fromUtf8(error.message ? error.message : "cannot decode"));
    };
    if (input.bytes.empty()) {
        failRead(format, QStringLiteral("the file is empty"));
    }
    if (input.bytes.size() > std::size_t(std::numeric_limits<int>::max())) {
        failRead(format, QStringLiteral("the file is too large"));
    }
    ensureLibraryStarted();

    std::unique_ptr<heif_context, ContextDeleter> context(heifLibrary().heif_context_alloc());
    if (!context) {
        failRead(format, QStringLiteral("cannot start the decoder"));
    }
    // No side may exceed what a picture of the largest size could have; the limit is made
    // tighter once the picture's size is known.
    heifLibrary().heif_context_set_maximum_image_size_limit(context.get(), 1 << 28);
    if (const heif_error error = heifLibrary().heif_context_read_from_memory_without_copy(
            context.get(), input.bytes.data(), input.bytes.size(), nullptr);
        error.code != heif_error_Ok) {
        fail(error);
    }
    const heif_image_handle* rawHandle = nullptr;
    if (const heif_error error = heifLibrary().heif_context_get_primary_image_handle(
            context.get(), const_cast<heif_image_handle**>(&rawHandle));
        error.code != heif_error_Ok) {
        fail(error);
    }
    std::unique_ptr<const heif_image_handle, HandleDeleter> handle(rawHandle);

    // Both the stored size and the size after rotation and crop bound what is decoded.
    checkPictureSize(format, heifLibrary().heif_image_handle_get_ispe_width(handle.get()),
                     heifLibrary().heif_image_handle_get_ispe_height(handle.get()));
    const int width = heifLibrary().heif_image_handle_get_width(handle.get());
    const int height = heifLibrary().heif_image_handle_get_height(handle.get());
    checkPictureSize(format, width, height);
    // libheif bounds each side of what it decodes, and a grid's tiles are decoded into one
    // image of their whole tiling, which can be far larger than the picture the file declares:
    // a few hundred bytes repeating one tile could fill gigabytes. A true grid overhangs its
    // picture by less than one tile.
    constexpr int kLargestTileSide = 4096;
    const int longestSide =
        std::max({heifLibrary().heif_image_handle_get_ispe_width(handle.get()),
                  heifLibrary().heif_image_handle_get_ispe_height(handle.get()), width, height});
    heifLibrary().heif_context_set_maximum_image_size_limit(context.get(),
                                                            longestSide + kLargestTileSide);

    const bool hasAlpha = heifLibrary().heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const bool deep = heifLibrary().heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
    const heif_chroma chroma =
        deep ? (hasAlpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);

    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(
        heifLibrary().heif_decoding_options_alloc());
    options->ignore_transformations = 0;
    heif_image* rawImage = nullptr;
    if (const heif_error error = heifLibrary().heif_decode_image(
            handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get());
        error.code != heif_error_Ok) {
        fail(error);
    }
    std::unique_ptr<const heif_image, ImageDeleter> decoded(rawImage);

    int stride = 0;
    const std::uint8_t* plane = heifLibrary().heif_image_get_plane_readonly(
        decoded.get(), heif_channel_interleaved, &stride);
    const int bits =
        heifLibrary().heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved);
    if (!plane ||
        heifLibrary().heif_image_get_width(decoded.get(), heif_channel_interleaved) != width ||
        heifLibrary().heif_image_get_height(decoded.get(), heif_channel_interleaved) != height ||
        (deep ? bits <= 8 || bits > 16 : bits != 8)) {
        failRead(format, QStringLiteral("the decoder gave an unexpected picture"));
    }

    QImage image = allocatePicture(format, width, height, hasAlpha);
    const int channels = hasAlpha ? 4 : 3;
    if (deep) {
        roundTo8Bits(plane, stride, bits, image, channels);
    } else {
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* in = plane + std::size_t(y) * stride;
            std::uint8_t* out = image.scanLine(y);
            std::memcpy(out, in, std::size_t(width) * (hasAlpha ? 4 : 3));
        }
    }

    auto graphic = std::make_unique<RasterGraphic>(avif ? GraphicKind::Avif : GraphicKind::Heif,
                                                   std::move(image));
    PhotoDetails details;
    details.exif = exifOf(handle.get());
    details.icc = iccOf(handle.get());
    details.xmp = xmpOf(handle.get());
    graphic->setPhotoDetails(std::move(details));
    return graphic;
}

} // namespace vellumark
