#include "formats/damage.h"
#include "formats/photo_blocks.h"
#include "formats/readers.h"
#include "picture/colour_management.h"
#include "picture/memory.h"
#include "progress.h"

#include <QImage>
#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#if !defined(JCS_EXTENSIONS)
#error "The JPEG reader needs libjpeg-turbo's extended colour spaces (JCS_EXT_BGR)"
#endif

namespace vellumark {

namespace {

constexpr char kFormat[] = "JPEG";

// A progressive file may hold any number of scans, and each scan walks the whole picture;
// real files use about ten.
constexpr int kMaxScans = 500;
// Bounds libjpeg's own buffers (the whole-picture coefficient buffer of a progressive file).
constexpr long kMaxLibraryMemory = 1L << 30;
// Rows handed to libjpeg at once.
constexpr int kRowsPerCall = 16;

// Everything libjpeg touches lives here, outside the frames that call setjmp, so a longjmp
// skips no destructor. The error manager must come first: libjpeg hands it back as
// cinfo->err and we cast it to the whole.
struct JpegDecoder {
    jpeg_error_mgr errorManager;
    jpeg_progress_mgr progress;
    jpeg_decompress_struct cinfo;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool readingHeader;
    bool created;
    bool started;
    bool cmyk;
    bool invertedCmyk;
    // The first warning that means pixels are missing, and the row being read then.
    int damageCode;
    JDIMENSION damageRow;
    char damageMessage[JMSG_LENGTH_MAX];
    // The file's CMYK profile, when it has one that reads; null otherwise.
    const CmykToSrgb* cmykProfile;
};

// Warnings after which libjpeg fills in what it could not read: a file cut short, or
// damaged data it had to skip. Others (stray bytes between segments) lose no pixel.
bool losesPixels(int code) {
    return code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC ||
           code == JWRN_NOT_SEQUENTIAL;
}

JpegDecoder& decoderOf(j_common_ptr cinfo) {
    return *reinterpret_cast<JpegDecoder*>(cinfo->err);
}

[[noreturn]] void failDecode(j_common_ptr cinfo) {
    JpegDecoder& decoder = decoderOf(cinfo);
    if (cinfo->err->msg_code == JERR_NO_BACKING_STORE) {
        // libjpeg asks for a temporary file once its memory bound is reached.
        std::snprintf(decoder.message, sizeof decoder.message,
                      "the picture needs more than %ld MiB of working memory to decode",
                      kMaxLibraryMemory >> 20);
    } else {
        (*cinfo->err->format_message)(cinfo, decoder.message);
    }
    std::longjmp(decoder.jump, 1);
}

void errorExit(j_common_ptr cinfo) {
    failDecode(cinfo);
}

void emitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) {
        return; // trace messages
    }
    cinfo->err->num_warnings++;
    JpegDecoder& decoder = decoderOf(cinfo);
    if (decoder.damageCode == 0 && losesPixels(cinfo->err->msg_code)) {
        decoder.damageCode = cinfo->err->msg_code;
        decoder.damageRow = reinterpret_cast<j_decompress_ptr>(cinfo)->output_scanline;
        (*cinfo->err->format_message)(cinfo, decoder.damageMessage);
    }
    // Damaged pixel data still gives a picture, but a file cut short before its first scan
    // gives nothing worth showing. libjpeg pads the missing bytes with an end marker, so it
    // never reads past the input either way.
    if (cinfo->err->msg_code == JWRN_JPEG_EOF && decoderOf(cinfo).readingHeader) {
        failDecode(cinfo);
    }
}

void outputMessage(j_common_ptr) {}

void checkScanCount(j_common_ptr cinfo) {
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxScans) {
        JpegDecoder& decoder = decoderOf(cinfo);
        std::snprintf(decoder.message, sizeof decoder.message,
                      "the file holds more than %d progressive scans", kMaxScans);
        std::longjmp(decoder.jump, 1);
    }
}

// Reads the header and chooses the output, keeping the APP1 and APP2 segments when asked.
// False with decoder.message set on failure.
bool readHeader(JpegDecoder& decoder, const std::uint8_t* data, std::size_t size,
                bool keepDetails = false) {
    if (setjmp(decoder.jump)) {
        return false;
    }
    jpeg_decompress_struct& cinfo = decoder.cinfo;
    cinfo.err = jpeg_std_error(&decoder.errorManager);
    decoder.errorManager.error_exit = errorExit;
    decoder.errorManager.emit_message = emitMessage;
    decoder.errorManager.output_message = outputMessage;
    jpeg_create_decompress(&cinfo);
    decoder.created = true;
    cinfo.mem->max_memory_to_use = kMaxLibraryMemory;
    decoder.progress.progress_monitor = checkScanCount;
    cinfo.progress = &decoder.progress;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (keepDetails) {
        jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
        jpeg_save_markers(&cinfo, JPEG_APP0 + 13, 0xFFFF);
    }

    decoder.readingHeader = true;
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.src->bytes_in_buffer == 0) {
        // The file ends with the scan header: not one byte of pixel data.
        WARNMS(&cinfo, JWRN_JPEG_EOF);
    }
    decoder.readingHeader = false;

    // libjpeg-turbo has no CMYK to RGB conversion; those rows go through a buffer.
    decoder.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // Files with an Adobe marker store CMYK inverted (0 = full ink).
    decoder.invertedCmyk = decoder.cmyk && cinfo.saw_Adobe_marker;
    cinfo.out_color_space = decoder.cmyk ? JCS_CMYK : JCS_EXT_BGR;
    cinfo.scale_num = 1;
    cinfo.scale_denom = 1;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.quantize_colors = FALSE;
    jpeg_calc_output_dimensions(&cinfo);
    return true;
}

void cmykRowToBgr(const JSAMPLE* cmyk, std::uint8_t* bgr, JDIMENSION width, bool inverted) {
    const int flip = inverted ? 0 : 255;
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const int white = cmyk[3] ^ flip;
        bgr[0] = std::uint8_t(((cmyk[2] ^ flip) * white + 127) / 255);
        bgr[1] = std::uint8_t(((cmyk[1] ^ flip) * white + 127) / 255);
        bgr[2] = std::uint8_t(((cmyk[0] ^ flip) * white + 127) / 255);
    }
}

// Decodes the rows up to `untilRow` into the picture's rows (BGR, three bytes a pixel),
// going on from where the last call stopped. cmykRows holds kRowsPerCall rows of four bytes
// a pixel when the file is CMYK.
bool decodeRows(JpegDecoder& decoder, std::uint8_t* pixels, qsizetype bytesPerLine,
                JSAMPLE* cmykRows, JDIMENSION untilRow) {
    if (setjmp(decoder.jump)) {
        return false;
    }
    jpeg_decompress_struct& cinfo = decoder.cinfo;
    if (!decoder.started) {
        decoder.started = true;
        jpeg_start_decompress(&cinfo);
        if (cinfo.output_components != (decoder.cmyk ? 4 : 3)) {
            std::snprintf(decoder.message, sizeof decoder.message,
                          "unexpected number of colour components (%d)", cinfo.output_components);
            return false;
        }
    }
    const JDIMENSION width = cinfo.output_width;
    JSAMPROW rows[kRowsPerCall];
    while (cinfo.output_scanline < untilRow) {
        const JDIMENSION first = cinfo.output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(kRowsPerCall, untilRow - first);
        for (JDIMENSION i = 0; i < count; ++i) {
            rows[i] = decoder.cmyk ? cmykRows + std::size_t(i) * width * 4
                                   : pixels + qsizetype(first + i) * bytesPerLine;
        }
        const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, count);
        reportProgress(first + got, cinfo.output_height);
        if (got == 0) {
            // Only a suspending source returns nothing; ours never does.
            std::snprintf(decoder.message, sizeof decoder.message, "decoding stalled");
            return false;
        }
        if (decoder.cmykProfile) {
            for (JDIMENSION i = 0; i < got; ++i) {
                decoder.cmykProfile->convertRow(
                    rows[i], pixels + qsizetype(first + i) * bytesPerLine, int(width));
            }
        } else if (decoder.cmyk) {
            for (JDIMENSION i = 0; i < got; ++i) {
                cmykRowToBgr(rows[i], pixels + qsizetype(first + i) * bytesPerLine, width,
                             decoder.invertedCmyk);
            }
        }
    }
    return true;
}

// Starts decoding and passes over the first rows without producing them.
bool skipRows(JpegDecoder& decoder, JDIMENSION count) {
    if (setjmp(decoder.jump)) {
        return false;
    }
    jpeg_decompress_struct& cinfo = decoder.cinfo;
    decoder.started = true;
    jpeg_start_decompress(&cinfo);
    return cinfo.output_components == 3 && jpeg_skip_scanlines(&cinfo, count) == count;
}

bool startsWith(const jpeg_marker_struct& marker, const char* signature, unsigned length) {
    return marker.data_length >= length && std::memcmp(marker.data, signature, length) == 0;
}

// The first Exif APP1 segment, the first XMP APP1 segment, the IPTC datasets of the APP13
// segments' image resources, and the ICC profile its APP2 segments carry in numbered pieces. A
// profile with a piece missing, doubled or numbered beyond its count is left out: it would describe
// the colours wrongly.
PhotoDetails detailsOf(const jpeg_decompress_struct& cinfo) {
    constexpr char kExif[] = "Exif\0";
    constexpr unsigned kExifLength = 6;
    constexpr char kIcc[] = "ICC_PROFILE";
    constexpr unsigned kIccLength = 12; // with its closing zero
    PhotoDetails details;
    QByteArray imageResources;
    std::array<const jpeg_marker_struct*, 256> pieces{};
    int pieceCount = 0;
    bool iccBroken = false;
    for (const jpeg_marker_struct* marker = cinfo.marker_list; marker; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && details.exif.isEmpty() &&
            startsWith(*marker, kExif, kExifLength)) {
            details.exif = QByteArray(reinterpret_cast<const char*>(marker->data) + kExifLength,
                                      qsizetype(marker->data_length - kExifLength));
        } else if (marker->marker == JPEG_APP0 + 1 && details.xmp.isEmpty() &&
                   startsWith(*marker, kXmpSegmentSignature, kXmpSegmentSignatureLength)) {
            details.xmp = boundedBlock(marker->data + kXmpSegmentSignatureLength,
                                       marker->data_length - kXmpSegmentSignatureLength);
        } else if (marker->marker == JPEG_APP0 + 13 &&
                   startsWith(*marker, kImageResourcesSignature, kImageResourcesSignatureLength)) {
            // A block of resources too big for one segment goes on in the next.
            if (std::size_t(imageResources.size()) + marker->data_length <= kMaxPhotoBlockBytes) {
                imageResources.append(
                    reinterpret_cast<const char*>(marker->data) + kImageResourcesSignatureLength,
                    qsizetype(marker->data_length - kImageResourcesSignatureLength));
            }
        } else if (marker->marker == JPEG_APP0 + 2 && startsWith(*marker, kIcc, kIccLength)) {
            if (marker->data_length < kIccLength + 2) {
                iccBroken = true;
                continue;
            }
            const int sequence = marker->data[kIccLength];
            const int count = marker->data[kIccLength + 1];
            if (sequence == 0 || sequence > count || (pieceCount && count != pieceCount) ||
                pieces[std::size_t(sequence)]) {
                iccBroken = true;
                continue;
            }
            pieceCount = count;
            pieces[std::size_t(sequence)] = marker;
        }
    }
    details.iptc =
        iptcFromImageResources({reinterpret_cast<const std::uint8_t*>(imageResources.constData()),
                                std::size_t(imageResources.size())});
    if (pieceCount > 0 && !iccBroken) {
        QByteArray icc;
        for (int i = 1; i <= pieceCount; ++i) {
            if (!pieces[std::size_t(i)]) {
                return details;
            }
            const jpeg_marker_struct& piece = *pieces[std::size_t(i)];
            icc.append(reinterpret_cast<const char*>(piece.data) + kIccLength + 2,
                       qsizetype(piece.data_length - kIccLength - 2));
        }
        details.icc = std::move(icc);
    }
    return details;
}

struct DecoderGuard {
    JpegDecoder& decoder;
    ~DecoderGuard() {
        if (decoder.created) {
            jpeg_destroy_decompress(&decoder.cinfo);
        }
    }
};

// Decodes the picture's rows from `firstRow` on with a decoder of its own, which skips the
// rows above: it still reads their codes, but leaves out the rest of their decoding. True
// only when that went without a single warning; the caller then need not decode those rows.
bool decodeLowerPart(std::span<const std::uint8_t> file, JDIMENSION firstRow, std::uint8_t* pixels,
                     qsizetype bytesPerLine, QSize size) {
    auto decoder = std::make_unique<JpegDecoder>(); // zeroed
    DecoderGuard guard{*decoder};
    if (!readHeader(*decoder, file.data(), file.size()) || decoder->cmyk ||
        int(decoder->cinfo.output_width) != size.width() ||
        int(decoder->cinfo.output_height) != size.height()) {
        return false;
    }
    if (!skipRows(*decoder, firstRow)) {
        return false;
    }
    return decodeRows(*decoder, pixels, bytesPerLine, nullptr, JDIMENSION(size.height())) &&
           decoder->errorManager.num_warnings == 0;
}

void reportJpegDamage(const JpegDecoder& decoder, int height) {
    if (decoder.damageCode == 0) {
        return;
    }
    const bool progressive = decoder.cinfo.progressive_mode;
    if (decoder.damageCode == JWRN_JPEG_EOF && progressive) {
        reportDamage(kFormat, QStringLiteral("the file is cut short: its last scans are missing, "
                                             "so the picture is coarser or partly grey"));
    } else if (decoder.damageCode == JWRN_JPEG_EOF) {
        reportDamage(kFormat, QStringLiteral("the file is cut short: rows %1 to %2 are missing "
                                             "and shown grey")
                                  .arg(int(decoder.damageRow) + 1)
                                  .arg(height));
    } else {
        reportDamage(kFormat, QStringLiteral("the pixel data is damaged from row %1 on (%2)")
                                  .arg(int(decoder.damageRow) + 1)
                                  .arg(QString::fromLatin1(decoder.damageMessage)));
    }
}

} // namespace

std::unique_ptr<Graphic> readJpeg(const ReaderInput& input) {
    auto decoder = std::make_unique<JpegDecoder>(); // zeroed
    DecoderGuard guard{*decoder};
    const auto libraryFailure = [&] { failRead(kFormat, QString::fromLatin1(decoder->message)); };

    if (input.bytes.empty()) {
        failRead(kFormat, QStringLiteral("the file is empty"));
    }
    if (!readHeader(*decoder, input.bytes.data(), input.bytes.size(), true)) {
        libraryFailure();
    }
    const jpeg_decompress_struct& cinfo = decoder->cinfo;
    PhotoDetails details = detailsOf(cinfo);
    checkPictureSize(kFormat, cinfo.output_width, cinfo.output_height);
    const int width = int(cinfo.output_width);
    const int height = int(cinfo.output_height);

    QImage image(width, height, QImage::Format_BGR888);
    if (image.isNull()) {
        failRead(kFormat, QStringLiteral("not enough memory for a picture of %1 x %2 pixels")
                              .arg(width)
                              .arg(height));
    }
    const BackgroundPageMapper mapper(image.bits(), size_t(image.sizeInBytes()),
                                      BackgroundPageMapper::Order::Forward);
    std::vector<JSAMPLE> cmykRows;
    std::optional<CmykToSrgb> cmykProfile;
    if (decoder->cmyk) {
        cmykRows.resize(std::size_t(width) * 4 * kRowsPerCall);
        // The profile says what the inks look like; the pixels come out as sRGB, which the
        // profile no longer describes.
        cmykProfile.emplace(details.icc, decoder->invertedCmyk);
        if (cmykProfile->isValid()) {
            decoder->cmykProfile = &*cmykProfile;
            details.icc.clear();
        }
    }
    // Taken once: QImage::bits() is not safe to call while another thread writes pixels.
    std::uint8_t* const pixels = image.bits();
    const qsizetype bytesPerLine = image.bytesPerLine();
    constexpr qint64 kSmallestSplit = qint64(1) << 20; // pixels
    JDIMENSION topRows = JDIMENSION(height);
    bool lowerDone = false;
    std::thread lower;
    // A sequential file of one scan is decoded by two threads: this one from the top, the
    // second one the lower part. The second must also read the codes of the rows above, so
    // it takes the smaller share. When it fails or meets anything odd, this thread decodes
    // on to the end, as it does alone.
    if (!decoder->cmyk && qint64(width) * height >= kSmallestSplit &&
        !jpeg_has_multiple_scans(&decoder->cinfo) && std::thread::hardware_concurrency() >= 2 &&
        codecMayUseSecondThread()) {
        topRows = JDIMENSION(height) * 3 / 4;
        try {
            lower = std::thread([&, pixels, bytesPerLine] {
                try {
                    lowerDone = decodeLowerPart(input.bytes, topRows, pixels, bytesPerLine,
                                                QSize(width, height));
                } catch (...) {
                    lowerDone = false; // out of memory: this thread decodes on
                }
            });
        } catch (const std::system_error&) {
            topRows = JDIMENSION(height);
        }
    }
    const bool topDone = decodeRows(*decoder, pixels, bytesPerLine, cmykRows.data(), topRows);
    if (lower.joinable()) {
        lower.join();
    }
    if (!topDone) {
        libraryFailure();
    }
    const bool clean = decoder->errorManager.num_warnings == 0;
    if (!(lowerDone && clean) &&
        !decodeRows(*decoder, pixels, bytesPerLine, cmykRows.data(), JDIMENSION(height))) {
        libraryFailure();
    }
    reportJpegDamage(*decoder, height);
    auto graphic = std::make_unique<RasterGraphic>(GraphicKind::Jpeg, std::move(image));
    graphic->setPhotoDetails(std::move(details));
    return graphic;
}

} // namespace vellumark
