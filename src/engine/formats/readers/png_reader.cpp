#include "formats/damage.h"
#include "formats/photo_blocks.h"
#include "formats/readers.h"
#include "progress.h"

#include <QImage>
#include <QSysInfo>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

namespace vellumark {

namespace {

constexpr char kFormat[] = "PNG";

// Largest buffer libpng may allocate for one ancillary chunk (and its decompressed text).
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;
constexpr std::size_t kPixelDataReadSize = 1024;

// Chunks that change nothing we show or keep; skipping them also skips their decompression.
// The colour profile, the EXIF block, the XMP packet (an iTXt chunk) and the IPTC datasets
// (a text chunk of hexadecimal digits, as other programs write them) are kept for the saved
// file (bounded like any ancillary chunk).
constexpr png_byte kIgnoredChunks[] = {
    's', 'P', 'L', 'T', '\0',
};

// Everything libpng touches lives here, outside the frames that call setjmp, so a longjmp
// skips no destructor. Fields written while decoding are read after a longjmp, which is
// safe because they are not locals of the setjmp frame.
struct PngDecoder {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
    png_structp png;
    png_infop info;
    std::jmp_buf jump;
    char message[256];
    bool cutShort;
    png_uint_32 width;
    png_uint_32 height;
    bool hasAlpha;
    int passes;
    std::size_t rowBytes;
    png_uint_32 rowsDone;
    bool firstPassDone;
    PhotoDetails details;
};

// "\nNAME\n LENGTH\nHEX DIGITS...": the datasets, or image resources holding them.
QByteArray iptcFromRawProfile(const char* text, std::size_t length) {
    const QByteArray profile = QByteArray::fromRawData(text, qsizetype(length));
    const QList<QByteArray> parts = profile.trimmed().split('\n');
    if (parts.size() < 3) {
        return {};
    }
    bool ok = false;
    const qlonglong declared = parts[1].trimmed().toLongLong(&ok);
    if (!ok || declared <= 0 || std::size_t(declared) > kMaxPhotoBlockBytes) {
        return {};
    }
    QByteArray digits;
    for (qsizetype i = 2; i < parts.size(); ++i) {
        digits += parts[i].trimmed();
    }
    const QByteArray bytes = QByteArray::fromHex(digits);
    if (bytes.size() != declared) {
        return {};
    }
    if (bytes.startsWith("8BIM")) {
        return iptcFromImageResources(
            {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())});
    }
    return bytes.startsWith('\x1c') ? bytes : QByteArray();
}

void onError(png_structp png, png_const_charp message) {
    auto& decoder = *static_cast<PngDecoder*>(png_get_error_ptr(png));
    std::snprintf(decoder.message, sizeof decoder.message, "%s", message);
    std::longjmp(decoder.jump, 1);
}

void onWarning(png_structp, png_const_charp) {}

void readBytes(png_structp png, png_bytep out, std::size_t length) {
    auto& decoder = *static_cast<PngDecoder*>(png_get_io_ptr(png));
    if (length > decoder.size - decoder.offset) {
        decoder.cutShort = true;
        png_error(png, "the file is cut short");
    }
    std::memcpy(out, decoder.data + decoder.offset, length);
    decoder.offset += length;
}

// Reads up to the first image data and sets the transformations. False with
// decoder.message set on failure.
bool readHeader(PngDecoder& decoder) {
    if (setjmp(decoder.jump)) {
        return false;
    }
    decoder.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoder, onError, onWarning);
    if (!decoder.png) {
        std::snprintf(decoder.message, sizeof decoder.message, "cannot start the decoder");
        return false;
    }
    png_structp png = decoder.png;
    decoder.info = png_create_info_struct(png);
    if (!decoder.info) {
        std::snprintf(decoder.message, sizeof decoder.message, "cannot start the decoder");
        return false;
    }
    png_set_read_fn(png, &decoder, readBytes);
    png_set_user_limits(png, png_uint_32(kMaxPicturePixels), png_uint_32(kMaxPicturePixels));
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    // Pixel data is fetched in pieces of this size; a file cut short loses the last piece.
    png_set_compression_buffer_size(png, kPixelDataReadSize);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
                                int(sizeof kIgnoredChunks / 5));
    png_read_info(png, decoder.info);

    // Only what comes before the pixels: the chunks after them are never read.
    png_charp profileName = nullptr;
    int profileCompression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(png, decoder.info, &profileName, &profileCompression, &profile,
                     &profileLength) &&
        profile && profileLength > 0) {
        decoder.details.icc = QByteArray(reinterpret_cast<const char*>(profile), profileLength);
    }
    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
    if (png_get_eXIf_1(png, decoder.info, &exifLength, &exif) && exif && exifLength > 0) {
        decoder.details.exif = QByteArray(reinterpret_cast<const char*>(exif), exifLength);
    }
    png_textp texts = nullptr;
    const int textCount = png_get_text(png, decoder.info, &texts, nullptr);
    for (int i = 0; i < textCount && texts; ++i) {
        if (!texts[i].key || !texts[i].text) {
            continue;
        }
        if (texts[i].compression >= PNG_ITXT_COMPRESSION_NONE &&
            std::strcmp(texts[i].key, "XML:com.adobe.xmp") == 0 && decoder.details.xmp.isEmpty()) {
            decoder.details.xmp = boundedBlock(texts[i].text, texts[i].itxt_length);
        } else if (std::strcmp(texts[i].key, "Raw profile type iptc") == 0 &&
                   decoder.details.iptc.isEmpty()) {
            decoder.details.iptc = iptcFromRawProfile(texts[i].text, texts[i].text_length);
        }
    }

    int bitDepth = 0;
    int colourType = 0;
    png_get_IHDR(png, decoder.info, &decoder.width, &decoder.height, &bitDepth, &colourType,
                 nullptr, nullptr, nullptr);
    decoder.hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (png_get_valid(png, decoder.info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
        decoder.hasAlpha = true;
    }
    if (bitDepth == 16) {
        png_set_scale_16(png);
    }
    if ((colourType & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_gray_to_rgb(png);
    }
    // Format_ARGB32 is one native 32-bit word; Format_BGR888 is bytes B, G, R everywhere.
    if (decoder.hasAlpha && QSysInfo::ByteOrder == QSysInfo::BigEndian) {
        png_set_swap_alpha(png);
    } else {
        png_set_bgr(png);
    }
    decoder.passes = png_set_interlace_handling(png);
    png_read_update_info(png, decoder.info);
    decoder.rowBytes = png_get_rowbytes(png, decoder.info);
    return true;
}

// Reads the rows into the picture. Interlaced rows are written with their pixels repeated
// over the block they stand for, so each finished pass leaves a complete coarser picture.
bool decodeRows(PngDecoder& decoder, std::uint8_t* pixels, qsizetype bytesPerLine) {
    if (setjmp(decoder.jump)) {
        return false;
    }
    for (int pass = 0; pass < decoder.passes; ++pass) {
        for (png_uint_32 y = 0; y < decoder.height; ++y) {
            png_bytep row = pixels + qsizetype(y) * bytesPerLine;
            if (decoder.passes > 1) {
                png_read_row(decoder.png, nullptr, row);
            } else {
                png_read_row(decoder.png, row, nullptr);
            }
            decoder.rowsDone = y + 1;
            reportProgress(qint64(pass) * decoder.height + y + 1,
                           qint64(decoder.passes) * decoder.height);
            if (y % 64 == 0) {
                throwIfCancelled(); // nothing is longjmp'd to once decoding has left here
            }
        }
        decoder.firstPassDone = true;
    }
    // The chunks after the image data hold nothing we show.
    return true;
}

struct DecoderGuard {
    PngDecoder& decoder;
    ~DecoderGuard() {
        if (decoder.png) {
            png_destroy_read_struct(&decoder.png, decoder.info ? &decoder.info : nullptr, nullptr);
        }
    }
};

} // namespace

std::unique_ptr<Graphic> readPng(const ReaderInput& input) {
    auto decoder = std::make_unique<PngDecoder>(); // zeroed
    decoder->data = input.bytes.data();
    decoder->size = input.bytes.size();
    DecoderGuard guard{*decoder};

    if (!readHeader(*decoder)) {
        failRead(kFormat, QString::fromLatin1(decoder->message));
    }
    checkPictureSize(kFormat, decoder->width, decoder->height);
    const int width = int(decoder->width);
    const int height = int(decoder->height);
    const int bytesPerPixel = decoder->hasAlpha ? 4 : 3;
    if (decoder->rowBytes != std::size_t(width) * bytesPerPixel) {
        failRead(kFormat, QStringLiteral("unexpected row layout"));
    }

    QImage image(width, height, decoder->hasAlpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    if (image.isNull()) {
        failRead(kFormat, QStringLiteral("not enough memory for a picture of %1 x %2 pixels")
                              .arg(width)
                              .arg(height));
    }
    if (!decodeRows(*decoder, image.bits(), image.bytesPerLine())) {
        // A file cut short inside its pixels shows what arrived, once there is something:
        // some whole rows, or a first interlace pass over the whole picture.
        const bool interlaced = decoder->passes > 1;
        const bool somethingToShow = interlaced ? decoder->firstPassDone : decoder->rowsDone > 0;
        if (!decoder->cutShort || !somethingToShow) {
            failRead(kFormat, QString::fromLatin1(decoder->message));
        }
        if (!interlaced) {
            // Missing rows come out transparent, or white where there is no alpha.
            const int fill = decoder->hasAlpha ? 0x00 : 0xFF;
            for (int y = int(decoder->rowsDone); y < height; ++y) {
                std::memset(image.scanLine(y), fill, std::size_t(width) * bytesPerPixel);
            }
            reportDamage(kFormat, QStringLiteral("the file is cut short: rows %1 to %2 are "
                                                 "missing and shown %3")
                                      .arg(int(decoder->rowsDone) + 1)
                                      .arg(height)
                                      .arg(decoder->hasAlpha ? QStringLiteral("transparent")
                                                             : QStringLiteral("white")));
        } else {
            reportDamage(kFormat, QStringLiteral("the file is cut short: its last interlace "
                                                 "passes are missing, so the picture is coarser"));
        }
    }
    auto graphic = std::make_unique<RasterGraphic>(GraphicKind::Png, std::move(image));
    graphic->setPhotoDetails(std::move(decoder->details));
    return graphic;
}

} // namespace vellumark
