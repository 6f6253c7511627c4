// Plays the records of an enhanced metafile onto a canvas.
#include "formats/metafiles/metafile.h"
#include "formats/metafiles/metafile_canvas.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace vellumark {

namespace {

using metafile::Canvas;
using metafile::Record;

// Record types.
enum : std::uint32_t {
    // playEmf passes over this record, because the frame and the object count reach it through
    // MetafileData.
    kHeader = 1,
    kPolyBezier = 2,
    kPolygon = 3,
    kPolyline = 4,
    kPolyBezierTo = 5,
    kPolylineTo = 6,
    kPolyPolyline = 7,
    kPolyPolygon = 8,
    kSetWindowExtEx = 9,
    kSetWindowOrgEx = 10,
    kSetViewportExtEx = 11,
    kSetViewportOrgEx = 12,
    // Ends playback in playEmf, whatever bytes follow it.
    kEof = 14,
    kSetPixelV = 15,
    kSetMapMode = 17,
    kSetBkMode = 18,
    kSetPolyFillMode = 19,
    kSetRop2 = 20,
    kSetStretchBltMode = 21,
    kSetTextAlign = 22,
    kSetTextColor = 24,
    kSetBkColor = 25,
    kOffsetClipRgn = 26,
    kMoveToEx = 27,
    kExcludeClipRect = 29,
    kIntersectClipRect = 30,
    kScaleViewportExtEx = 31,
    kScaleWindowExtEx = 32,
    kSaveDc = 33,
    kRestoreDc = 34,
    kSetWorldTransform = 35,
    kModifyWorldTransform = 36,
    kSelectObject = 37,
    kCreatePen = 38,
    kCreateBrushIndirect = 39,
    kDeleteObject = 40,
    kEllipse = 42,
    kRectangle = 43,
    kRoundRect = 44,
    kArc = 45,
    kChord = 46,
    kPie = 47,
    kSelectPalette = 48,
    kCreatePalette = 49,
    kLineTo = 54,
    kArcTo = 55,
    kSetArcDirection = 57,
    kBeginPath = 59,
    kEndPath = 60,
    kCloseFigure = 61,
    kFillPath = 62,
    kStrokeAndFillPath = 63,
    kStrokePath = 64,
    kSelectClipPath = 67,
    kAbortPath = 68,
    kExtSelectClipRgn = 75,
    kBitBlt = 76,
    kStretchBlt = 77,
    kSetDiBitsToDevice = 80,
    kStretchDiBits = 81,
    kExtCreateFontIndirectW = 82,
    kExtTextOutA = 83,
    kExtTextOutW = 84,
    kPolyBezier16 = 85,
    kPolygon16 = 86,
    kPolyline16 = 87,
    kPolyBezierTo16 = 88,
    kPolylineTo16 = 89,
    kPolyPolyline16 = 90,
    kPolyPolygon16 = 91,
    kCreateMonoBrush = 93,
    kCreateDibPatternBrushPt = 94,
    kExtCreatePen = 95,
    kSmallTextOut = 108,
    kAlphaBlend = 114,
};

// The plain copy operation, passed to the canvas for records whose fields give no raster operation
// to use.
constexpr std::uint32_t kSrcCopy = 0x00CC0020;
// Each rectangle of a clipping region is merged on its own; past this many it costs too much.
constexpr std::size_t kMaxClipRects = 4096;

// Coordinates are signed 32-bit numbers, x first, and stay in the record's own units; the canvas
// does the mapping.
QPointF pointAt(const Record& r, std::size_t at) {
    return QPointF(r.i32(at), r.i32(at + 4));
}

// A rectangle given by its left, top, right and bottom edges.
QRectF boxAt(const Record& r, std::size_t at) {
    // Built from two corners, not from a corner and a size: edges 10, 20, 110, 70 give a box 100
    // wide and 50 high. Edges in reverse order give a negative width or height.
    return QRectF(QPointF(r.i32(at), r.i32(at + 4)), QPointF(r.i32(at + 8), r.i32(at + 12)));
}

// The values are signed because a negative extent is how a mapping flips an axis.
QSizeF sizeAt(const Record& r, std::size_t at) {
    return QSizeF(r.i32(at), r.i32(at + 4));
}

// The six floats lie in the order of GDI's XFORM (two rows of the matrix, then the shift), which
// is also the order QTransform takes, so they pass straight through.
QTransform transformAt(const Record& r, std::size_t at) {
    return QTransform(r.f32(at), r.f32(at + 4), r.f32(at + 8), r.f32(at + 12), r.f32(at + 16),
                      r.f32(at + 20));
}

// Points of a poly record: a count at `at`, then the points, 16 or 32 bits a coordinate.
QPolygonF pointsAt(const Record& r, std::size_t countAt, bool small) {
    const std::size_t count = r.u32(countAt);
    const std::size_t size = small ? 4 : 8;
    const std::size_t first = countAt + 4;
    // The count comes from the file, so it is held against the bytes left before anything is
    // reserved. Dividing the bytes, not multiplying the count, rules out overflow: a 60-byte
    // record with its count at 24 has 32 bytes after it, room for 8 small points. A larger count
    // gives an empty polygon.
    if (!r.has(first, 0) || count > (r.size() - first) / size) {
        return {};
    }
    QPolygonF points;
    points.reserve(qsizetype(count));
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = first + i * size;
        points << (small ? QPointF(r.i16(at), r.i16(at + 2)) : pointAt(r, at));
    }
    return points;
}

// Figures of a poly-poly record: their number, the total of points, each figure's count,
// then all points.
std::vector<QPolygonF> figuresAt(const Record& r, bool small) {
    const std::size_t figures = r.u32(24);
    const std::size_t total = r.u32(28);
    const std::size_t size = small ? 4 : 8;
    const std::size_t countsAt = 32;
    // The table of counts has to fit before the offset of the points can be worked out from it;
    // otherwise no figure is returned.
    if (!r.has(countsAt, 0) || figures > (r.size() - countsAt) / 4) {
        return {};
    }
    // The points start right after the counts, so 3 figures put them at 32 + 12 = 44. Inside this
    // function the name hides the pointsAt function above.
    const std::size_t pointsAt = countsAt + 4 * figures;
    if (total > (r.size() - pointsAt) / size) {
        return {};
    }
    std::vector<QPolygonF> result;
    // Runs on across the figures, as their points lie in one unbroken array.
    std::size_t next = 0;
    for (std::size_t f = 0; f < figures; ++f) {
        const std::size_t count = r.u32(countsAt + 4 * f);
        // next stays at or below total, so the subtraction cannot wrap. A figure that claims more
        // points than remain ends the loop, and the figures already read are kept.
        if (count > total - next) {
            break;
        }
        QPolygonF points;
        points.reserve(qsizetype(count));
        for (std::size_t i = 0; i < count; ++i, ++next) {
            const std::size_t at = pointsAt + next * size;
            points << (small ? QPointF(r.i16(at), r.i16(at + 2)) : pointAt(r, at));
        }
        result.push_back(std::move(points));
    }
    return result;
}

// The bitmap a transfer record carries: its header and bits, each by offset and size from
// the record's start.
QImage bitmapAt(const Record& r, std::size_t offsetsAt, int usage, Canvas& canvas) {
    // Four 32-bit fields in a row: header offset, header size, bits offset, bits size. If either
    // part is empty the result is a null image.
    const std::size_t infoAt = r.u32(offsetsAt);
    const std::size_t infoSize = r.u32(offsetsAt + 4);
    const std::size_t bitsAt = r.u32(offsetsAt + 8);
    const std::size_t bitsSize = r.u32(offsetsAt + 12);
    const auto info = r.bytes(infoAt, infoSize);
    const auto bits = r.bytes(bitsAt, bitsSize);
    if (info.empty() || bits.empty()) {
        return {};
    }
    return metafile::decodeDib(info, bits, usage, canvas);
}

// Takes the position of the field that holds the header's offset, not of the header itself. A
// 12-byte header is the old core header, whose height has no sign and whose rows run from the
// bottom; in the longer headers a positive height means the same and a negative one means top row
// first.
bool bottomUp(const Record& r, std::size_t infoOffsetAt) {
    const std::size_t infoAt = r.u32(infoOffsetAt);
    const std::uint32_t headerSize = r.u32(infoAt);
    return headerSize == 12 || r.i32(infoAt + 8) > 0;
}

// A source rectangle of a bottom-up bitmap counts its rows from the bottom.
QRectF dibSource(const QImage& image, bool fromBottom, double x, double y, double w, double h) {
    // Converts to rows counted from the top, as QImage has them: in an image 100 rows high, y = 10
    // and h = 30 from the bottom become a top edge of 100 - 10 - 30 = 60.
    if (fromBottom) {
        return QRectF(x, image.height() - y - h, w, h);
    }
    return QRectF(x, y, w, h);
}

// Reads count characters, either 16-bit units with the low byte first or single bytes taken as
// Latin-1. Text that cannot be read comes back shorter than count, which is how both callers
// notice it. They also limit count to the record size first, which keeps count * 2 small.
QString textAt(const Record& r, std::size_t at, std::size_t count, bool wide) {
    if (wide) {
        const auto bytes = r.bytes(at, count * 2);
        if (bytes.empty() && count > 0) {
            return {};
        }
        QString text(qsizetype(count), Qt::Uninitialized);
        for (std::size_t i = 0; i < count; ++i) {
            text[qsizetype(i)] = QChar(char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        }
        return text;
    }
    const auto bytes = r.bytes(at, count);
    return QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()),
                               qsizetype(bytes.size()));
}

// Puts an object in its slot, replacing what was there. Slot 0 is not writable, since EMF reserves
// that index for the metafile itself, and an index beyond the table is ignored; the table does not
// grow here.
void createObject(Canvas& canvas, std::uint32_t index, metafile::Object object) {
    auto& objects = canvas.objects();
    if (index > 0 && index < objects.size()) {
        objects[index] = std::move(object);
    }
}

metafile::Pen penFrom(std::uint32_t style, double width, std::uint32_t colour, bool extended) {
    metafile::Pen pen;
    // The style word packs several fields, masked out but not shifted, so they keep their GDI
    // values: 0x00012201 gives style 1, end cap 0x0200 and join 0x2000, and with extended set its
    // 0x00010000 bit makes the pen geometric, not cosmetic.
    pen.style = int(style & 0x0F);
    pen.endCap = int(style & 0x0F00);
    pen.join = int(style & 0xF000);
    pen.colour = metafile::colourRef(colour);
    pen.width = std::abs(width);
    // Cosmetic pens are one pixel wide whatever the mapping; so is a pen of width 0.
    pen.cosmetic = extended ? (style & 0x00010000) == 0 : width == 0;
    return pen;
}

// Draws a full text record. The string and the advances are found through offsets stored in the
// record, counted from its start.
void playText(const Record& r, Canvas& canvas, bool wide) {
    const QPointF reference = pointAt(r, 36);
    const std::size_t count = r.u32(44);
    const std::size_t stringAt = r.u32(48);
    const std::uint32_t options = r.u32(52);
    const QRectF rect = boxAt(r, 56);
    const std::size_t dxAt = r.u32(72);
    // A character takes at least one byte, so a larger count is false. Checking here also bounds
    // the multiplications by 2 and 4 below.
    if (count > r.size()) {
        return;
    }
    const QString text = textAt(r, stringAt, count, wide);
    // A length that differs from the count means the string did not lie inside the record; nothing
    // is drawn then.
    if (text.size() != qsizetype(count)) {
        return;
    }
    std::vector<double> advances;
    // An offset of 0 means no advances were recorded. The array is used only when all of it fits;
    // otherwise the text is still drawn, with an empty list.
    if (dxAt != 0 && r.has(dxAt, 4 * count)) {
        advances.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            advances.push_back(r.i32(dxAt + 4 * i));
        }
    }
    canvas.text(reference, text, advances, options, rect);
}

// Draws the compact text record, which has no string offset and no advances: the characters follow
// the fixed fields directly.
void playSmallText(const Record& r, Canvas& canvas) {
    const QPointF reference = pointAt(r, 8);
    const std::size_t count = r.u32(16);
    const std::uint32_t options = r.u32(20);
    // Where the optional rectangle would begin. If it is present the text moves to 36 + 16 = 52,
    // so the flag has to be tested before the text is read.
    std::size_t at = 36;
    std::optional<QRectF> rect;
    if ((options & 0x100) == 0) { // ETO_NO_RECT
        rect = boxAt(r, at);
        at += 16;
    }
    if (count > r.size()) {
        return;
    }
    // The flag marks one-byte characters, so wide is its absence.
    const bool wide = (options & 0x200) == 0; // ETO_SMALL_CHARS
    const QString text = textAt(r, at, count, wide);
    if (text.size() == qsizetype(count)) {
        canvas.text(reference, text, {}, options, rect);
    }
}

// Decodes one record and makes the matching canvas calls. Offsets count from the record's start,
// whose first 8 bytes are type and length, so fields begin at 8. The drawing state lives in the
// canvas, which makes the order of records matter.
void playRecord(std::uint32_t type, const Record& r, Canvas& canvas) {
    switch (type) {
    case kPolyBezier:
    case kPolyBezier16:
        // Poly records store a 16-byte bounding box at 8, which is not needed here, so the count
        // sits at 24. The last argument separates this form from the To form, which in GDI
        // continues from the current position.
        canvas.polyBezier(pointsAt(r, 24, type == kPolyBezier16), false);
        break;
    case kPolyBezierTo:
    case kPolyBezierTo16:
        canvas.polyBezier(pointsAt(r, 24, type == kPolyBezierTo16), true);
        break;
    case kPolygon:
    case kPolygon16:
        canvas.polygon(pointsAt(r, 24, type == kPolygon16));
        break;
    case kPolyline:
    case kPolyline16:
        canvas.polyline(pointsAt(r, 24, type == kPolyline16));
        break;
    case kPolylineTo:
    case kPolylineTo16:
        canvas.polylineTo(pointsAt(r, 24, type == kPolylineTo16));
        break;
    case kPolyPolyline:
    case kPolyPolyline16:
        canvas.polyPolyline(figuresAt(r, type == kPolyPolyline16));
        break;
    case kPolyPolygon:
    case kPolyPolygon16:
        canvas.polyPolygon(figuresAt(r, type == kPolyPolygon16));
        break;
    case kSetWindowExtEx:
        canvas.setWindowExt(sizeAt(r, 8));
        break;
    case kSetWindowOrgEx:
        canvas.setWindowOrg(pointAt(r, 8));
        break;
    case kSetViewportExtEx:
        canvas.setViewportExt(sizeAt(r, 8));
        break;
    case kSetViewportOrgEx:
        canvas.setViewportOrg(pointAt(r, 8));
        break;
    case kSetPixelV:
        canvas.setPixel(pointAt(r, 8), metafile::colourRef(r.u32(16)));
        break;
    case kSetMapMode:
        canvas.setMapMode(int(r.u32(8)));
        break;
    case kSetBkMode:
        canvas.setBackgroundMode(int(r.u32(8)));
        break;
    case kSetPolyFillMode:
        canvas.setPolyFillMode(int(r.u32(8)));
        break;
    case kSetRop2:
        canvas.setRop2(int(r.u32(8)));
        break;
    case kSetStretchBltMode:
        canvas.setStretchMode(int(r.u32(8)));
        break;
    case kSetTextAlign:
        canvas.setTextAlign(r.u32(8));
        break;
    case kSetTextColor:
        canvas.setTextColour(metafile::colourRef(r.u32(8)));
        break;
    case kSetBkColor:
        canvas.setBackgroundColour(metafile::colourRef(r.u32(8)));
        break;
    case kOffsetClipRgn:
        canvas.offsetClip(pointAt(r, 8));
        break;
    case kMoveToEx:
        canvas.moveTo(pointAt(r, 8));
        break;
    case kExcludeClipRect:
        canvas.excludeClip(boxAt(r, 8));
        break;
    case kIntersectClipRect:
        canvas.intersectClip(boxAt(r, 8));
        break;
    case kScaleViewportExtEx:
        // Two fractions, x then y, each as numerator and denominator.
        canvas.scaleViewportExt(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
        break;
    case kScaleWindowExtEx:
        canvas.scaleWindowExt(r.i32(8), r.i32(12), r.i32(16), r.i32(20));
        break;
    case kSaveDc:
        canvas.saveDc();
        break;
    case kRestoreDc:
        // Signed, because GDI counts negative values back from the latest save: -1 is the most
        // recent one.
        canvas.restoreDc(r.i32(8));
        break;
    case kSetWorldTransform:
        canvas.setWorldTransform(transformAt(r, 8));
        break;
    case kModifyWorldTransform:
        // The mode follows the six floats: 8 + 24 = 32.
        canvas.modifyWorldTransform(transformAt(r, 8), int(r.u32(32)));
        break;
    case kSelectObject:
    case kSelectPalette: {
        const std::uint32_t index = r.u32(8);
        // The top bit marks a stock object, which has no slot in the table; the remaining bits are
        // its number, so 0x80000005 selects stock object 5. Other indexes refer to slots, and
        // those outside the table are ignored.
        if (index & 0x80000000u) {
            canvas.selectStockObject(index & 0x7FFFFFFFu);
        } else if (index < canvas.objects().size()) {
            canvas.selectObject(canvas.objects()[index]);
        }
        break;
    }
    case kCreatePen:
        // GDI stores the width as a point of which only x counts, so the field at 20 is passed
        // over and the colour is read at 24.
        createObject(canvas, r.u32(8), penFrom(r.u32(12), r.i32(16), r.u32(24), false));
        break;
    case kExtCreatePen:
        // Offsets and sizes for a pattern bitmap come before the pen here, which moves the style
        // to 28.
        createObject(canvas, r.u32(8), penFrom(r.u32(28), r.u32(32), r.u32(40), true));
        break;
    case kCreateBrushIndirect: {
        metafile::Brush brush;
        brush.style = int(r.u32(12));
        brush.colour = metafile::colourRef(r.u32(16));
        brush.hatch = int(r.u32(20));
        createObject(canvas, r.u32(8), brush);
        break;
    }
    case kCreateMonoBrush:
    case kCreateDibPatternBrushPt: {
        metafile::Brush brush;
        brush.style = 6;
        brush.colour = Qt::black;
        // Both record types share one layout: colour usage at 12, then the four bitmap fields from
        // 16.
        brush.pattern = bitmapAt(r, 16, int(r.u32(12)), canvas);
        createObject(canvas, r.u32(8), brush);
        break;
    }
    case kCreatePalette: {
        metafile::Palette palette;
        const std::size_t count = r.u16(14);
        // Entries are four bytes each: red, green, blue and a flag byte that is not used. A count
        // larger than the record holds stops at the last whole entry, and the palette keeps those
        // already read.
        for (std::size_t i = 0; i < count && r.has(16 + 4 * i, 4); ++i) {
            const std::size_t at = 16 + 4 * i;
            palette.entries.push_back(qRgb(r.u8(at), r.u8(at + 1), r.u8(at + 2)));
        }
        createObject(canvas, r.u32(8), palette);
        break;
    }
    case kExtCreateFontIndirectW: {
        metafile::Font font;
        // The fields follow GDI's LOGFONTW, which starts at 12 after the object index. The height
        // keeps its sign, because in GDI a negative height measures the characters and a positive
        // one the whole cell.
        font.height = r.i32(12);
        font.width = r.i32(16);
        font.escapement = r.i32(20);
        font.weight = r.i32(28);
        font.italic = r.u8(32) != 0;
        font.underline = r.u8(33) != 0;
        font.strikeOut = r.u8(34) != 0;
        QString face;
        // The name field has 32 units and ends early at a zero; without one, the loop stops at the
        // field's end or the record's end.
        for (std::size_t i = 0; i < 32 && r.has(40 + 2 * i, 2); ++i) {
            const char16_t c = r.u16(40 + 2 * i);
            if (c == 0) {
                break;
            }
            face += QChar(c);
        }
        font.face = face;
        createObject(canvas, r.u32(8), font);
        break;
    }
    case kDeleteObject:
        // Deleting overwrites the slot with the empty alternative, so the index can be filled
        // again by a later create record.
        createObject(canvas, r.u32(8), std::monostate());
        break;
    case kEllipse:
        canvas.ellipse(boxAt(r, 8));
        break;
    case kRectangle:
        canvas.rectangle(boxAt(r, 8));
        break;
    case kRoundRect:
        canvas.roundRect(boxAt(r, 8), sizeAt(r, 24));
        break;
    case kArc:
    case kArcTo:
    case kChord:
    case kPie: {
        // The four records share one layout, a box and two points, and differ only in how the
        // curve is finished. In GDI the points mark directions from the centre and need not lie on
        // the ellipse.
        const Canvas::ArcKind kind = type == kArc     ? Canvas::ArcKind::Arc
                                     : type == kArcTo ? Canvas::ArcKind::ArcTo
                                     : type == kChord ? Canvas::ArcKind::Chord
                                                      : Canvas::ArcKind::Pie;
        canvas.arc(kind, boxAt(r, 8), pointAt(r, 24), pointAt(r, 32));
        break;
    }
    case kLineTo:
        canvas.lineTo(pointAt(r, 8));
        break;
    case kSetArcDirection:
        canvas.setArcDirection(int(r.u32(8)));
        break;
    case kBeginPath:
        canvas.beginPath();
        break;
    case kEndPath:
        canvas.endPath();
        break;
    case kCloseFigure:
        canvas.closeFigure();
        break;
    case kFillPath:
        canvas.fillPath();
        break;
    case kStrokeAndFillPath:
        canvas.strokeAndFillPath();
        break;
    case kStrokePath:
        canvas.strokePath();
        break;
    case kSelectClipPath:
        canvas.selectClipPath(int(r.u32(8)));
        break;
    case kAbortPath:
        canvas.abortPath();
        break;
    case kExtSelectClipRgn: {
        const std::size_t dataSize = r.u32(8);
        const int mode = int(r.u32(12));
        // Region data: a 32-byte header with the count and the bounds, then rectangles.
        std::vector<QRectF> rects;
        if (dataSize >= 32 && r.has(16, dataSize)) {
            // Uses the smaller of the stated count and what the data can hold: 80 bytes leave 48
            // after the header, so at most 3 rectangles. The test for 32 bytes above keeps the
            // subtraction from wrapping.
            const std::size_t count = std::min<std::size_t>(r.u32(24), (dataSize - 32) / 16);
            if (count > kMaxClipRects) {
                rects.push_back(boxAt(r, 32)); // too fine to keep: its bounds stand in
            }
            // The second condition skips the loop when the bounds were pushed instead, so the list
            // holds either the bounds or the rectangles.
            for (std::size_t i = 0; i < count && count <= kMaxClipRects; ++i) {
                rects.push_back(boxAt(r, 48 + 16 * i));
            }
        }
        // Called for an empty list too, as in GDI a copy without region data takes the clipping
        // away.
        canvas.selectDeviceClip(rects, mode);
        break;
    }
    case kBitBlt:
    case kStretchBlt:
    case kAlphaBlend: {
        const QRectF dest(r.i32(24), r.i32(28), r.i32(32), r.i32(36));
        // In an alpha blend record the field at 40 holds the blend settings, not a raster
        // operation, so it must not be read as one.
        const std::uint32_t rop = type == kAlphaBlend ? kSrcCopy : r.u32(40);
        if (r.u32(88) == 0) { // no source bitmap: a pattern transfer
            canvas.patBlt(dest, rop);
            break;
        }
        const QImage image = bitmapAt(r, 84, int(r.u32(80)), canvas);
        // A plain BitBlt does not scale and its record ends before any source size, so the
        // destination's size serves for both. The other two carry their own at 100 and 104.
        const double width = type == kBitBlt ? dest.width() : r.i32(100);
        const double height = type == kBitBlt ? dest.height() : r.i32(104);
        canvas.stretchBlt(image, QRectF(r.i32(44), r.i32(48), width, height), dest, rop);
        break;
    }
    case kStretchDiBits: {
        const QImage image = bitmapAt(r, 48, int(r.u32(64)), canvas);
        // Leaves before dibSource, which needs the image's real height to turn the rows round.
        if (image.isNull()) {
            break;
        }
        const QRectF source =
            dibSource(image, bottomUp(r, 48), r.i32(32), r.i32(36), r.i32(40), r.i32(44));
        canvas.stretchBlt(image, source, QRectF(r.i32(24), r.i32(28), r.i32(72), r.i32(76)),
                          r.u32(68));
        break;
    }
    case kSetDiBitsToDevice: {
        // The bits hold only the scan lines from iStartScan on, cScans of them.
        const QImage band = bitmapAt(r, 48, int(r.u32(64)), canvas);
        if (band.isNull()) {
            break;
        }
        // First row of the whole bitmap that the band contains; subtracting it makes the source
        // row relative to the band. With a band of 40 rows, start 20, source y 30 and height 10,
        // the top edge is 40 - 10 - 10 = 20 for a bottom-up bitmap and 10 for a top-down one.
        const double startScan = r.u32(68);
        const double width = r.i32(40);
        const double height = r.i32(44);
        const bool fromBottom = bottomUp(r, 48);
        // Rows of the whole bitmap, counted as the source rectangle counts them.
        const double y =
            fromBottom ? band.height() - (r.i32(36) - startScan) - height : r.i32(36) - startScan;
        // Source and destination share one width and height, because this record copies without
        // scaling.
        canvas.stretchBlt(band, QRectF(r.i32(32), y, width, height),
                          QRectF(r.i32(24), r.i32(28), width, height), kSrcCopy);
        break;
    }
    case kExtTextOutA:
    case kExtTextOutW:
        playText(r, canvas, type == kExtTextOutW);
        break;
    case kSmallTextOut:
        playSmallText(r, canvas);
        break;
    default:
        break; // records that change nothing we draw, and unknown ones
    }
}

// Places the reference-device frame on the target. A target the frame's size rounded gets
// whole pixels, so a bitmap recorded at its own size comes back unchanged.
QTransform frameToTarget(const QRectF& frame, const QRectF& target) {
    // Works out scale and offset for one axis. Sizes less than 1 apart, such as 799.6 and 800,
    // take scale 1 and a whole-number start. Otherwise a frame from 100 to 500 on a target from 0
    // to 800 gets scale 2 and offset -200, which sends 100 to 0 and 500 to 800.
    auto axis = [](double start, double size, double targetStart, double targetSize, double& scale,
                   double& offset) {
        if (std::abs(size - targetSize) < 1) {
            scale = 1;
            offset = targetStart - std::round(start);
        } else {
            scale = targetSize / size;
            offset = targetStart - start * scale;
        }
    };
    double sx, ox, sy, oy;
    // The axes are settled separately, so one may keep its size while the other is stretched.
    axis(frame.left(), frame.width(), target.left(), target.width(), sx, ox);
    axis(frame.top(), frame.height(), target.top(), target.height(), sy, oy);
    return QTransform(sx, 0, 0, sy, ox, oy);
}

} // namespace

// Walks the records in file order and draws each through one canvas, which carries the state from
// record to record. Damage or a spent budget ends the walk quietly, and what was drawn by then
// stays.
void playEmf(const MetafileData& metafile, QPainter& painter, const QRectF& target) {
    // Besides having nothing to draw, an empty frame would make frameToTarget divide by zero.
    if (target.isEmpty() || metafile.frame.isEmpty()) {
        return;
    }
    // Declared before the canvas that is given it, so it is destroyed after the canvas.
    metafile::Budget budget;
    Canvas::Setup setup;
    setup.deviceToTarget = frameToTarget(metafile.frame, target);
    setup.pixelsPerMmX = metafile.devicePixelsPerMmX;
    setup.pixelsPerMmY = metafile.devicePixelsPerMmY;
    Canvas canvas(painter, target, setup, budget);
    // Must come before the first record: createObject drops objects whose index lies outside the
    // table.
    canvas.objects().resize(std::size_t(metafile.objectSlots));

    const auto* data = reinterpret_cast<const std::uint8_t*>(metafile.bytes.constData());
    const std::size_t size = std::size_t(metafile.bytes.size());
    std::size_t pos = metafile.records;
    // A record needs 8 bytes for type and length. The subtraction is unsigned, so the starting
    // position must not lie beyond the end of the data; the length check below keeps this true
    // afterwards.
    while (size - pos >= 8 && !canvas.exhausted()) {
        const Record header(data + pos, 8);
        const std::uint32_t type = header.u32(0);
        const std::size_t length = header.u32(4);
        // A length under 8 could leave the loop standing still, and one past the end would read
        // outside the data. countRecord comes last, so only records that pass the other tests are
        // counted.
        if (length < 8 || length > size - pos || type == kEof || !canvas.countRecord()) {
            break;
        }
        if (type != kHeader) {
            // The view covers just this record, so the offsets stored in it are resolved against
            // its own start and length.
            playRecord(type, Record(data + pos, length), canvas);
        }
        pos += length;
    }
}

} // namespace vellumark
