/*
 * Reads a WebP file held in memory into a raster picture with its Exif, ICC and XMP data. readWebp
 * checks the header and its size, splits the file into chunks with the demuxer, checks the canvas
 * size, and only then allocates pixels. An animation gives its first frame placed on the canvas; a
 * still picture is decoded whole. The demuxer does not copy the file, so the input's bytes must
 * stay in place until detailsOf has copied the metadata out.
 */
#include "formats/modern_readers/picture_buffer.h"
#include "formats/photo_blocks.h"
#include "formats/readers.h"

#include <cstring>
#include <memory>

#include <webp/decode.h>
#include <webp/demux.h>

namespace vellumark {

namespace {

constexpr char kFormat[] = "WebP";

struct DemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

// The bytes are copied because the iterator points into the file's own data. Chunk numbers start
// at 1, so the first chunk with this code is taken, and a missing one gives an empty array.
QByteArray chunk(WebPDemuxer* demux, const char fourcc[4]) {
    WebPChunkIterator iterator;
    if (!WebPDemuxGetChunk(demux, fourcc, 1, &iterator)) {
        return {};
    }
    QByteArray bytes(reinterpret_cast<const char*>(iterator.chunk.bytes),
                     qsizetype(iterator.chunk.size));
    WebPDemuxReleaseChunkIterator(&iterator);
    return bytes;
}

PhotoDetails detailsOf(WebPDemuxer* demux) {
    PhotoDetails details;
    const std::uint32_t flags = WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS);
    if (flags & EXIF_FLAG) {
        details.exif = chunk(demux, "EXIF");
        // Some writers keep the JPEG segment's prefix in the chunk.
        if (details.exif.startsWith(QByteArray("Exif\0\0", 6))) {
            // The length of 6 is given above because a plain string would end at its first zero
            // byte. A chunk of Exif, two zeros and then MM is left starting at MM, the TIFF
            // header.
            details.exif.remove(0, 6);
        }
    }
    if (flags & ICCP_FLAG) {
        details.icc = chunk(demux, "ICCP");
    }
    if (flags & XMP_FLAG) {
        details.xmp = chunk(demux, "XMP ");
        // An oversized XMP packet is dropped without failing the read.
        if (std::size_t(details.xmp.size()) > kMaxPhotoBlockBytes) {
            details.xmp.clear();
        }
    }
    return details;
}

// The first frame of an animation as it shows on the canvas: placed at its offset, the rest
// transparent. It is decoded straight into the canvas; the library's animation decoder would
// first allocate two more canvases, several gigabytes for a small file declaring a big one.
QImage decodeFirstFrame(WebPDemuxer* demux, int width, int height) {
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux, 1, &frame)) {
        failRead(kFormat, QStringLiteral("the animation has no frame"));
    }
    struct FrameGuard {
        WebPIterator& frame;
        ~FrameGuard() { WebPDemuxReleaseIterator(&frame); }
    } guard{frame};
    // Subtracting the offset, rather than adding it to the frame's size, cannot overflow. On a
    // canvas 100 wide with an offset of 60, a frame 50 wide fails because 50 > 40.
    if (frame.width <= 0 || frame.height <= 0 || frame.x_offset < 0 || frame.y_offset < 0 ||
        frame.width > width - frame.x_offset || frame.height > height - frame.y_offset) {
        failRead(kFormat, QStringLiteral("the first frame lies outside the picture"));
    }
    QImage image = allocatePicture(kFormat, width, height, true);
    image.fill(Qt::transparent);
    const qsizetype stride = image.bytesPerLine();
    std::uint8_t* at =
        image.bits() + qsizetype(frame.y_offset) * stride + qsizetype(frame.x_offset) * 4;
    // The last row counts only its own pixels, as a full stride could run past the image. A 50 x
    // 50 frame at (50, 50) on a 100 x 100 canvas starts at byte 20200 and has 49 * 400 + 200 =
    // 19800 bytes of room, ending exactly at 40000.
    const std::size_t room =
        std::size_t(stride) * std::size_t(frame.height - 1) + std::size_t(frame.width) * 4;
    if (!WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size, at, room, int(stride))) {
        failRead(kFormat, QStringLiteral("the first frame is damaged or cut short"));
    }
    return image;
}

} // namespace

std::unique_ptr<Graphic> readWebp(const ReaderInput& input) {
    const std::uint8_t* data = input.bytes.data();
    const std::size_t size = input.bytes.size();
    if (size == 0) {
        failRead(kFormat, QStringLiteral("the file is empty"));
    }
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data, size, &features);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA) {
        failRead(kFormat, QStringLiteral("the file is cut short"));
    }
    if (status != VP8_STATUS_OK) {
        failRead(kFormat, QStringLiteral("not a WebP file, or its header is damaged"));
    }
    checkPictureSize(kFormat, features.width, features.height);

    const WebPData whole{data, size};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&whole));
    if (!demux) {
        failRead(kFormat, QStringLiteral("the file's chunks are damaged or cut short"));
    }
    // The canvas is the picture's size, an animation's frames lying inside it.
    const std::int64_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const std::int64_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    checkPictureSize(kFormat, width, height);

    QImage image;
    if (features.has_animation) {
        image = decodeFirstFrame(demux.get(), int(width), int(height));
    } else {
        // The decoder writes a picture of the header's size while the image is made to the canvas
        // size, so the two must agree before decoding.
        if (features.width != width || features.height != height) {
            failRead(kFormat, QStringLiteral("the picture's size does not match its canvas"));
        }
        image = allocatePicture(kFormat, int(width), int(height), features.has_alpha);
        const std::size_t bytes = std::size_t(image.sizeInBytes());
        const int stride = int(image.bytesPerLine());
        const std::uint8_t* done = features.has_alpha
                                       ? WebPDecodeRGBAInto(data, size, image.bits(), bytes, stride)
                                       : WebPDecodeRGBInto(data, size, image.bits(), bytes, stride);
        if (!done) {
            failRead(kFormat, QStringLiteral("the picture data is damaged or cut short"));
        }
    }
    auto graphic = std::make_unique<RasterGraphic>(GraphicKind::WebP, std::move(image));
    graphic->setPhotoDetails(detailsOf(demux.get()));
    return graphic;
}

} // namespace vellumark
