#include "error.h"
#include "formats/jpeg/jpeg_join.h"
#include "formats/writers.h"
#include "formats/writers/writer_support.h"
#include "picture/memory.h"
#include "progress.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#if !defined(JCS_EXTENSIONS)
#error "The JPEG writer needs libjpeg-turbo's extended colour spaces (JCS_EXT_BGR)"
#endif

namespace vellumark {

namespace {

constexpr int kQuality = 90;
// Rows handed to libjpeg at once.
constexpr int kRowsPerCall = 16;
// The file goes to the sink in pieces of this size.
constexpr std::size_t kOutputPiece = 256 * 1024;

// Everything libjpeg touches lives here, outside the frame that calls setjmp, so a longjmp
// skips no destructor. The error manager must come first: libjpeg hands it back as
// cinfo->err and we cast it to the whole.
struct JpegEncoder {
    jpeg_error_mgr errorManager;
    jpeg_destination_mgr destination;
    jpeg_compress_struct cinfo;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    const ByteSink* sink;
    std::vector<JOCTET> piece;
    std::exception_ptr sinkFailure; // what the sink threw, passed on once libjpeg is done
    bool created;
};

JpegEncoder& encoderOf(j_common_ptr cinfo) {
    return *reinterpret_cast<JpegEncoder*>(cinfo->err);
}

void errorExit(j_common_ptr cinfo) {
    JpegEncoder& encoder = encoderOf(cinfo);
    (*cinfo->err->format_message)(cinfo, encoder.message);
    std::longjmp(encoder.jump, 1);
}

void emitMessage(j_common_ptr, int) {}

// Hands the first count bytes of the piece to the sink; false when the sink threw.
bool handOver(j_compress_ptr cinfo, std::size_t count) {
    JpegEncoder& encoder = encoderOf(reinterpret_cast<j_common_ptr>(cinfo));
    try {
        (*encoder.sink)(reinterpret_cast<const char*>(encoder.piece.data()), qsizetype(count));
    } catch (const std::bad_alloc&) {
        return false; // a sink collecting the file in memory ran out of it
    } catch (...) {
        encoder.sinkFailure = std::current_exception();
        return false;
    }
    return true;
}

// Leaves libjpeg by its own error path after a failed hand-over: the exception cannot travel
// through libjpeg, so it is kept and thrown again once libjpeg is done.
[[noreturn]] void failHandOver(j_compress_ptr cinfo) {
    if (encoderOf(reinterpret_cast<j_common_ptr>(cinfo)).sinkFailure) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    std::abort(); // ERREXIT does not return
}

void initDestination(j_compress_ptr cinfo) {
    JpegEncoder& encoder = encoderOf(reinterpret_cast<j_common_ptr>(cinfo));
    cinfo->dest->next_output_byte = encoder.piece.data();
    cinfo->dest->free_in_buffer = encoder.piece.size();
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    if (!handOver(cinfo, encoderOf(reinterpret_cast<j_common_ptr>(cinfo)).piece.size())) {
        failHandOver(cinfo);
    }
    initDestination(cinfo);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    const std::size_t used =
        encoderOf(reinterpret_cast<j_common_ptr>(cinfo)).piece.size() - cinfo->dest->free_in_buffer;
    if (!handOver(cinfo, used)) {
        failHandOver(cinfo);
    }
}

// Runs libjpeg over `count` rows from `first` on, as a picture of that height. False with
// encoder.message set on failure.
bool compress(JpegEncoder& encoder, const QImage& source, int first, int count) {
    if (setjmp(encoder.jump)) {
        return false;
    }
    jpeg_compress_struct& cinfo = encoder.cinfo;
    cinfo.err = jpeg_std_error(&encoder.errorManager);
    encoder.errorManager.error_exit = errorExit;
    encoder.errorManager.emit_message = emitMessage;
    jpeg_create_compress(&cinfo);
    encoder.created = true;
    encoder.destination.init_destination = initDestination;
    encoder.destination.empty_output_buffer = emptyOutputBuffer;
    encoder.destination.term_destination = termDestination;
    cinfo.dest = &encoder.destination;

    const bool rgb32 = source.format() == QImage::Format_RGB32;
    cinfo.image_width = JDIMENSION(source.width());
    cinfo.image_height = JDIMENSION(count);
    cinfo.input_components = rgb32 ? 4 : 3;
    cinfo.in_color_space = rgb32 ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    JSAMPROW rows[kRowsPerCall];
    while (cinfo.next_scanline < cinfo.image_height) {
        const int next = int(cinfo.next_scanline);
        int given = 0;
        while (given < kRowsPerCall && next + given < count) {
            // libjpeg only reads input rows; its interface lacks the const.
            rows[given] = const_cast<JSAMPROW>(source.constScanLine(first + next + given));
            ++given;
        }
        jpeg_write_scanlines(&cinfo, rows, JDIMENSION(given));
        // Only the thread the save runs on reports; a helper encoding the lower half has
        // no task and reports nothing.
        reportProgress(next + given, count);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

// Encodes rows of the source as a file of their own; false on any failure.
bool encodeRows(const QImage& source, int first, int count, std::vector<std::uint8_t>& file) {
    // Photos at quality 90 take about an eighth of their pixels' bytes; this seldom grows.
    file.reserve(std::size_t(count) * std::size_t(source.bytesPerLine()) / 4 + kOutputPiece);
    const ByteSink collect = [&file](const char* data, qsizetype size) {
        file.insert(file.end(), data, data + size);
    };
    JpegEncoder encoder{};
    encoder.sink = &collect;
    encoder.piece.resize(kOutputPiece);
    const bool done = compress(encoder, source, first, count);
    if (encoder.created) {
        jpeg_destroy_compress(&encoder.cinfo);
    }
    return done && !encoder.sinkFailure;
}

// Big pictures are encoded in two halves on two threads and joined into the very file one
// pass makes, which goes to the sink. False, with nothing written, when the picture is too
// small to gain or anything fails; the one pass then runs and reports.
bool writeInHalves(const QImage& source, const ByteSink& sink) {
    constexpr qint64 kSmallestSplit = qint64(1) << 20; // pixels
    constexpr int kMcuRows = 16;                       // rows of an MCU at 2 x 2 sampling
    const int height = source.height();
    const int mcuRows = (height + kMcuRows - 1) / kMcuRows;
    if (qint64(source.width()) * height < kSmallestSplit || mcuRows < 8 ||
        std::thread::hardware_concurrency() < 2 || !codecMayUseSecondThread()) {
        return false;
    }
    // The bottom part also encodes the two rows of MCUs before it, and the last two rows
    // once more on their own: the joining needs them. The top part is a little larger: on
    // photos the second thread came out the slower one.
    const int split = mcuRows / 2 + mcuRows / 20;
    const int bottomFirst = (split - 2) * kMcuRows;
    const int lastFirst = (mcuRows - 2) * kMcuRows;
    std::vector<std::uint8_t> topFile;
    std::vector<std::uint8_t> bottomFile;
    std::vector<std::uint8_t> lastFile;
    std::optional<jpeg::ScanBits> bottom;
    std::optional<jpeg::ScanBits> last;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                if (encodeRows(source, bottomFirst, height - bottomFirst, bottomFile) &&
                    encodeRows(source, lastFirst, height - lastFirst, lastFile)) {
                    bottom = jpeg::splitScan(std::move(bottomFile));
                    last = jpeg::splitScan(std::move(lastFile));
                }
            } catch (...) {
                bottom.reset(); // out of memory: the one pass will say so
            }
        });
    } catch (const std::system_error&) {
        return false; // no thread to be had
    }
    std::optional<jpeg::ScanBits> top;
    try {
        if (encodeRows(source, 0, split * kMcuRows, topFile)) {
            top = jpeg::splitScan(std::move(topFile), jpeg::Stuffing::Keep);
        }
    } catch (...) {
        top.reset();
    }
    worker.join();
    if (!top || !bottom || !last) {
        return false;
    }
    return jpeg::joinScans(*top, *bottom, *last, height,
                           [&sink](const std::uint8_t* data, std::size_t size) {
                               sink(reinterpret_cast<const char*>(data), qsizetype(size));
                           });
}

// One libjpeg pass over the prepared rows, handed over as libjpeg makes them.
void writeOnePass(const QImage& source, const ByteSink& sink) {
    JpegEncoder encoder{};
    encoder.sink = &sink;
    encoder.piece.resize(kOutputPiece);
    const bool done = compress(encoder, source, 0, source.height());
    if (encoder.created) {
        jpeg_destroy_compress(&encoder.cinfo);
    }
    if (encoder.sinkFailure) {
        std::rethrow_exception(encoder.sinkFailure);
    }
    if (!done) {
        throw Error(QStringLiteral("JPEG: %1").arg(QString::fromLocal8Bit(encoder.message)));
    }
}

// The APP1, APP2 and APP13 segments carrying a photo's details: EXIF, XMP, the profile in
// pieces, IPTC in a Photoshop resource. A detail too long for its segment is left out;
// prepareDetailsForSave has already made them fit.
QByteArray detailSegments(const PhotoDetails& details) {
    constexpr qsizetype kMaxSegmentData = 65535 - 2;        // after the length field
    constexpr char kExif[] = "Exif\0";                      // six bytes with the closing zero
    constexpr char kXmp[] = "http://ns.adobe.com/xap/1.0/"; // 29 bytes with the closing zero
    constexpr char kIcc[] = "ICC_PROFILE";                  // twelve bytes with the closing zero
    constexpr char kPhotoshop[] = "Photoshop 3.0";          // fourteen bytes with the closing zero
    constexpr qsizetype kIccPiece = kMaxSegmentData - 12 - 2;
    const auto segment = [](QByteArray& out, int marker, const QByteArray& data) {
        out.append(char(0xFF));
        out.append(char(marker));
        out.append(char((data.size() + 2) >> 8));
        out.append(char((data.size() + 2) & 0xFF));
        out.append(data);
    };
    QByteArray segments;
    if (!details.exif.isEmpty() && details.exif.size() + 6 <= kMaxSegmentData) {
        segment(segments, 0xE1, QByteArray(kExif, 6) + details.exif);
    }
    if (!details.xmp.isEmpty() && details.xmp.size() + 29 <= kMaxSegmentData) {
        segment(segments, 0xE1, QByteArray(kXmp, 29) + details.xmp);
    }
    const qsizetype pieces = (details.icc.size() + kIccPiece - 1) / kIccPiece;
    if (pieces > 0 && pieces <= 255) {
        for (qsizetype i = 0; i < pieces; ++i) {
            QByteArray data(kIcc, 12);
            data.append(char(i + 1));
            data.append(char(pieces));
            data.append(details.icc.mid(i * kIccPiece, kIccPiece));
            segment(segments, 0xE2, data);
        }
    }
    if (!details.iptc.isEmpty()) {
        // Resource 0x0404 (IPTC-NAA) with an empty name, its data padded to an even length.
        QByteArray data(kPhotoshop, 14);
        data.append("8BIM\x04\x04\0\0", 8);
        char size[4];
        writing::putU32BE(size, std::uint32_t(details.iptc.size()));
        data.append(size, 4);
        data.append(details.iptc);
        if (details.iptc.size() % 2 != 0) {
            data.append('\0');
        }
        if (data.size() <= kMaxSegmentData) {
            segment(segments, 0xED, data);
        }
    }
    return segments;
}

// Passes the file on, with the segments put in after the start marker and the JFIF header.
class AfterJfifHeader {
public:
    AfterJfifHeader(const QByteArray& segments, const ByteSink& sink)
        : segments_(segments), sink_(sink) {}

    void put(const char* data, qsizetype size) {
        if (done_) {
            sink_(data, size);
            return;
        }
        head_.append(data, size);
        if (head_.size() < 6) {
            return;
        }
        const auto byte = [this](int i) { return std::uint8_t(head_[i]); };
        qsizetype end = 2;
        if (byte(2) == 0xFF && byte(3) == 0xE0) {
            end = 4 + (qsizetype(byte(4)) << 8 | byte(5));
        }
        if (head_.size() < end) {
            return;
        }
        done_ = true;
        sink_(head_.constData(), end);
        sink_(segments_.constData(), segments_.size());
        sink_(head_.constData() + end, head_.size() - end);
        head_.clear();
    }

    void finish() {
        if (!done_) {
            throw Error(QStringLiteral("JPEG: the encoder wrote no header"));
        }
    }

private:
    const QByteArray& segments_;
    const ByteSink& sink_;
    QByteArray head_;
    bool done_ = false;
};

} // namespace

void writeJpegWithDetails(const QImage& bitmap, const PhotoDetails& details, const ByteSink& sink) {
    const QByteArray segments = detailSegments(details);
    if (segments.isEmpty()) {
        writeJpeg(bitmap, sink);
        return;
    }
    AfterJfifHeader inserter(segments, sink);
    writeJpeg(bitmap, [&inserter](const char* data, qsizetype size) { inserter.put(data, size); });
    inserter.finish();
}

void writeJpeg(const QImage& bitmap, const ByteSink& sink) {
    writing::checkNotEmpty(bitmap);
    writing::checkSideLimit(bitmap, JPEG_MAX_DIMENSION, "JPEG");
    const QImage source = writing::opaqueRows(bitmap);
    if (!writeInHalves(source, sink)) {
        writeOnePass(source, sink);
    }
}

void writeJpegInOnePass(const QImage& bitmap, const ByteSink& sink) {
    writing::checkNotEmpty(bitmap);
    writing::checkSideLimit(bitmap, JPEG_MAX_DIMENSION, "JPEG");
    writeOnePass(writing::opaqueRows(bitmap), sink);
}

QByteArray encodeJpeg(const QImage& bitmap) {
    return writing::collectFile(bitmap, writeJpeg);
}

} // namespace vellumark
