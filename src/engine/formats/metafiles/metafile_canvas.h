#pragma once
// The drawing state that metafile records change and the drawing they ask for, shared by the
// WMF and EMF players. Coordinates given to the canvas are logical units of the records.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegion>
#include <QString>
#include <QTransform>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <variant>
#include <vector>

class QPainter;

namespace vellumark::metafile {

// Little-endian fields of one record, with bounds checks: a field outside the record reads
// as zero and marks the record as short, so a handler can skip it.
class Record {
public:
    Record(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t size() const { return size_; }
    const std::uint8_t* data() const { return data_; }
    bool has(std::size_t offset, std::size_t count) const {
        return offset <= size_ && count <= size_ - offset;
    }
    std::uint8_t u8(std::size_t at) const { return has(at, 1) ? data_[at] : 0; }
    std::uint16_t u16(std::size_t at) const {
        return has(at, 2) ? std::uint16_t(data_[at] | (data_[at + 1] << 8)) : 0;
    }
    std::int16_t i16(std::size_t at) const { return std::int16_t(u16(at)); }
    std::uint32_t u32(std::size_t at) const {
        if (!has(at, 4)) {
            return 0;
        }
        const std::uint8_t* p = data_ + at;
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    }
    std::int32_t i32(std::size_t at) const { return std::int32_t(u32(at)); }
    float f32(std::size_t at) const {
        const std::uint32_t raw = u32(at);
        float value;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }
    std::span<const std::uint8_t> bytes(std::size_t at, std::size_t count) const {
        return has(at, count) ? std::span<const std::uint8_t>(data_ + at, count)
                              : std::span<const std::uint8_t>();
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// A COLORREF: red in the lowest byte.
inline QColor colourRef(std::uint32_t value) {
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

struct Pen {
    int style = 0;        // PS_SOLID and the other line styles, low four bits
    double width = 0;     // logical units; 0 draws one pixel wide
    bool cosmetic = true; // always one pixel wide
    int endCap = 0;       // PS_ENDCAP_ROUND, SQUARE (0x100) or FLAT (0x200)
    int join = 0;         // PS_JOIN_ROUND, BEVEL (0x1000) or MITER (0x2000)
    QColor colour = Qt::black;
};

struct Brush {
    int style = 0; // BS_SOLID, BS_NULL, BS_HATCHED, pattern styles
    int hatch = 0;
    QColor colour = Qt::white;
    QImage pattern;
};

struct Font {
    double height = 0; // logical units; negative gives the character height
    double width = 0;
    int escapement = 0; // tenths of a degree, counter-clockwise
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    QString face;
};

struct Palette {
    std::vector<QRgb> entries;
};

// An entry of the object table; monostate is an object we keep only so indices stay right.
using Object = std::variant<std::monostate, Pen, Brush, Font, Palette>;

// Limits on the work one playback does, whatever the records ask for.
struct Budget {
    std::int64_t paintedPixels = 0; // target pixels touched by all drawing
    std::int64_t bitmapPixels = 0;  // pixels of decoded bitmaps
    std::int64_t records = 0;
};

// Raster operations of bitmap and pattern transfers (the high word of a ternary code).
enum : std::uint32_t {
    kRopBlackness = 0x00,
    kRopNotSrcErase = 0x11,
    kRopNotSrcCopy = 0x33,
    kRopSrcErase = 0x44,
    kRopDstInvert = 0x55,
    kRopPatInvert = 0x5A,
    kRopSrcInvert = 0x66,
    kRopSrcAnd = 0x88,
    kRopDest = 0xAA,
    kRopMergePaint = 0xBB,
    kRopMergeCopy = 0xC0,
    kRopSrcCopy = 0xCC,
    kRopSrcPaint = 0xEE,
    kRopPatCopy = 0xF0,
    kRopWhiteness = 0xFF,
};

class Canvas {
public:
    // WMF: the window always maps to the target, whatever viewport or mapping mode the
    // records set. EMF: records address the reference device; deviceToTarget places the
    // frame, and mapping modes follow the device's pixels a millimetre.
    struct Setup {
        bool windowFillsTarget = false;
        QRectF window;
        QTransform deviceToTarget;
        double pixelsPerMmX = 96 / 25.4;
        double pixelsPerMmY = 96 / 25.4;
    };

    Canvas(QPainter& painter, const QRectF& target, const Setup& setup, Budget& budget);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // True once a limit is reached; the players stop then.
    bool exhausted() const;
    bool countRecord();

    // Objects.
    std::vector<Object>& objects() { return objects_; }
    void selectObject(const Object& object);
    void selectStockObject(std::uint32_t index);

    // Attributes.
    void setTextColour(QColor colour) { state_.textColour = colour; }
    void setBackgroundColour(QColor colour) { state_.backgroundColour = colour; }
    void setBackgroundMode(int mode) { state_.opaqueBackground = mode == 2; }
    void setTextAlign(std::uint32_t align) { state_.textAlign = align; }
    void setPolyFillMode(int mode) { state_.winding = mode == 2; }
    void setRop2(int rop) { state_.rop2 = rop; }
    void setStretchMode(int mode) { state_.halftone = mode == 4; }
    void setArcDirection(int direction) { state_.clockwise = direction == 2; }
    std::uint32_t textAlign() const { return state_.textAlign; }
    const std::optional<Palette>& palette() const { return state_.palette; }

    // Mapping.
    void setMapMode(int mode);
    void setWindowOrg(QPointF origin);
    void setWindowExt(QSizeF extent);
    void setViewportOrg(QPointF origin);
    void setViewportExt(QSizeF extent);
    void offsetWindowOrg(QPointF delta);
    void offsetViewportOrg(QPointF delta);
    void scaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
    void scaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
    void setWorldTransform(const QTransform& transform);
    void modifyWorldTransform(const QTransform& transform, int mode);
    QPointF currentPosition() const { return state_.position; }

    // States.
    void saveDc();
    void restoreDc(int which);

    // Clipping, in logical units; device rectangles are in reference-device pixels.
    void intersectClip(const QRectF& rect);
    void excludeClip(const QRectF& rect);
    void offsetClip(QPointF delta);
    void resetClip();
    void selectDeviceClip(const std::vector<QRectF>& rects, int mode);

    // Drawing.
    void moveTo(QPointF point);
    void lineTo(QPointF point);
    void polyline(const QPolygonF& points);
    void polylineTo(const QPolygonF& points);
    void polygon(const QPolygonF& points);
    void polyPolygon(const std::vector<QPolygonF>& polygons);
    void polyPolyline(const std::vector<QPolygonF>& polylines);
    void polyBezier(const QPolygonF& points, bool fromCurrent);
    void rectangle(const QRectF& box);
    void roundRect(const QRectF& box, QSizeF corner);
    void ellipse(const QRectF& box);
    enum class ArcKind { Arc, ArcTo, Chord, Pie };
    void arc(ArcKind kind, const QRectF& box, QPointF start, QPointF end);
    void setPixel(QPointF point, QColor colour);
    void text(QPointF reference, const QString& text, const std::vector<double>& advances,
              std::uint32_t options, const std::optional<QRectF>& rect);
    void patBlt(const QRectF& rect, std::uint32_t rop);
    // Draws src (whole-picture pixel rectangle srcRect) stretched over dest (logical).
    void stretchBlt(const QImage& src, const QRectF& srcRect, const QRectF& dest,
                    std::uint32_t rop);
    // Whether a bitmap of this many pixels may still be decoded; counts it when so.
    bool spendBitmap(std::int64_t pixels);

    // Paths.
    void beginPath();
    void endPath();
    void abortPath();
    void closeFigure();
    void fillPath();
    void strokePath();
    void strokeAndFillPath();
    void selectClipPath(int mode);

private:
    struct State {
        Pen pen;
        Brush brush;
        Font font;
        std::optional<Palette> palette;
        QColor textColour = Qt::black;
        QColor backgroundColour = Qt::white;
        bool opaqueBackground = true;
        std::uint32_t textAlign = 0;
        bool winding = false;
        int rop2 = 13; // R2_COPYPEN
        bool halftone = false;
        bool clockwise = false;
        int mapMode = 1; // MM_TEXT
        QPointF windowOrg;
        QSizeF windowExt{1, 1};
        QPointF viewportOrg;
        QSizeF viewportExt{1, 1};
        QTransform world;
        QPointF position;
        QRegion clip; // target pixels
    };

    QTransform logicalToDevice() const;
    QTransform logicalToTarget() const;
    void applyClip();
    bool axisAligned(const QTransform& transform) const;
    bool spendArea(const QRectF& targetRect);
    QPen makePen(const QTransform& logicalToTarget) const;
    QBrush makeBrush() const;
    bool prepareRop2();
    // Fills and/or strokes a logical shape, or adds it to the open path.
    void draw(const QPainterPath& shape, bool fill, bool stroke);
    void drawDeviceBox(const QRectF& box, bool ellipse, QSizeF corner);
    void addToPath(const QPainterPath& shape, bool continueFigure);
    void paintPath(bool fill, bool stroke);
    QPainterPath arcPath(ArcKind kind, const QRectF& box, QPointF start, QPointF end) const;

    QPainter& painter_;
    QRectF target_;
    QTransform original_;
    Setup setup_;
    Budget& budget_;
    State state_;
    std::vector<State> saved_;
    std::vector<Object> objects_;
    bool pathOpen_ = false;
    QPainterPath path_; // reference-device units
    bool exhausted_ = false;
};

// Decodes a device-independent bitmap: its header and colour table, then its bits. Null
// when the bitmap is malformed, uses colours we do not have, or the budget is spent.
QImage decodeDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits, int usage,
                 Canvas& canvas);
// A packed bitmap: the bits follow the colour table directly.
QImage decodePackedDib(std::span<const std::uint8_t> packed, int usage, Canvas& canvas);

} // namespace vellumark::metafile
