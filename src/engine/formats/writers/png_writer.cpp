#include "error.h"
#include "formats/writers.h"
#include "formats/writers/writer_support.h"
#include "picture/bitmap.h"

#include "progress.h"

#include <QScopeGuard>
#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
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

// The zlib header of a level-7 stream: deflate with a 32 KiB window, FLEVEL 3 (levels 7 to
// 9), no preset dictionary, FCHECK making it a multiple of 31.
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0xDA};
constexpr std::size_t kWindowBytes = 32 * 1024;

// Raw bytes, cut into IDAT chunks of kIdatSize as they arrive.
class IdatChunker {
public:
    explicit IdatChunker(const ByteSink& sink) : sink_(sink), chunk_(8 + kIdatSize + 4, '\0') {
        std::memcpy(chunk_.data() + 4, "IDAT", 4);
    }

    void write(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const std::size_t step = std::min(size, std::size_t(kIdatSize) - used_);
            std::memcpy(chunk_.data() + 8 + used_, data, step);
            used_ += step;
            data += step;
            size -= step;
            if (used_ == kIdatSize) {
                sendChunk();
            }
        }
    }

    void finish() {
        if (used_ > 0) {
            sendChunk();
        }
    }

private:
    void sendChunk() {
        char* chunk = chunk_.data();
        putU32BE(chunk, std::uint32_t(used_));
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk + 4), uInt(4 + used_));
        putU32BE(chunk + 8 + used_, std::uint32_t(crc));
        sink_(chunk, qsizetype(8 + used_ + 4));
        used_ = 0;
    }

    const ByteSink& sink_;
    QByteArray chunk_;
    std::size_t used_ = 0;
};

// One piece of the stream: its rows compressed on their own, primed with the 32 KiB of
// filtered rows before them.
struct Piece {
    int firstRow = 0;
    int rowCount = 0;
    bool last = false;
    std::vector<std::uint8_t> compressed;
    uLong adler = 1;
    qsizetype inputBytes = 0;
    bool failed = false;
};

void compressPieceRows(const PngLayout& layout, Piece& piece) {
    const qsizetype filteredRowBytes = layout.rowBytes + 1;
    // Rows before the piece are filtered again here rather than waited for: the Sub filter
    // looks at nothing outside its own row, so this piece needs no other.
    const int primingRows = piece.firstRow == 0
                                ? 0
                                : int(std::min<qsizetype>(piece.firstRow, (qsizetype(kWindowBytes) +
                                                                           filteredRowBytes - 1) /
                                                                              filteredRowBytes));
    const int firstFiltered = piece.firstRow - primingRows;
    const int rows = primingRows + piece.rowCount;
    std::vector<std::uint8_t> filtered(std::size_t(filteredRowBytes) * std::size_t(rows));
    for (int i = 0; i < rows; ++i) {
        filterRow(layout, firstFiltered + i, filtered.data() + std::size_t(i) * filteredRowBytes);
    }
    const std::size_t primingBytes = std::size_t(primingRows) * std::size_t(filteredRowBytes);
    const std::uint8_t* input = filtered.data() + primingBytes;
    const std::size_t inputBytes = filtered.size() - primingBytes;

    z_stream stream{};
    if (deflateInit2(&stream, kCompressionLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        piece.failed = true;
        return;
    }
    // Level 7's settings but for a match chain of 224 instead of 256: about a tenth less
    // work for about half a percent more bytes, which takes two cores under half the time
    // of one stream.
    deflateTune(&stream, 8, 32, 128, 224);
    const std::size_t dictionaryBytes = std::min(primingBytes, kWindowBytes);
    if (dictionaryBytes > 0) {
        deflateSetDictionary(&stream, input - dictionaryBytes, uInt(dictionaryBytes));
    }
    piece.compressed.resize(deflateBound(&stream, uLong(inputBytes)) + 16);
    stream.next_in = const_cast<Bytef*>(input);
    stream.avail_in = uInt(inputBytes);
    stream.next_out = piece.compressed.data();
    stream.avail_out = uInt(piece.compressed.size());
    // A sync flush ends the piece on a byte boundary without the final-block bit, so the
    // next piece's blocks follow on; only the last piece finishes the stream.
    const int result = deflate(&stream, piece.last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool complete =
        piece.last ? result == Z_STREAM_END : result == Z_OK && stream.avail_in == 0;
    piece.compressed.resize(piece.compressed.size() - stream.avail_out);
    deflateEnd(&stream);
    piece.failed = !complete;
    piece.adler = adler32(1, input, uInt(inputBytes));
    piece.inputBytes = qsizetype(inputBytes);
}

// Runs on a helper thread, where an exception would end the program.
void compressPiece(const PngLayout& layout, Piece& piece) {
    try {
        compressPieceRows(layout, piece);
    } catch (...) {
        piece.failed = true; // out of memory
    }
}

// One zlib stream over every filtered row, as one deflate at level 7 would write it but for
// the joins: a picture of one piece comes out byte for byte as the single stream. The pieces
// of a round compress side by side, one a core; the rounds go to the sink in order, so
// memory holds one round, not the file.
void writeImageData(const PngLayout& layout, const ByteSink& sink) {
    const int height = layout.source.height();
    const qsizetype filteredRowBytes = layout.rowBytes + 1;
    const int pieceRows = pngRowsPerPiece(layout.rowBytes);
    const int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    if (height <= pieceRows || threads < 2) {
        IdatWriter idat(sink);
        const int rowsPerBlock = int(std::max<qsizetype>(1, kRowBlockBytes / filteredRowBytes));
        std::vector<std::uint8_t> block(size_t(filteredRowBytes) *
                                        size_t(std::min(rowsPerBlock, height)));
        for (int first = 0; first < height; first += rowsPerBlock) {
            const int count = std::min(rowsPerBlock, height - first);
            for (int i = 0; i < count; ++i) {
                filterRow(layout, first + i, block.data() + size_t(i) * size_t(filteredRowBytes));
            }
            idat.write(block.data(), size_t(count) * size_t(filteredRowBytes));
            reportProgress(first + count, height);
            throwIfCancelled();
        }
        idat.finish();
        return;
    }

    IdatChunker idat(sink);
    idat.write(kZlibHeader, sizeof kZlibHeader);
    uLong adler = 1;
    std::vector<Piece> round(static_cast<std::size_t>(threads));
    for (int first = 0; first < height;) {
        int used = 0;
        for (Piece& piece : round) {
            if (first >= height) {
                break;
            }
            piece = Piece{};
            piece.firstRow = first;
            piece.rowCount = std::min(pieceRows, height - first);
            first += piece.rowCount;
            piece.last = first >= height;
            ++used;
        }
        {
            std::vector<std::thread> helpers;
            const auto joinAll = qScopeGuard([&] {
                for (std::thread& helper : helpers) {
                    helper.join();
                }
            });
            for (int i = 1; i < used; ++i) {
                try {
                    helpers.emplace_back(compressPiece, std::cref(layout), std::ref(round[i]));
                } catch (const std::system_error&) {
                    compressPiece(layout, round[i]); // no thread to be had: this one does it
                }
            }
            compressPiece(layout, round[0]);
        }
        for (int i = 0; i < used; ++i) {
            const Piece& piece = round[i];
            if (piece.failed) {
                throw Error(QStringLiteral("PNG: the compressor failed"));
            }
            idat.write(piece.compressed.data(), piece.compressed.size());
            adler = adler32_combine(adler, piece.adler, piece.inputBytes);
        }
        reportProgress(first, height);
        throwIfCancelled();
    }
    std::uint8_t trailer[4];
    putU32BE(reinterpret_cast<char*>(trailer), std::uint32_t(adler));
    idat.write(trailer, sizeof trailer);
    idat.finish();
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

int pngRowsPerPiece(qsizetype rowBytes) {
    return int(std::max<qsizetype>(1, kPngPieceBytes / (rowBytes + 1)));
}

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
    if (!details.xmp.isEmpty()) {
        // iTXt: keyword, then uncompressed, with no language tag and no translated keyword.
        emitChunk(sink, "iTXt", QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) + details.xmp);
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

    writeImageData(layout, sink);
    emitChunk(sink, "IEND", {});
}

QByteArray encodePng(const QImage& bitmap) {
    return writing::collectFile(bitmap, writePng);
}

} // namespace vellumark
