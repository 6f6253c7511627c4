/*
 * Turns the device-independent bitmaps inside metafile records into images and draws them on the
 * canvas. A packed bitmap is first split into header and pixels; decodeDib then checks its
 * dimensions, charges the canvas's bitmap budget and wraps the bytes as a BMP file for the
 * ordinary BMP reader. Input that can't be decoded becomes a null image, which stretchBlt ignores.
 * stretchBlt itself picks a composition mode from the raster operation, crops and mirrors the
 * rectangles, and charges the covered area before it paints.
 */
#include "formats/metafiles/metafile_canvas.h"

#include "error.h"
#include "formats/metafiles/metafile_canvas_support.h"
#include "formats/reader.h"
#include "formats/readers.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace vellumark::metafile {

namespace {

// A graphic that is not a raster one gives a null image.
QImage imageOfGraphic(const Graphic& graphic) {
    const auto* raster = dynamic_cast<const RasterGraphic*>(&graphic);
    return raster ? raster->image() : QImage();
}

} // namespace

// The source rectangle is in bitmap pixels and the destination in logical units. Either may have
// negative sizes, and the source may reach beyond the bitmap.
void Canvas::stretchBlt(const QImage& src, const QRectF& srcRect, const QRectF& dest,
                        std::uint32_t rop) {
    if (pathOpen_ || src.isNull()) {
        return;
    }
    // Bits 16 to 23 identify the operation; for the plain copy 0x00CC0020 that is 0xCC.
    const std::uint32_t code = (rop >> 16) & 0xFF;
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (code) {
    case kRopBlackness:
    case kRopWhiteness:
    case kRopDstInvert:
    case kRopPatCopy:
    case kRopPatInvert:
    case kRopDest:
        // These operations do not use the source pixels, so the bitmap is left out and only the
        // destination is filled or changed.
        patBlt(dest, rop);
        return;
    case kRopSrcPaint:
        mode = QPainter::RasterOp_SourceOrDestination;
        break;
    case kRopSrcAnd:
        mode = QPainter::RasterOp_SourceAndDestination;
        break;
    case kRopSrcInvert:
        mode = QPainter::RasterOp_SourceXorDestination;
        break;
    case kRopSrcErase:
        mode = QPainter::RasterOp_SourceAndNotDestination;
        break;
    case kRopNotSrcCopy:
        mode = QPainter::RasterOp_NotSource;
        break;
    case kRopNotSrcErase:
        mode = QPainter::RasterOp_NotSourceAndNotDestination;
        break;
    case kRopMergePaint:
        mode = QPainter::RasterOp_NotSourceOrDestination;
        break;
    // The plain copy ends up here, and so does any operation not listed: both are painted with
    // SourceOver.
    default:
        break;
    }

    // Mirroring is asked for by a source or destination of negative size.
    const bool mirrorX = (srcRect.width() < 0) != (dest.width() < 0);
    // Two negative sizes on one axis cancel out. The signs must be read before normalized()
    // removes them.
    const bool mirrorY = (srcRect.height() < 0) != (dest.height() < 0);
    const QRectF source = srcRect.normalized();
    QRectF destination = dest.normalized();
    if (source.isEmpty() || destination.isEmpty()) {
        return;
    }
    // Only the part of the source inside the bitmap is drawn, on its share of the target.
    const QRectF inside = source.intersected(QRectF(src.rect()));
    if (inside.isEmpty()) {
        return;
    }
    {
        // The visible part is expressed as fractions of the whole source and then applied to the
        // destination. With a source from -10 to 90 and a bitmap 50 wide, 0 to 50 is inside,
        // giving 0.1 to 0.6. On a destination from 0 to 200 that is 20 to 120, or 80 to 180 when
        // mirrored, since the fractions are then taken from the other side.
        const double fx0 = (inside.left() - source.left()) / source.width();
        const double fx1 = (inside.right() - source.left()) / source.width();
        const double fy0 = (inside.top() - source.top()) / source.height();
        const double fy1 = (inside.bottom() - source.top()) / source.height();
        const double x0 = mirrorX ? 1 - fx1 : fx0;
        const double x1 = mirrorX ? 1 - fx0 : fx1;
        const double y0 = mirrorY ? 1 - fy1 : fy0;
        const double y1 = mirrorY ? 1 - fy0 : fy1;
        destination = QRectF(destination.left() + x0 * destination.width(),
                             destination.top() + y0 * destination.height(),
                             (x1 - x0) * destination.width(), (y1 - y0) * destination.height());
    }

    const QTransform t = logicalToTarget();
    if (!finite(t)) {
        return;
    }
    // Under a plain scaling the bitmap lands on whole target pixels.
    const bool onPixels = axisAligned(t);
    // From here drawn is in target pixels when onPixels is set and in logical units otherwise.
    // placement has to match that choice, or the mapping would be applied twice or not at all.
    const QRectF drawn = onPixels ? QRectF(pixelEdges(t.mapRect(destination))) : destination;
    QTransform placement = onPixels ? original_ : t * original_;
    const QRectF bounds = onPixels ? drawn : t.mapRect(drawn);
    // The bounds are in target coordinates in both cases. The order matters: the area budget is
    // charged only for a rectangle that is not empty and has valid bounds.
    if (drawn.isEmpty() || !validBounds(bounds) || !spendArea(bounds)) {
        return;
    }
    if (mirrorX || mirrorY) {
        const QPointF centre = drawn.center();
        // Flips about the centre of the drawn rectangle, so that the image is reversed but still
        // covers the same place. The leftmost transform applies first, so the flip comes before
        // placement.
        placement = QTransform::fromTranslate(-centre.x(), -centre.y()) *
                    QTransform::fromScale(mirrorX ? -1 : 1, mirrorY ? -1 : 1) *
                    QTransform::fromTranslate(centre.x(), centre.y()) * placement;
    }
    // A difference of up to half a pixel counts as unscaled, so that a one-to-one copy is not
    // blurred by smoothing.
    const bool scaled = std::abs(drawn.width() * linearScale(placement) - inside.width()) > 0.5 ||
                        std::abs(drawn.height() * linearScale(placement) - inside.height()) > 0.5;
    painter_.setWorldTransform(placement);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, state_.halftone && scaled);
    painter_.setCompositionMode(mode);
    painter_.drawImage(drawn, src, inside);
    // The painter is shared with the other drawing calls, so the mode and the hint go back to
    // their usual values.
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

// --- bitmaps -------------------------------------------------------------------------------

namespace {

// Reads past the end give 0 instead of failing, so the fields of a truncated header look like
// zeros and the callers' checks on them decide.
std::uint32_t u32At(std::span<const std::uint8_t> b, std::size_t at) {
    if (at + 4 > b.size()) {
        return 0;
    }
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) |
           (std::uint32_t(b[at + 2]) << 16) | (std::uint32_t(b[at + 3]) << 24);
}

std::uint16_t u16At(std::span<const std::uint8_t> b, std::size_t at) {
    if (at + 2 > b.size()) {
        return 0;
    }
    return std::uint16_t(b[at] | (b[at + 1] << 8));
}

struct DibLayout {
    std::size_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    unsigned bits = 0;
    std::size_t colours = 0;   // colour table entries
    std::size_t masksSize = 0; // bit masks after a 40-byte header
};

// Works out only what is needed to find the parts of the bitmap and to judge its size. A 12-byte
// header has 16-bit dimensions; other headers need at least 16 bytes and must fit in the data. A
// zero width or height gets through here and is refused by decodeDib.
std::optional<DibLayout> layoutOf(std::span<const std::uint8_t> info) {
    DibLayout layout;
    layout.headerSize = u32At(info, 0);
    if (layout.headerSize == 12) {
        layout.width = u16At(info, 4);
        layout.height = u16At(info, 6);
        layout.bits = u16At(info, 10);
    } else if (layout.headerSize >= 16 && layout.headerSize <= info.size()) {
        layout.width = std::int32_t(u32At(info, 4));
        // The sign, which gives the row order, is dropped because only the size matters here; the
        // BMP reader still gets the original header. Widening first keeps the absolute value of
        // -2147483648 representable.
        layout.height = std::abs(std::int64_t(std::int32_t(u32At(info, 8))));
        layout.bits = u16At(info, 14);
        const std::uint32_t compression = u32At(info, 16);
        const std::uint32_t used = layout.headerSize >= 36 ? u32At(info, 32) : 0;
        if (layout.bits <= 8) {
            const std::size_t full = std::size_t(1) << layout.bits;
            // A count of 0 means a full table, and a larger count is cut to it: at 8 bits, 0 and
            // 300 both give 256, while 16 stays 16.
            layout.colours = (used == 0 || used > full) ? full : used;
        }
        // Only the 40-byte header is followed by separate masks; longer ones have room for them
        // inside.
        if (layout.headerSize == 40 && (compression == 3 || compression == 6)) {
            layout.masksSize = compression == 6 ? 16 : 12;
        }
    } else {
        return std::nullopt;
    }
    if (layout.headerSize == 12 && layout.bits <= 8) {
        layout.colours = std::size_t(1) << layout.bits;
    }
    if (layout.bits > 32) {
        return std::nullopt;
    }
    return layout;
}

} // namespace

QImage decodeDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits, int usage,
                 Canvas& canvas) {
    const std::optional<DibLayout> layout = layoutOf(info);
    // The budget is charged last, so a refused size costs nothing, and before any decoding, so the
    // work is paid for in advance.
    if (!layout || layout->width <= 0 || layout->height <= 0 || layout->width > kMaxPicturePixels ||
        layout->height > kMaxPicturePixels || layout->width * layout->height > kMaxPicturePixels ||
        !canvas.spendBitmap(layout->width * layout->height)) {
        return {};
    }
    QByteArray header;
    if (usage == 1) {
        // DIB_PAL_COLORS: the colour table holds indices into the selected palette.
        const std::optional<Palette>& palette = canvas.palette();
        const std::size_t tableAt = layout->headerSize + layout->masksSize;
        if (!palette || palette->entries.empty() || tableAt + 2 * layout->colours > info.size()) {
            return {};
        }
        // The table is rewritten for the BMP reader, which knows no palette indices. With a
        // 40-byte header and 16 colours, 72 bytes come in and 104 go out, because each two-byte
        // index becomes a four-byte colour.
        header.append(reinterpret_cast<const char*>(info.data()), qsizetype(tableAt));
        for (std::size_t i = 0; i < layout->colours; ++i) {
            const std::size_t index = u16At(info, tableAt + 2 * i);
            // An index beyond the palette takes its last entry; the check above made sure there is
            // one.
            const QRgb colour = palette->entries[std::min(index, palette->entries.size() - 1)];
            const char entry[4] = {char(qBlue(colour)), char(qGreen(colour)), char(qRed(colour)),
                                   0};
            header.append(entry, 4);
        }
    } else {
        header.append(reinterpret_cast<const char*>(info.data()), qsizetype(info.size()));
    }
    QByteArray file("BM");
    // The file header is 14 bytes: the two letters and three 32-bit values. It must count the
    // rewritten table, not the original: 104 bytes of header put the pixels at 118.
    const std::uint32_t offset = std::uint32_t(14 + header.size());
    const std::uint32_t size = std::uint32_t(offset + bits.size());
    for (std::uint32_t value : {size, 0u, offset}) {
        for (int i = 0; i < 4; ++i) {
            file.append(char((value >> (8 * i)) & 0xFF));
        }
    }
    file += header;
    file.append(reinterpret_cast<const char*>(bits.data()), qsizetype(bits.size()));
    try {
        const std::unique_ptr<Graphic> graphic = readBmp(
            {{reinterpret_cast<const std::uint8_t*>(file.constData()), std::size_t(file.size())},
             {}});
        return graphic ? imageOfGraphic(*graphic) : QImage();
    } catch (const Error&) {
        return {};
    }
}

// Pixels start right after the header, masks and colour table. A 40-byte header with 256 four-byte
// colours puts them at 1064. Palette indices take two bytes each, and the colours of a 12-byte
// header three.
QImage decodePackedDib(std::span<const std::uint8_t> packed, int usage, Canvas& canvas) {
    const std::optional<DibLayout> layout = layoutOf(packed);
    if (!layout) {
        return {};
    }
    const std::size_t entrySize = usage == 1 ? 2 : (layout->headerSize == 12 ? 3 : 4);
    const std::size_t infoSize =
        layout->headerSize + layout->masksSize + layout->colours * entrySize;
    if (infoSize > packed.size()) {
        return {};
    }
    return decodeDib(packed.first(infoSize), packed.subspan(infoSize), usage, canvas);
}

} // namespace vellumark::metafile
