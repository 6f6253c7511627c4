#include "error.h"
#include "formats/photo_exif.h"
#include "formats/writers.h"
#include "formats/writers/modern_writers.h"
#include "formats/writers/writer_support.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <tiffio.h>

namespace vellumark {

namespace {

// libtiff writes its directory last and then goes back to link it, so the file is built in
// memory and handed over whole.
struct MemoryFile {
    QByteArray bytes;
    toff_t position = 0;
};

tmsize_t readNothing(thandle_t, void*, tmsize_t) {
    return 0;
}

tmsize_t writeAt(thandle_t handle, void* data, tmsize_t size) {
    auto& file = *static_cast<MemoryFile*>(handle);
    if (size < 0) {
        return -1;
    }
    const toff_t end = file.position + toff_t(size);
    if (end > toff_t(std::numeric_limits<qsizetype>::max() / 2)) {
        return -1;
    }
    if (end > toff_t(file.bytes.size())) {
        file.bytes.resize(qsizetype(end));
    }
    std::memcpy(file.bytes.data() + file.position, data, std::size_t(size));
    file.position = end;
    return size;
}

toff_t seekTo(thandle_t handle, toff_t offset, int whence) {
    auto& file = *static_cast<MemoryFile*>(handle);
    switch (whence) {
    case SEEK_SET:
        file.position = offset;
        break;
    case SEEK_CUR:
        file.position += offset;
        break;
    case SEEK_END:
        file.position = toff_t(file.bytes.size()) + offset;
        break;
    default:
        return toff_t(-1);
    }
    return file.position;
}

int closeNothing(thandle_t) {
    return 0;
}

toff_t sizeOf(thandle_t handle) {
    return toff_t(static_cast<MemoryFile*>(handle)->bytes.size());
}

int mapNothing(thandle_t, void**, toff_t*) {
    return 0;
}

void unmapNothing(thandle_t, void*, toff_t) {}

[[noreturn]] void failEncode(const char* problem) {
    throw Error(QStringLiteral("TIFF: %1").arg(QString::fromLatin1(problem)));
}

int quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

struct TiffCloser {
    TIFF* tiff;
    ~TiffCloser() { TIFFClose(tiff); }
};

// Strips of about this many bytes before compression.
constexpr int kStripBytes = 64 * 1024;

// Whether libtiff knows the tag as text in the directory being made.
bool knownText(TIFF* tiff, std::uint16_t tag) {
    const TIFFField* field = TIFFFindField(tiff, tag, TIFF_ANY);
    return field && TIFFFieldDataType(field) == TIFF_ASCII;
}

// What a photo says in words (camera, dates of taking, author) goes into TIFF's own tags;
// the EXIF directory is written before the picture's, which is then told where it lies.
// Numbers (exposure, place) have no text form here and stay behind.
std::uint64_t writeExifTexts(TIFF* tiff, const std::vector<ExifText>& texts) {
    const bool any = std::any_of(texts.begin(), texts.end(),
                                 [](const ExifText& text) { return text.inExifDirectory; });
    if (!any) {
        return 0;
    }
    std::uint64_t offset = 0;
    // An EXIF directory must say its version. Its pixel dimensions are left out: in a TIFF
    // the picture's own tags give the size.
    static const char kExifVersion[4] = {'0', '2', '3', '2'};
    bool ok =
        TIFFCreateEXIFDirectory(tiff) == 0 && TIFFSetField(tiff, EXIFTAG_EXIFVERSION, kExifVersion);
    for (const ExifText& text : texts) {
        if (ok && text.inExifDirectory && knownText(tiff, text.tag)) {
            ok = TIFFSetField(tiff, text.tag, text.text.constData()) != 0;
        }
    }
    if (!ok || !TIFFWriteCustomDirectory(tiff, &offset)) {
        failEncode("the photo's details could not be written");
    }
    // The EXIF directory's values are freed before the picture's directory takes its place.
    TIFFFreeDirectory(tiff);
    if (TIFFCreateDirectory(tiff) != 0) {
        failEncode("the photo's details could not be written");
    }
    return offset;
}

} // namespace

QByteArray encodeTiff(const QImage& bitmap, const PhotoDetails& details) {
    writing::checkNotEmpty(bitmap);
    const QImage rgb = writing::rgbRows(bitmap);
    const int width = rgb.width();
    const int height = rgb.height();

    MemoryFile file;
    {
        std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
        if (!options) {
            failEncode("the writer could not start");
        }
        // Quiet: a failure is reported by the calls' results.
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
        TIFF* tiff =
            TIFFClientOpenExt("picture", "w", &file, readNothing, writeAt, seekTo, closeNothing,
                              sizeOf, mapNothing, unmapNothing, options.get());
        if (!tiff) {
            failEncode("the writer could not start");
        }
        TiffCloser closer{tiff};
        const std::vector<ExifText> texts = exifTexts(details.exif);
        const std::uint64_t exifDirectory = writeExifTexts(tiff, texts);
        const std::uint32_t rowsPerStrip =
            std::uint32_t(std::clamp(kStripBytes / (width * 3), 1, height));
        bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(width)) &&
                  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(height)) &&
                  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) &&
                  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3) &&
                  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
                  TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
                  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) &&
                  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 72.0f) &&
                  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 72.0f) &&
                  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (ok && !details.icc.isEmpty()) {
            ok = TIFFSetField(tiff, TIFFTAG_ICCPROFILE, std::uint32_t(details.icc.size()),
                              details.icc.constData());
        }
        if (ok && exifDirectory != 0) {
            ok = TIFFSetField(tiff, TIFFTAG_EXIFIFD, exifDirectory);
        }
        if (ok && !details.xmp.isEmpty()) {
            ok = TIFFSetField(tiff, TIFFTAG_XMLPACKET, std::uint32_t(details.xmp.size()),
                              details.xmp.constData());
        }
        if (ok && !details.iptc.isEmpty()) {
            // Older libtiff knows the tag as LONGs, newer as bytes; either way the bytes go as
            // they are, padded to a whole LONG, in the machine's order, which is the file's.
            std::vector<std::uint32_t> longs((std::size_t(details.iptc.size()) + 3) / 4, 0);
            std::memcpy(longs.data(), details.iptc.constData(), std::size_t(details.iptc.size()));
            const TIFFField* field = TIFFFindField(tiff, TIFFTAG_RICHTIFFIPTC, TIFF_ANY);
            const bool asLongs = field && TIFFFieldDataType(field) == TIFF_LONG;
            ok = TIFFSetField(tiff, TIFFTAG_RICHTIFFIPTC,
                              std::uint32_t(asLongs ? longs.size() : longs.size() * 4),
                              longs.data());
        }
        if (ok && !texts.empty()) {
            // The pixels are upright, whatever the photo said.
            ok = TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        }
        for (const ExifText& text : texts) {
            if (ok && !text.inExifDirectory && knownText(tiff, text.tag)) {
                ok = TIFFSetField(tiff, text.tag, text.text.constData());
            }
        }
        if (!ok) {
            failEncode("the picture's fields could not be set");
        }
        // libtiff's predictor works in place on the row it is given.
        QByteArray row(width * 3, '\0');
        for (int y = 0; y < height; ++y) {
            std::memcpy(row.data(), rgb.constScanLine(y), std::size_t(width) * 3);
            if (TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), 0) != 1) {
                failEncode("the picture could not be compressed");
            }
        }
        if (!TIFFWriteDirectory(tiff)) {
            failEncode("the file could not be finished");
        }
    }
    return file.bytes;
}

} // namespace vellumark
