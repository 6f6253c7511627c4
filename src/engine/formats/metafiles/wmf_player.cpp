// Plays the records of a Windows metafile onto a canvas. The picture's window always fills
// the target, so mapping modes and viewport records are not needed.
#include "formats/metafiles/metafile.h"
#include "formats/metafiles/metafile_canvas.h"

#include <QPainter>
#include <algorithm>

namespace vellumark {

namespace {

using metafile::Canvas;
using metafile::Record;

// Record functions.
enum : std::uint16_t {
    kEof = 0x0000,
    kSaveDc = 0x001E,
    kRealizePalette = 0x0035,
    kCreatePalette = 0x00F7,
    kSetBkMode = 0x0102,
    kSetMapMode = 0x0103,
    kSetRop2 = 0x0104,
    kSetPolyFillMode = 0x0106,
    kSetStretchBltMode = 0x0107,
    kRestoreDc = 0x0127,
    kSelectClipRegion = 0x012C,
    kSelectObject = 0x012D,
    kSetTextAlign = 0x012E,
    kDibCreatePatternBrush = 0x0142,
    kDeleteObject = 0x01F0,
    kCreatePatternBrush = 0x01F9,
    kSetBkColor = 0x0201,
    kSetTextColor = 0x0209,
    kSetWindowOrg = 0x020B,
    kSetWindowExt = 0x020C,
    kOffsetWindowOrg = 0x020F,
    kLineTo = 0x0213,
    kMoveTo = 0x0214,
    kOffsetClipRgn = 0x0220,
    kSelectPalette = 0x0234,
    kCreatePenIndirect = 0x02FA,
    kCreateFontIndirect = 0x02FB,
    kCreateBrushIndirect = 0x02FC,
    kPolygon = 0x0324,
    kPolyline = 0x0325,
    kScaleWindowExt = 0x0410,
    kExcludeClipRect = 0x0415,
    kIntersectClipRect = 0x0416,
    kEllipse = 0x0418,
    kRectangle = 0x041B,
    kSetPixel = 0x041F,
    kTextOut = 0x0521,
    kPolyPolygon = 0x0538,
    kRoundRect = 0x061C,
    kPatBlt = 0x061D,
    kCreateRegion = 0x06FF,
    kArc = 0x0817,
    kPie = 0x081A,
    kChord = 0x0830,
    kBitBlt = 0x0922,
    kDibBitBlt = 0x0940,
    kExtTextOut = 0x0A32,
    kStretchBlt = 0x0B23,
    kDibStretchBlt = 0x0B41,
    kSetDibToDev = 0x0D33,
    kStretchDib = 0x0F43,
};

constexpr std::uint32_t kSrcCopy = 0x00CC0020;

// Coordinates come in reverse order: y before x, bottom-right before top-left.
QPointF pointYx(const Record& r, std::size_t at) {
    // Offsets count bytes from the start of the record. Its size (4 bytes) and function (2 bytes)
    // come first, so parameters begin at 6: pointYx(r, 6) reads y at 6 and x at 8.
    return QPointF(r.i16(at + 2), r.i16(at));
}

// Reads bottom, right, top and left in that order. The corners are not sorted, so the box can have
// a negative width or height.
QRectF boxBrtl(const Record& r, std::size_t at) {
    return QRectF(QPointF(r.i16(at + 6), r.i16(at + 4)), QPointF(r.i16(at + 2), r.i16(at)));
}

// The object table: a new object takes the lowest free slot.
class Objects {
public:
    // The objects themselves live in the canvas; used_ runs parallel to them and tells a taken
    // slot from a free one. An empty object cannot do that, because a region is stored as an empty
    // object and still holds its slot.
    Objects(Canvas& canvas, int count) : canvas_(canvas), used_(std::size_t(count), false) {
        canvas_.objects().resize(std::size_t(count));
    }

    void create(metafile::Object object) {
        // Records name objects by slot number, so slots have to be given out in the same order as
        // when the picture was recorded. Example: with 0, 1 and 2 taken, remove(1) makes the next
        // object land in 1, and the one after it scans from 2 and lands in 3.
        for (std::size_t i = firstFree_; i < used_.size(); ++i) {
            if (!used_[i]) {
                used_[i] = true;
                canvas_.objects()[i] = std::move(object);
                firstFree_ = i + 1;
                return;
            }
        }
        firstFree_ = used_.size(); // a full table: creating changes nothing
    }
    void select(std::size_t index) {
        // A slot that is free or out of range leaves the current selection as it was.
        if (index < used_.size() && used_[index]) {
            canvas_.selectObject(canvas_.objects()[index]);
        }
    }
    void remove(std::size_t index) {
        if (index < used_.size()) {
            used_[index] = false;
            canvas_.objects()[index] = std::monostate();
            // Only ever lowered here, which keeps the rule that no free slot lies below
            // firstFree_.
            firstFree_ = std::min(firstFree_, index);
        }
    }

private:
    Canvas& canvas_;
    std::vector<bool> used_;
    std::size_t firstFree_ = 0; // no free slot below this one
};

QPolygonF pointsXy(const Record& r, std::size_t at, std::size_t count) {
    QPolygonF points;
    // The length is checked before memory is reserved, so a count larger than the record can hold
    // costs nothing. Such a list comes back empty, not shortened. Unlike single points, these have
    // x before y.
    if (!r.has(at, count * 4)) {
        return points;
    }
    points.reserve(qsizetype(count));
    for (std::size_t i = 0; i < count; ++i) {
        points << QPointF(r.i16(at + 4 * i), r.i16(at + 4 * i + 2));
    }
    return points;
}

// A device-dependent bitmap of the oldest records: only plain layouts are understood.
QImage bitmap16(const Record& r, std::size_t at, Canvas& canvas, QColor foreground,
                QColor background) {
    // The header takes ten bytes: a type word that is skipped, width, height and bytes per row as
    // words, then planes and bits per pixel as single bytes. The rows follow directly, top row
    // first.
    const int width = r.i16(at + 2);
    const int height = r.i16(at + 4);
    const int rowBytes = r.i16(at + 6);
    const int planes = r.u8(at + 8);
    const int bits = r.u8(at + 9);
    const std::size_t bitsAt = at + 10;
    // A row may be padded but not too short: 10 pixels of 1 bit need (10 + 7) / 8 = 2 bytes. The
    // budget is asked last, so a bitmap refused by the other tests is not charged, and the image
    // is allocated only after all of them.
    if (width <= 0 || height <= 0 || planes != 1 || rowBytes <= 0 ||
        (bits != 1 && bits != 24 && bits != 32) ||
        std::int64_t(rowBytes) < (std::int64_t(width) * bits + 7) / 8 ||
        !r.has(bitsAt, std::size_t(rowBytes) * std::size_t(height)) ||
        !canvas.spendBitmap(std::int64_t(width) * height)) {
        return {};
    }
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) {
        return {};
    }
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = r.data() + bitsAt + std::size_t(y) * std::size_t(rowBytes);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (bits == 1) {
                // The leftmost pixel is the highest bit: x = 10 reads byte 1 and shifts it right
                // by 7 - 2 = 5.
                const bool set = (row[x >> 3] >> (7 - (x & 7))) & 1;
                // Set bits take the background colour and clear bits the foreground, so black and
                // white as passed by playRecord() show a set bit as white.
                out[x] = (set ? background : foreground).rgb();
            } else {
                const std::uint8_t* p = row + x * (bits / 8);
                // Bytes are stored blue, green, red; the fourth byte of a 32-bit pixel is ignored.
                out[x] = qRgb(p[2], p[1], p[0]);
            }
        }
    }
    return image;
}

// A source rectangle of a bottom-up bitmap counts its rows from the bottom.
QRectF dibSource(const QImage& image, bool fromBottom, double x, double y, double w, double h) {
    if (fromBottom) {
        // Example: 20 rows starting at y = 10 in an image 100 rows high begin at 100 - 10 - 20 =
        // 70 from the top.
        return QRectF(x, image.height() - y - h, w, h);
    }
    return QRectF(x, y, w, h);
}

bool packedBottomUp(const Record& r, std::size_t at) {
    // A header size of 12 marks the old core header, whose height has no sign and whose rows run
    // bottom-up. In the longer headers the height is the signed value at 8, and a negative one
    // means top-down.
    return r.u32(at) == 12 || r.i32(at + 8) > 0;
}

QImage packedDib(const Record& r, std::size_t at, int usage, Canvas& canvas) {
    // The first four bytes give the header's size; without them there is nothing to decode. The
    // bitmap has no length of its own here, so the decoder gets the whole rest of the record.
    if (!r.has(at, 4)) {
        return {};
    }
    return metafile::decodePackedDib(r.bytes(at, r.size() - at), usage, canvas);
}

QString stringAt(const Record& r, std::size_t at, std::size_t length) {
    const auto bytes = r.bytes(at, length);
    // Latin-1 turns each byte into one character, which keeps character i of the text paired with
    // advance i in playExtTextOut().
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()),
                               qsizetype(bytes.size()));
}

void playExtTextOut(const Record& r, Canvas& canvas) {
    const QPointF reference = pointYx(r, 6);
    const std::size_t length = r.u16(10);
    const std::uint16_t options = r.u16(12);
    std::size_t at = 14;
    std::optional<QRectF> rect;
    // The rectangle is in the record only when one of these bits is set; otherwise the string
    // starts at 14 right away. Its corners are stored left, top, right, bottom, not reversed as in
    // boxBrtl().
    if (options & 0x0006) { // ETO_OPAQUE or ETO_CLIPPED
        rect = QRectF(QPointF(r.i16(at), r.i16(at + 2)), QPointF(r.i16(at + 4), r.i16(at + 6)));
        at += 8;
    }
    if (!r.has(at, length)) {
        return;
    }
    const QString text = stringAt(r, at, length);
    // Strings are padded to a whole word: 5 characters take 6 bytes.
    at += (length + 1) & ~std::size_t(1);
    std::vector<double> advances;
    // The advances are optional. If the record does not hold all of them the list stays empty, and
    // the canvas spaces the text by the font's own metrics.
    if (r.has(at, 2 * length)) {
        for (std::size_t i = 0; i < length; ++i) {
            advances.push_back(r.i16(at + 2 * i));
        }
    }
    canvas.text(reference, text, advances, options, rect);
}

void playRecord(std::uint16_t function, const Record& r, Canvas& canvas, Objects& objects) {
    // Transfer records without a bitmap are as long as their function's high byte says.
    const bool noBitmap = r.size() == 2 * (std::size_t(function >> 8) + 3);
    switch (function) {
    case kSaveDc:
        canvas.saveDc();
        break;
    case kRestoreDc:
        canvas.restoreDc(r.i16(6));
        break;
    case kSetBkMode:
        canvas.setBackgroundMode(r.u16(6));
        break;
    case kSetRop2:
        canvas.setRop2(r.u16(6));
        break;
    case kSetPolyFillMode:
        canvas.setPolyFillMode(r.u16(6));
        break;
    case kSetStretchBltMode:
        canvas.setStretchMode(r.u16(6));
        break;
    case kSetTextAlign:
        canvas.setTextAlign(r.u16(6));
        break;
    case kSetBkColor:
        canvas.setBackgroundColour(metafile::colourRef(r.u32(6)));
        break;
    case kSetTextColor:
        canvas.setTextColour(metafile::colourRef(r.u32(6)));
        break;
    case kSetWindowOrg:
        canvas.setWindowOrg(pointYx(r, 6));
        break;
    case kSetWindowExt:
        // The height is stored first, at 6, and the width after it, at 8.
        canvas.setWindowExt(QSizeF(r.i16(8), r.i16(6)));
        break;
    case kOffsetWindowOrg:
        canvas.offsetWindowOrg(pointYx(r, 6));
        break;
    case kScaleWindowExt:
        canvas.scaleWindowExt(r.i16(12), r.i16(10), r.i16(8), r.i16(6));
        break;
    case kMoveTo:
        canvas.moveTo(pointYx(r, 6));
        break;
    case kLineTo:
        canvas.lineTo(pointYx(r, 6));
        break;
    case kExcludeClipRect:
        canvas.excludeClip(boxBrtl(r, 6));
        break;
    case kIntersectClipRect:
        canvas.intersectClip(boxBrtl(r, 6));
        break;
    case kOffsetClipRgn:
        canvas.offsetClip(pointYx(r, 6));
        break;
    case kSelectClipRegion:
        // Regions are not kept; selecting none resets the clipping.
        if (r.u16(6) == 0) {
            canvas.resetClip();
        }
        break;
    case kEllipse:
        canvas.ellipse(boxBrtl(r, 6));
        break;
    case kRectangle:
        canvas.rectangle(boxBrtl(r, 6));
        break;
    case kRoundRect:
        canvas.roundRect(boxBrtl(r, 10), QSizeF(r.i16(8), r.i16(6)));
        break;
    case kArc:
    case kPie:
    case kChord: {
        const Canvas::ArcKind kind = function == kArc   ? Canvas::ArcKind::Arc
                                     : function == kPie ? Canvas::ArcKind::Pie
                                                        : Canvas::ArcKind::Chord;
        // Reversed order again: the end point is at 6, the start point at 10 and the box at 14.
        canvas.arc(kind, boxBrtl(r, 14), pointYx(r, 10), pointYx(r, 6));
        break;
    }
    case kSetPixel:
        canvas.setPixel(pointYx(r, 10), metafile::colourRef(r.u32(6)));
        break;
    case kPolygon:
        canvas.polygon(pointsXy(r, 8, r.u16(6)));
        break;
    case kPolyline:
        canvas.polyline(pointsXy(r, 8, r.u16(6)));
        break;
    case kPolyPolygon: {
        const std::size_t figures = r.u16(6);
        if (!r.has(8, 2 * figures)) {
            break;
        }
        std::vector<QPolygonF> polygons;
        // All the counts come first, then the points of all figures in one run. With two figures
        // of 4 and 3 points, the counts are at 8 and 10 and the points start at 12 and 12 + 4 * 4
        // = 28.
        std::size_t at = 8 + 2 * figures;
        for (std::size_t f = 0; f < figures; ++f) {
            const std::size_t count = r.u16(8 + 2 * f);
            if (!r.has(at, 4 * count)) {
                // Figures read so far are still drawn; the rest are dropped, since where they
                // start depends on this one.
                break;
            }
            polygons.push_back(pointsXy(r, at, count));
            at += 4 * count;
        }
        canvas.polyPolygon(polygons);
        break;
    }
    case kTextOut: {
        const std::size_t length = r.u16(6);
        // Here the string comes before its position. With 5 characters, padded to 6 bytes, the
        // position is at 14.
        const std::size_t after = 8 + ((length + 1) & ~std::size_t(1));
        if (r.has(8, length) && r.has(after, 4)) {
            canvas.text(pointYx(r, after), stringAt(r, 8, length), {}, 0, std::nullopt);
        }
        break;
    }
    case kExtTextOut:
        playExtTextOut(r, canvas);
        break;
    case kPatBlt:
        canvas.patBlt(QRectF(r.i16(16), r.i16(14), r.i16(12), r.i16(10)), r.u32(6));
        break;
    case kSelectObject:
    // Palettes share the object table with pens, brushes and fonts, so both records select by slot
    // number alone.
    case kSelectPalette:
        objects.select(r.u16(6));
        break;
    case kDeleteObject:
        objects.remove(r.u16(6));
        break;
    case kCreatePenIndirect: {
        metafile::Pen pen;
        // One word packs three settings: line style in the lowest four bits, end cap in 0x0F00 and
        // join in 0xF000.
        const std::uint16_t style = r.u16(6);
        pen.style = style & 0x0F;
        pen.endCap = style & 0x0F00;
        pen.join = style & 0xF000;
        // The width is stored as a point; its y at 10 is not used, which is why the colour follows
        // at 12.
        pen.width = std::abs(r.i16(8));
        pen.cosmetic = pen.width == 0;
        pen.colour = metafile::colourRef(r.u32(12));
        objects.create(pen);
        break;
    }
    case kCreateBrushIndirect: {
        metafile::Brush brush;
        brush.style = r.u16(6);
        brush.colour = metafile::colourRef(r.u32(8));
        brush.hatch = r.u16(12);
        objects.create(brush);
        break;
    }
    case kDibCreatePatternBrush: {
        metafile::Brush brush;
        brush.style = 5;
        brush.colour = Qt::black;
        // The brush is created even if the bitmap cannot be decoded. Without it the slot would
        // stay free and later objects would get the wrong numbers.
        brush.pattern = packedDib(r, 10, r.u16(8), canvas);
        objects.create(brush);
        break;
    }
    case kCreatePatternBrush: {
        // Its device-dependent pattern is not decoded: a grey stands in.
        metafile::Brush brush;
        brush.colour = QColor(0x80, 0x80, 0x80);
        objects.create(brush);
        break;
    }
    case kCreateFontIndirect: {
        metafile::Font font;
        font.height = r.i16(6);
        font.width = r.i16(8);
        // The word at 12, the orientation of single characters, is skipped.
        font.escapement = r.i16(10);
        font.weight = r.i16(14);
        font.italic = r.u8(16) != 0;
        font.underline = r.u8(17) != 0;
        font.strikeOut = r.u8(18) != 0;
        QByteArray face;
        // The name ends at a zero byte, after 32 bytes or at the end of the record, whichever
        // comes first. The length test has to stay ahead of the read.
        for (std::size_t i = 0; i < 32 && r.has(24 + i, 1) && r.u8(24 + i) != 0; ++i) {
            face.append(char(r.u8(24 + i)));
        }
        font.face = QString::fromLatin1(face);
        objects.create(font);
        break;
    }
    case kCreatePalette: {
        metafile::Palette palette;
        const std::size_t count = r.u16(8);
        // Entries take four bytes, of which the last, a flag byte, is not kept. A palette cut
        // short keeps the entries that are complete.
        for (std::size_t i = 0; i < count && r.has(10 + 4 * i, 4); ++i) {
            const std::size_t at = 10 + 4 * i;
            palette.entries.push_back(qRgb(r.u8(at), r.u8(at + 1), r.u8(at + 2)));
        }
        objects.create(palette);
        break;
    }
    case kCreateRegion:
        // Stands for the region only to hold its slot, so that the numbers of later objects stay
        // right.
        objects.create(std::monostate());
        break;
    case kDibBitBlt:
    case kBitBlt: {
        const std::uint32_t rop = r.u32(6);
        if (noBitmap) {
            // Without a bitmap an unused word sits ahead of the destination, so its fields lie two
            // bytes further on than in the form below: the height at 16 instead of 14.
            canvas.patBlt(QRectF(r.i16(22), r.i16(20), r.i16(18), r.i16(16)), rop);
            break;
        }
        const QRectF dest(r.i16(20), r.i16(18), r.i16(16), r.i16(14));
        const QImage image = function == kDibBitBlt ? packedDib(r, 22, 0, canvas)
                                                    : bitmap16(r, 22, canvas, Qt::black, Qt::white);
        // This record has no source size; the destination's width and height serve for both
        // rectangles, so nothing is scaled in logical units.
        canvas.stretchBlt(image, QRectF(r.i16(12), r.i16(10), dest.width(), dest.height()), dest,
                          rop);
        break;
    }
    case kDibStretchBlt:
    case kStretchBlt: {
        const std::uint32_t rop = r.u32(6);
        if (noBitmap) {
            canvas.patBlt(QRectF(r.i16(26), r.i16(24), r.i16(22), r.i16(20)), rop);
            break;
        }
        const QImage image = function == kDibStretchBlt
                                 ? packedDib(r, 26, 0, canvas)
                                 : bitmap16(r, 26, canvas, Qt::black, Qt::white);
        // Source and destination each have their own size here, so the picture can be stretched.
        // Both are stored as height, width, y, x.
        canvas.stretchBlt(image, QRectF(r.i16(16), r.i16(14), r.i16(12), r.i16(10)),
                          QRectF(r.i16(24), r.i16(22), r.i16(20), r.i16(18)), rop);
        break;
    }
    case kStretchDib: {
        const QImage image = packedDib(r, 28, r.u16(10), canvas);
        // Has to come before packedBottomUp(), which reads the bitmap's header again: a decoded
        // image shows that the header is there.
        if (image.isNull()) {
            break;
        }
        const QRectF source =
            dibSource(image, packedBottomUp(r, 28), r.i16(18), r.i16(16), r.i16(14), r.i16(12));
        canvas.stretchBlt(image, source, QRectF(r.i16(26), r.i16(24), r.i16(22), r.i16(20)),
                          r.u32(6));
        break;
    }
    case kSetDibToDev: {
        // The bits hold only the scan lines from StartScan on, ScanCount of them.
        const QImage band = packedDib(r, 24, r.u16(6), canvas);
        if (band.isNull()) {
            break;
        }
        const double startScan = r.u16(10);
        const double width = r.i16(18);
        const double height = r.i16(16);
        const double ySrc = r.i16(12);
        // ySrc counts in the full bitmap, so the band's first line is subtracted. Example: a
        // bottom-up band of 10 rows from scan 20, with ySrc 22 and height 5, starts at 10 - 2 - 5
        // = 3; a top-down one starts at 22 - 20 = 2.
        const double y =
            packedBottomUp(r, 24) ? band.height() - (ySrc - startScan) - height : ySrc - startScan;
        canvas.stretchBlt(band, QRectF(r.i16(14), y, width, height),
                          QRectF(r.i16(22), r.i16(20), width, height), kSrcCopy);
        break;
    }
    default:
        break; // mapping modes, viewports, palettes' realisation, escapes, unknown records
    }
}

} // namespace

void playWmf(const MetafileData& metafile, QPainter& painter, const QRectF& target) {
    // The frame is compared with zero, not tested with isEmpty(), so a frame with negative
    // extents, a mirrored picture, is still played.
    if (target.isEmpty() || metafile.frame.width() == 0 || metafile.frame.height() == 0) {
        return;
    }
    metafile::Budget budget;
    Canvas::Setup setup;
    setup.windowFillsTarget = true;
    setup.window = metafile.frame;
    Canvas canvas(painter, target, setup, budget);
    // Keeps a reference to the canvas and sizes its object table, so it has to be made after the
    // canvas and before the first record.
    Objects objects(canvas, metafile.objectSlots);

    const auto* data = reinterpret_cast<const std::uint8_t*>(metafile.bytes.constData());
    const std::size_t size = std::size_t(metafile.bytes.size());
    std::size_t pos = metafile.records;
    // The subtraction is unsigned and relies on pos not being past size. metafile.records has to
    // satisfy that at the start; the length check below keeps it true from then on.
    while (size - pos >= 6 && !canvas.exhausted()) {
        const Record header(data + pos, 6);
        // The size counts 16-bit words. Doubling it in 64 bits keeps a huge value from wrapping:
        // 0x80000003 words would come out as 6 bytes in 32 bits and pass the checks.
        const std::uint64_t length = std::uint64_t(header.u32(0)) * 2;
        const std::uint16_t function = header.u16(4);
        // A length under 6 could not cover its own header, and zero would keep the loop on the
        // same record forever. countRecord() is asked last, so only a record that is about to be
        // played is counted.
        if (length < 6 || length > size - pos || function == kEof || !canvas.countRecord()) {
            break;
        }
        // The record is passed with its header, which is why parameter offsets in playRecord()
        // start at 6.
        playRecord(function, Record(data + pos, std::size_t(length)), canvas, objects);
        pos += std::size_t(length);
    }
}

} // namespace vellumark
