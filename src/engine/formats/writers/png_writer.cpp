#include "error.h"
#include "formats/writers.h"
#include "formats/writers/writer_support.h"
#include "picture/bitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include <zlib.h>

namespace vellumark {

namespace {

using writing::putU32BE;

constexpr int kCompressionLevel = 7;
constexpr int kIdatSize = 65535;
constexpr std::uint8_t kSubFilter = 1;
// Filtered rows handed to zlib at once, enough to keep calls few.
constexpr qsizetype kRowBlockBytes = 256 * 1024;

void emitChunk(const ByteSink& sink, const char* type, const QByteArray& data) {
    QByteArray chunk(12 + data.size(), Qt::Uninitialized);
    putU32BE(chunk.data(), std::uint32_t(data.size()));
    std::memcpy(chunk.data() + 4, type, 4);
    std::memcpy(chunk.data() + 8, data.constData(), size_t(data.size()));
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(chunk.constData() + 4), uInt(4 + data.size()));
    putU32BE(chunk.data() + 8 + data.size(), std::uint32_t(crc));
    sink(chunk.constData(), chunk.size());
}

// Cuts one zlib stream into consecutive IDAT chunks: zlib fills one chunk buffer, which goes
// to the sink when full and once more, with the rest, when the stream ends. Nothing larger
// than a chunk is held, so the whole file never sits in memory.
class IdatWriter {
public:
    explicit IdatWriter(const ByteSink& sink) : sink_(sink), chunk_(8 + kIdatSize + 4, '\0') {
        std::memcpy(chunk_.data() + 4, "IDAT", 4);
        stream_.zalloc = Z_NULL;
        stream_.zfree = Z_NULL;
        stream_.opaque = Z_NULL;
        if (deflateInit(&stream_, kCompressionLevel) != Z_OK) {
            throw Error(QStringLiteral("PNG: the compressor could not start"));
        }
        startChunk();
    }
    ~IdatWriter() { deflateEnd(&stream_); }
    IdatWriter(const IdatWriter&) = delete;
    IdatWriter& operator=(const IdatWriter&) = delete;

    void write(const std::uint8_t* data, std::size_t size) {
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = uInt(size);
        while (stream_.avail_in > 0) {
            run(Z_NO_FLUSH);
        }
    }

    void finish() {
        while (run(Z_FINISH) != Z_STREAM_END) {
        }
        emitChunk();
    }

private:
    int run(int flush) {
        if (stream_.avail_out == 0) {
            emitChunk();
            startChunk();
        }
        const int result = deflate(&stream_, flush);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            throw Error(QStringLiteral("PNG: the compressor failed"));
        }
        return result;
    }

    void startChunk() {
        stream_.next_out = reinterpret_cast<Bytef*>(chunk_.data() + 8);
        stream_.avail_out = kIdatSize;
    }

    void emitChunk() {
        const std::uint32_t length = kIdatSize - stream_.avail_out;
        char* chunk = chunk_.data();
        putU32BE(chunk, length);
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk + 4), uInt(4 + length));
        putU32BE(chunk + 8 + length, std::uint32_t(crc));
        sink_(chunk, qsizetype(8 + length + 4));
    }

    const ByteSink& sink_;
    QByteArray chunk_;
    z_stream stream_{};
};

struct PngLayout {
    QImage source;
    int colourType; // 2 = RGB, 3 = palette
    int bitDepth;
    int filterDistance; // bytes back to the byte the Sub filter subtracts
    qsizetype rowBytes;
    QList<QRgb> palette;
};

PngLayout layoutFor(const QImage& bitmap) {
    if (writing::isPaletted(bitmap)) {
        QImage source = bitmap.format() == QImage::Format_MonoLSB
                            ? bitmap.convertToFormat(QImage::Format_Mono)
                            : bitmap;
        if (source.isNull()) {
            failOutOfMemory(bitmap.width(), bitmap.height());
        }
        const int depth = source.format() == QImage::Format_Mono ? 1 : 8;
        QList<QRgb> palette = writing::paletteOf(source);
        const qsizetype rowBytes = (qsizetype(source.width()) * depth + 7) / 8;
        return {std::move(source), 3, depth, 1, rowBytes, std::move(palette)};
    }
    QImage source = writing::opaqueRows(bitmap);
    return {std::move(source), 2, 8, 3, qsizetype(bitmap.width()) * 3, {}};
}

// One row as PNG stores it, Sub-filtered, behind its filter byte.
// Sub filter of a row stored blue, green, red (24 bits, or 32 with a fourth byte), written
// red, green, blue.
template <int BytesPerPixel> void subFilterBgr(const uchar* line, int width, std::uint8_t* out) {
    std::uint8_t red = 0, green = 0, blue = 0;
    for (int x = 0; x < width; ++x, line += BytesPerPixel, out += 3) {
        out[0] = std::uint8_t(line[2] - red);
        out[1] = std::uint8_t(line[1] - green);
        out[2] = std::uint8_t(line[0] - blue);
        red = line[2];
        green = line[1];
        blue = line[0];
    }
}

void filterRow(const PngLayout& layout, int y, std::uint8_t* out) {
    *out++ = kSubFilter;
    const uchar* line = layout.source.constScanLine(y);
    const int width = layout.source.width();
    switch (layout.source.format()) {
    case QImage::Format_BGR888:
        subFilterBgr<3>(line, width, out);
        break;
    case QImage::Format_RGB32:
        subFilterBgr<4>(line, width, out);
        break;
    default: {
        // Palette indices: one byte back, whatever the bit depth.
        const qsizetype count = layout.rowBytes;
        std::uint8_t previous = 0;
        for (qsizetype i = 0; i < count; ++i) {
            std::uint8_t value = line[i];
            if (layout.bitDepth == 1 && i == count - 1 && width % 8 != 0) {
                value &= std::uint8_t(0xFF00 >> (width % 8)); // bits past the last pixel
            }
            out[i] = std::uint8_t(value - previous);
            previous = value;
        }
        break;
    }
    }
}

// The profile's chunk: a name, the compression method (0, zlib) and the compressed profile.
QByteArray iccpChunkData(const QByteArray& icc) {
    QByteArray data("ICC Profile");
    data.append('\0');
    data.append('\0');
    uLongf size = compressBound(uLong(icc.size()));
    QByteArray compressed(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                  reinterpret_cast<const Bytef*>(icc.constData()), uLong(icc.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        throw Error(QStringLiteral("PNG: the compressor failed"));
    }
    data.append(compressed.constData(), qsizetype(size));
    return data;
}

} // namespace

void writePng(const QImage& bitmap, const ByteSink& sink) {
    writePngWithDetails(bitmap, {}, sink);
}

void writePngWithDetails(const QImage& bitmap, const PhotoDetails& details, const ByteSink& sink) {
    writing::checkNotEmpty(bitmap);
    const PngLayout layout = layoutFor(bitmap);
    const int width = layout.source.width();
    const int height = layout.source.height();

    sink("\x89PNG\r\n\x1a\n", 8);
    QByteArray header(13, '\0');
    putU32BE(header.data(), std::uint32_t(width));
    putU32BE(header.data() + 4, std::uint32_t(height));
    header[8] = char(layout.bitDepth);
    header[9] = char(layout.colourType);
    // Compression, filter and interlace methods: all 0.
    emitChunk(sink, "IHDR", header);
    // Both must come before the palette and the pixels.
    if (!details.icc.isEmpty()) {
        emitChunk(sink, "iCCP", iccpChunkData(details.icc));
    }
    if (!details.exif.isEmpty()) {
        emitChunk(sink, "eXIf", details.exif);
    }

    if (layout.colourType == 3) {
        QByteArray palette;
        for (const QRgb colour : layout.palette) {
            palette.append(char(qRed(colour)));
            palette.append(char(qGreen(colour)));
            palette.append(char(qBlue(colour)));
        }
        emitChunk(sink, "PLTE", palette);
    }

    {
        IdatWriter idat(sink);
        const qsizetype filteredRowBytes = layout.rowBytes + 1;
        const int rowsPerBlock = int(std::max<qsizetype>(1, kRowBlockBytes / filteredRowBytes));
        std::vector<std::uint8_t> block(size_t(filteredRowBytes) *
                                        size_t(std::min(rowsPerBlock, height)));
        for (int first = 0; first < height; first += rowsPerBlock) {
            const int count = std::min(rowsPerBlock, height - first);
            for (int i = 0; i < count; ++i) {
                filterRow(layout, first + i, block.data() + size_t(i) * size_t(filteredRowBytes));
            }
            idat.write(block.data(), size_t(count) * size_t(filteredRowBytes));
        }
        idat.finish();
    }

    emitChunk(sink, "IEND", {});
}

QByteArray encodePng(const QImage& bitmap) {
    return writing::collectFile(bitmap, writePng);
}

} // namespace vellumark
