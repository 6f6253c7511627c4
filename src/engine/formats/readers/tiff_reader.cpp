// TIFF files through libtiff, read from memory, or plain ones from the open file. Only the
// first image of a file is used.
#include "formats/photo_blocks.h"
#include "formats/photo_exif.h"
#include "formats/readers.h"
#include "formats/readers/file_rows.h"
#include "formats/readers/tiff_decoder.h"
#include "formats/readers/tiff_samples.h"
#include "picture/colour_management.h"
#include "picture/memory.h"

#include <QFile>
#include <QImage>
#include <QSysInfo>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <tiffio.h>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

namespace vellumark {

namespace {

constexpr char kFormat[] = "TIFF";

// The largest buffer libtiff may allocate at once: a whole picture of the largest size we
// open, four bytes a pixel.
constexpr tmsize_t kMaxLibraryAllocation = tmsize_t(kMaxPicturePixels) * 4;

// What libtiff sees of the file, and the first error it reported: the whole file in memory,
// or an open file that libtiff reads by its offsets.
struct TiffSource {
    std::span<const std::uint8_t> bytes;
    int fd = -1; // when not -1, the file to read instead of bytes
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    char message[512] = {};
};

tmsize_t readProc(thandle_t handle, void* out, tmsize_t size) {
    auto& file = *static_cast<TiffSource*>(handle);
    if (size <= 0 || file.position >= file.size) {
        return 0;
    }
    const std::uint64_t count =
        std::min<std::uint64_t>(std::uint64_t(size), file.size - file.position);
    if (file.fd < 0) {
        std::memcpy(out, file.bytes.data() + file.position, std::size_t(count));
        file.position += count;
        return tmsize_t(count);
    }
#ifdef Q_OS_UNIX
    std::uint64_t done = 0;
    while (done < count) {
        const ssize_t got = pread(file.fd, static_cast<char*>(out) + done,
                                  std::size_t(count - done), off_t(file.position + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += std::uint64_t(got);
    }
    file.position += done;
    return tmsize_t(done);
#else
    return 0;
#endif
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    auto& file = *static_cast<TiffSource*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) {
        base = file.position;
    } else if (whence == SEEK_END) {
        base = file.size;
    }
    // Positions past the end are allowed, as for a real file; reads there return nothing.
    if (offset > UINT64_MAX - base) {
        return toff_t(-1);
    }
    file.position = base + offset;
    return file.position;
}

int closeProc(thandle_t) {
    return 0;
}

toff_t sizeProc(thandle_t handle) {
    return static_cast<TiffSource*>(handle)->size;
}

// libtiff reads the bytes in place. In read mode it never writes through this pointer: a
// strip that needs its bits reversed is copied first. An open file is never mapped: another
// program shortening it would end the process.
int mapProc(thandle_t handle, void** base, toff_t* size) {
    auto& file = *static_cast<TiffSource*>(handle);
    if (file.fd >= 0) {
        return 0;
    }
    *base = const_cast<std::uint8_t*>(file.bytes.data());
    *size = file.bytes.size();
    return 1;
}

void unmapProc(thandle_t, void*, toff_t) {}

// Keeps libtiff quiet: the first error becomes our message, warnings are dropped.
int onError(TIFF*, void* userData, const char*, const char* format, va_list arguments) {
    auto& file = *static_cast<TiffSource*>(userData);
    if (file.message[0] == '\0') {
        std::vsnprintf(file.message, sizeof file.message, format, arguments);
    }
    return 1;
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

struct RgbaImageGuard {
    TIFFRGBAImage& image;
    ~RgbaImageGuard() { TIFFRGBAImageEnd(&image); }
};

// libtiff's RGBA reading with the CMYK samples of a file with a CMYK profile put through the
// profile instead of its own arithmetic. libtiff hands the put routine its image, the first
// member, back.
struct ProfiledRgbaImage {
    TIFFRGBAImage rgba{};
    const CmykToSrgb* cmyk = nullptr;
    std::vector<std::uint8_t> bgr; // one row, sized before decoding starts
};

void putCmykThroughProfile(TIFFRGBAImage* image, std::uint32_t* to, std::uint32_t, std::uint32_t,
                           std::uint32_t width, std::uint32_t height, std::int32_t fromSkew,
                           std::int32_t toSkew, unsigned char* from) {
    auto& owner = *reinterpret_cast<ProfiledRgbaImage*>(image);
    const std::uint8_t* bgr = owner.bgr.data();
    for (std::uint32_t row = 0; row < height; ++row) {
        owner.cmyk->convertRow(from, owner.bgr.data(), int(width));
        for (std::uint32_t x = 0; x < width; ++x) {
            *to++ = std::uint32_t(bgr[3 * x + 2]) | (std::uint32_t(bgr[3 * x + 1]) << 8) |
                    (std::uint32_t(bgr[3 * x]) << 16) | 0xFF000000u;
        }
        to += toSkew;
        from += (std::int64_t(width) + fromSkew) * 4;
    }
}

// Plain 8-bit CMYK, samples side by side: the pictures libtiff converts with its own
// arithmetic, which knows nothing of the inks.
bool isPlainCmyk(const TIFFRGBAImage& rgba) {
    std::uint16_t inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(rgba.tif, TIFFTAG_INKSET, &inkSet);
    return rgba.photometric == PHOTOMETRIC_SEPARATED && rgba.isContig && rgba.bitspersample == 8 &&
           rgba.samplesperpixel == 4 && inkSet == INKSET_CMYK && rgba.alpha == 0;
}

QByteArray iccProfileOf(TIFF* tif) {
    std::uint32_t length = 0;
    void* profile = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &profile) && profile && length > 0) {
        return QByteArray(static_cast<const char*>(profile), qsizetype(length));
    }
    return {};
}

// How much a byte of compressed data can expand at most, or 0 when the scheme has no useful
// bound (fax and JPEG codes can describe a whole row in a few bits).
std::uint64_t maxExpansion(std::uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64; // two bytes repeat one byte 128 times
    case COMPRESSION_LZW:
        return 4096; // a 9-bit code stands for at most 4094 bytes
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1032; // the deflate format's limit
    default:
        return 0;
    }
}

// Refuses a picture whose strips or tiles cannot hold the pixels the directory declares,
// before anything is allocated for them.
void checkPixelData(TIFF* tif, const TiffSource& file, std::uint32_t width, std::uint32_t height,
                    const char* formatName) {
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (count == 0) {
        failRead(formatName, QStringLiteral("the file holds no pixel data"));
    }
    const std::uint64_t size = file.size;
    std::uint64_t available = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
        const std::uint64_t length = TIFFGetStrileByteCount(tif, i);
        if (offset < size) {
            available += std::min(length, size - offset);
        }
    }
    if (available == 0) {
        failRead(formatName, QStringLiteral("the file holds no pixel data"));
    }

    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const std::uint64_t ratio = maxExpansion(compression);
    if (ratio == 0) {
        return;
    }
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // The decoded bytes of the whole picture, rows not padded to tiles.
    const std::uint64_t rowBytes = TIFFScanlineSize64(tif);
    const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    const std::uint64_t needed = rowBytes * height * planes;
    if (needed == 0 || available > UINT64_MAX / ratio) {
        return;
    }
    if (available * ratio < needed) {
        failRead(formatName,
                 QStringLiteral("the file is cut short: %1 bytes of pixel data cannot hold a "
                                "picture of %2 x %3 pixels")
                     .arg(available)
                     .arg(width)
                     .arg(height));
    }
}

// The IPTC datasets of tag 33723, else of the image resources of tag 34377.
QByteArray tiffIptc(TIFF* tif) {
    std::uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_RICHTIFFIPTC, &count, &data) && data && count > 0) {
        // Versions of libtiff differ on the tag: some count it in bytes, some in 32-bit
        // numbers. Stored as numbers in a file of the other byte order, its bytes come turned
        // around in fours; the datasets start with 0x1C, which tells which.
        const TIFFField* field = TIFFFieldWithTag(tif, TIFFTAG_RICHTIFFIPTC);
        const int width = field ? TIFFFieldSetGetSize(field) : 0;
        if (width == 1 || width == 4) {
            QByteArray iptc = boundedBlock(data, std::size_t(count) * std::size_t(width));
            if (!iptc.startsWith('\x1c') && TIFFIsByteSwapped(tif) && iptc.size() % 4 == 0) {
                TIFFSwabArrayOfLong(reinterpret_cast<std::uint32_t*>(iptc.data()),
                                    tmsize_t(iptc.size() / 4));
            }
            if (iptc.startsWith('\x1c')) {
                return iptc;
            }
        }
    }
    if (TIFFGetField(tif, TIFFTAG_PHOTOSHOP, &count, &data) && data && count > 0) {
        return iptcFromImageResources({static_cast<const std::uint8_t*>(data), count});
    }
    return {};
}

// The colour profile, and what the file says of its making rebuilt as a small EXIF block:
// the camera and dates of the main directory and the dates of taking of its EXIF directory.
// The other EXIF tags stay behind; they are read once the pixels are, as reading the EXIF
// directory leaves the picture's.
PhotoDetails tiffDetails(TIFF* tif) {
    PhotoDetails details;
    details.icc = iccProfileOf(tif);
    std::vector<ExifText> texts;
    const auto take = [&](bool inExifDirectory, ttag_t tag, std::uint16_t exifTag) {
        const char* text = nullptr;
        if (TIFFGetField(tif, tag, &text) && text && *text) {
            texts.push_back({inExifDirectory, exifTag, QByteArray(text).left(1024)});
        }
    };
    take(false, TIFFTAG_MAKE, 0x010F);
    take(false, TIFFTAG_MODEL, 0x0110);
    take(false, TIFFTAG_DATETIME, 0x0132);
    take(false, TIFFTAG_ARTIST, 0x013B);
    take(false, TIFFTAG_COPYRIGHT, 0x8298);
    std::uint32_t xmpLength = 0;
    void* xmp = nullptr;
    if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &xmpLength, &xmp)) {
        details.xmp = boundedBlock(xmp, xmpLength);
    }
    details.iptc = tiffIptc(tif);
    toff_t exifDirectory = 0;
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exifDirectory) && exifDirectory != 0 &&
        TIFFReadEXIFDirectory(tif, exifDirectory)) {
        take(true, EXIFTAG_DATETIMEORIGINAL, 0x9003);
        take(true, EXIFTAG_DATETIMEDIGITIZED, 0x9004);
    }
    details.exif = makeExifBlock(texts);
    return details;
}

// Null when libtiff does not take the file as TIFF; the message then says why.
std::unique_ptr<TIFF, TiffCloser> openTiff(TiffSource& file, const char* formatName) {
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) {
        failRead(formatName, QStringLiteral("cannot start the decoder"));
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, &file);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxLibraryAllocation);
    return std::unique_ptr<TIFF, TiffCloser>(
        TIFFClientOpenExt("memory", "r", &file, readProc, writeProc, seekProc, closeProc, sizeProc,
                          mapProc, unmapProc, options.get()));
}

QString libraryMessage(const TiffSource& file, const char* fallback) {
    return file.message[0] ? QString::fromLocal8Bit(file.message) : QString::fromLatin1(fallback);
}

} // namespace

std::unique_ptr<Graphic> decodeTiff(std::span<const std::uint8_t> bytes, const char* formatName,
                                    GraphicKind kind) {
    if (bytes.empty()) {
        failRead(formatName, QStringLiteral("the file is empty"));
    }
    TiffSource file;
    file.bytes = bytes;
    file.size = bytes.size();
    const std::unique_ptr<TIFF, TiffCloser> tif = openTiff(file, formatName);
    if (!tif) {
        failRead(formatName, libraryMessage(file, "not a TIFF file"));
    }

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    checkPictureSize(formatName, width, height);
    checkPixelData(tif.get(), file, width, height, formatName);
    if (std::optional<QImage> samples =
            decodeTiffSamples(tif.get(), width, height, bytes.size(), formatName, file.message)) {
        return std::make_unique<RasterGraphic>(kind, std::move(*samples));
    }

    char problem[1024] = {};
    if (!TIFFRGBAImageOK(tif.get(), problem)) {
        failRead(formatName, QString::fromLocal8Bit(problem));
    }
    ProfiledRgbaImage profiled;
    TIFFRGBAImage& rgba = profiled.rgba;
    if (!TIFFRGBAImageBegin(&rgba, tif.get(), 1, problem)) {
        failRead(formatName, QString::fromLocal8Bit(problem));
    }
    RgbaImageGuard guard{rgba};
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    const bool hasAlpha = rgba.alpha != 0;
    std::optional<CmykToSrgb> cmyk;
    if (kind == GraphicKind::Tiff && isPlainCmyk(rgba)) {
        cmyk.emplace(iccProfileOf(tif.get()), false);
        if (cmyk->isValid()) {
            profiled.cmyk = &*cmyk;
            profiled.bgr.resize(std::size_t(width) * 3);
            rgba.put.contig = putCmykThroughProfile;
        }
    }

    // libtiff fills 32-bit words holding red in the low byte and alpha premultiplied; on a
    // little-endian machine those are the bytes of Format_RGBA8888_Premultiplied.
    QImage image(int(width), int(height), QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull()) {
        failRead(formatName, QStringLiteral("not enough memory for a picture of %1 x %2 pixels")
                                 .arg(width)
                                 .arg(height));
    }
    auto* raster = reinterpret_cast<std::uint32_t*>(image.bits());
    if (!TIFFRGBAImageGet(&rgba, raster, width, height)) {
        failRead(formatName, libraryMessage(file, "the pixel data cannot be decoded"));
    }
    if (QSysInfo::ByteOrder == QSysInfo::BigEndian) {
        const std::size_t pixels = std::size_t(width) * height;
        for (std::size_t i = 0; i < pixels; ++i) {
            raster[i] = __builtin_bswap32(raster[i]);
        }
    }
    if (!hasAlpha) {
        // Every alpha byte is 255: the same bytes read as an opaque format.
        image.reinterpretAsFormat(QImage::Format_RGBX8888);
    }
    auto graphic = std::make_unique<RasterGraphic>(kind, std::move(image));
    if (kind == GraphicKind::Tiff) {
        PhotoDetails details = tiffDetails(tif.get());
        if (profiled.cmyk) {
            details.icc.clear(); // the pixels are sRGB now, which the CMYK profile is not
        }
        graphic->setPhotoDetails(std::move(details));
    }
    return graphic;
}

std::unique_ptr<Graphic> readTiff(const ReaderInput& input) {
    return decodeTiff(input.bytes, kFormat, GraphicKind::Tiff);
}

std::unique_ptr<Graphic> readTiffFile(QFile& file, const QString&) {
#ifdef Q_OS_UNIX
    TiffSource source;
    source.fd = file.handle();
    source.size = std::uint64_t(std::max<qint64>(0, file.size()));
    if (source.fd < 0) {
        return nullptr;
    }
    const std::unique_ptr<TIFF, TiffCloser> tif = openTiff(source, kFormat);
    if (!tif) {
        return nullptr;
    }
    // Plain 8-bit RGB rows in uncompressed strips, top row first: the bytes of the picture's
    // rows with red and blue swapped. Anything else, and any doubt, goes the usual way.
    TIFF* t = tif.get();
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 0;
    std::uint16_t samples = 0;
    std::uint16_t photometric = 0;
    std::uint16_t compression = 0;
    std::uint16_t planar = 0;
    std::uint16_t sampleFormat = 0;
    std::uint16_t orientation = 0;
    std::uint16_t fillOrder = 0;
    std::uint32_t rowsPerStrip = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    // As the whole-file reading does first: a size it refuses is refused here alike, and the
    // size goes to a folder run's memory budget before anything is allocated.
    checkPictureSize(kFormat, width, height);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) || TIFFIsTiled(t) ||
        !TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits) ||
        !TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples) ||
        !TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression) ||
        !TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar) ||
        !TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &sampleFormat) ||
        !TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation) ||
        !TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fillOrder) ||
        !TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip)) {
        return nullptr;
    }
    if (bits != 8 || samples != 3 || photometric != PHOTOMETRIC_RGB ||
        compression != COMPRESSION_NONE || planar != PLANARCONFIG_CONTIG ||
        sampleFormat != SAMPLEFORMAT_UINT || orientation != ORIENTATION_TOPLEFT ||
        fillOrder != FILLORDER_MSB2LSB || rowsPerStrip == 0) {
        return nullptr;
    }
    const std::uint32_t strips = TIFFNumberOfStrips(t);
    const std::uint64_t stripRows = std::min(rowsPerStrip, height);
    const std::uint64_t rowBytes = std::uint64_t(width) * 3;
    if (strips != (height + stripRows - 1) / stripRows) {
        return nullptr;
    }
    for (std::uint32_t strip = 0; strip < strips; ++strip) {
        const std::uint64_t rows = std::min<std::uint64_t>(stripRows, height - strip * stripRows);
        const std::uint64_t offset = TIFFGetStrileOffset(t, strip);
        if (TIFFGetStrileByteCount(t, strip) < rows * rowBytes || offset > source.size ||
            source.size - offset < rows * rowBytes) {
            return nullptr; // the usual way says what is missing
        }
    }
    QImage image(int(width), int(height), QImage::Format_BGR888);
    if (image.isNull()) {
        return nullptr;
    }
    {
        const BackgroundPageMapper mapper(image.bits(), std::size_t(image.sizeInBytes()),
                                          BackgroundPageMapper::Order::Forward);
        for (std::uint32_t strip = 0; strip < strips; ++strip) {
            const std::int64_t top = std::int64_t(strip * stripRows);
            const std::int64_t rows = std::min<std::int64_t>(std::int64_t(stripRows), height - top);
            if (!readRowsAt(
                    file, std::int64_t(TIFFGetStrileOffset(t, strip)), rows,
                    [&](std::int64_t row) { return image.scanLine(int(top + row)); },
                    [&](std::int64_t) { return std::int64_t(rowBytes); })) {
                return nullptr;
            }
            for (std::int64_t row = top; row < top + rows; ++row) {
                std::uint8_t* pixel = image.scanLine(int(row));
                for (std::uint32_t x = 0; x < width; ++x, pixel += 3) {
                    std::swap(pixel[0], pixel[2]);
                }
            }
        }
    }
    auto graphic = std::make_unique<RasterGraphic>(GraphicKind::Tiff, std::move(image));
    graphic->setPhotoDetails(tiffDetails(t));
    return graphic;
#else
    return nullptr;
#endif
}

} // namespace vellumark
