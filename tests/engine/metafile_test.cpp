#include "error.h"
#include "fixtures.h"
#include "formats/picture_container.h"
#include "formats/readers.h"

#include "formats/writers.h"
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <cstdint>

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace vellumark;

namespace {

void appendU16(QByteArray& out, unsigned value) {
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void appendU32(QByteArray& out, std::uint32_t value) {
    appendU16(out, value & 0xFFFF);
    appendU16(out, value >> 16);
}

// Little-endian 32-bit fields.
QByteArray fields(std::initializer_list<std::int64_t> values) {
    QByteArray out;
    for (std::int64_t v : values) {
        appendU32(out, std::uint32_t(v));
    }
    return out;
}

// Little-endian 16-bit fields.
QByteArray words(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) {
        appendU16(out, unsigned(v));
    }
    return out;
}

std::uint32_t colourRef(QRgb c) {
    return std::uint32_t(qRed(c)) | (std::uint32_t(qGreen(c)) << 8) |
           (std::uint32_t(qBlue(c)) << 16);
}

// A device-independent bitmap of a picture: the 40-byte header, then rows padded to four
// bytes, bottom row first unless topDown.
struct Dib {
    QByteArray info;
    QByteArray bits;
    QByteArray packed() const { return info + bits; }
};

Dib makeDib(const QImage& picture, int bitsPerPixel = 24, bool topDown = false) {
    const int w = picture.width();
    const int h = picture.height();
    Dib dib;
    dib.info = fields({40, w, topDown ? -h : h});
    appendU16(dib.info, 1);
    appendU16(dib.info, unsigned(bitsPerPixel));
    dib.info += fields({0, 0, 0, 0, 0, 0});
    const int bytes = bitsPerPixel / 8;
    const int stride = (w * bytes + 3) / 4 * 4;
    for (int row = 0; row < h; ++row) {
        const int y = topDown ? row : h - 1 - row;
        QByteArray line(stride, '\0');
        for (int x = 0; x < w; ++x) {
            const QRgb c = picture.pixel(x, y);
            line[x * bytes] = char(qBlue(c));
            line[x * bytes + 1] = char(qGreen(c));
            line[x * bytes + 2] = char(qRed(c));
        }
        dib.bits += line;
    }
    return dib;
}

// --- EMF -------------------------------------------------------------------------------------

enum : std::uint32_t {
    kEmrPolygon16 = 86,
    kEmrPolyPolygon16 = 91,
    kEmrSetWindowExtEx = 9,
    kEmrSetViewportExtEx = 11,
    kEmrSetMapMode = 17,
    kEmrSetBkMode = 18,
    kEmrSetTextColor = 24,
    kEmrMoveToEx = 27,
    kEmrIntersectClipRect = 30,
    kEmrSaveDc = 33,
    kEmrRestoreDc = 34,
    kEmrSelectObject = 37,
    kEmrCreatePen = 38,
    kEmrCreateBrushIndirect = 39,
    kEmrEllipse = 42,
    kEmrRectangle = 43,
    kEmrRoundRect = 44,
    kEmrLineTo = 54,
    kEmrBeginPath = 59,
    kEmrEndPath = 60,
    kEmrCloseFigure = 61,
    kEmrFillPath = 62,
    kEmrBitBlt = 76,
    kEmrSetDiBitsToDevice = 80,
    kEmrStretchDiBits = 81,
    kEmrExtCreateFontIndirectW = 82,
    kEmrExtTextOutW = 84,
};

constexpr std::uint32_t kSrcCopy = 0x00CC0020;
constexpr std::uint32_t kNullPen = 0x80000008;
constexpr std::uint32_t kBlackPen = 0x80000007;

struct Emf {
    QByteArray records;
    int count = 0;
    int handles = 8;

    void add(std::uint32_t type, QByteArray params) {
        params.append(QByteArray((4 - params.size() % 4) % 4, '\0'));
        records += fields({type, 8 + params.size()}) + params;
        ++count;
    }

    // A picture of width x height pixels framed at the screen's resolution, as the writer
    // frames it, on a reference device of 96 dpi.
    QByteArray build(int width, int height) const {
        const vellumark::ReferenceDevice screen = vellumark::screenReferenceDevice();
        const std::int64_t frameRight = vellumark::frameHundredthsOfMm(
            width, screen.millimetres.width(), screen.pixels.width());
        const std::int64_t frameBottom = vellumark::frameHundredthsOfMm(
            height, screen.millimetres.height(), screen.pixels.height());
        QByteArray end = fields({14, 20, 0, 16, 20});
        const std::int64_t total = 88 + records.size() + end.size();
        QByteArray header = fields({1, 88, 0, 0, width - 1, height - 1, 0, 0, frameRight,
                                    frameBottom, 0x464D4520, 0x10000, total, count + 2});
        appendU16(header, unsigned(handles));
        appendU16(header, 0);
        header += fields({0, 0, 0, 960, 960, 254, 254});
        return header + records + end;
    }

    void brush(std::uint32_t index, QRgb colour) {
        add(kEmrCreateBrushIndirect, fields({index, 0, colourRef(colour), 0}));
        add(kEmrSelectObject, fields({index}));
    }
    void rectangle(int l, int t, int r, int b) { add(kEmrRectangle, fields({l, t, r, b})); }

    // StretchDIBits of a whole bitmap to (x, y) at w x h.
    void stretchDiBits(const Dib& dib, int x, int y, int w, int h, int srcW, int srcH) {
        const std::int64_t infoAt = 80;
        const std::int64_t bitsAt = infoAt + dib.info.size();
        add(kEmrStretchDiBits, fields({0, 0, 0, 0, x, y, 0, 0, srcW, srcH, infoAt, dib.info.size(),
                                       bitsAt, dib.bits.size(), 0, kSrcCopy, w, h}) +
                                   dib.info + dib.bits);
    }
};

QImage render(const QByteArray& file, const char* name) {
    PictureContainer picture;
    picture.loadFromBytes(fixtures::bytesOf(file), QString::fromLatin1(name));
    EXPECT_EQ(picture.graphic()->kind(), GraphicKind::Metafile);
    ConvertTo24Bit(picture);
    EXPECT_NE(picture.bitmap(), nullptr);
    return picture.bitmap() ? *picture.bitmap() : QImage();
}

void expectSamePixels(const QImage& actual, const QImage& expected, QPoint at) {
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            ASSERT_EQ(fixtures::rgbAt(actual, at.x() + x, at.y() + y),
                      fixtures::rgbAt(expected, x, y))
                << "at " << at.x() + x << ", " << at.y() + y;
        }
    }
}

TEST(EmfReader, BitmapDrawnAtItsOwnSizeComesBackUnchanged) {
    // What the EMF writer makes of a picture: the bitmap stretched once to its own size.
    const QImage picture = fixtures::patternImage(24, 12, QImage::Format_RGB32);
    Emf emf;
    emf.stretchDiBits(makeDib(picture), 0, 0, 24, 12, 24, 12);
    const QByteArray file = emf.build(24, 12);
    for (const char* name : {"picture.emf", "picture.wmf"}) {
        const QImage bitmap = render(file, name);
        ASSERT_EQ(bitmap.size(), QSize(24, 12)) << name;
        EXPECT_EQ(bitmap.format(), QImage::Format_BGR888);
        expectSamePixels(bitmap, picture, QPoint(0, 0));
    }
}

TEST(EmfReader, PartOfATopDownBitmapByBitBlt) {
    const QImage picture = fixtures::patternImage(8, 6, QImage::Format_RGB32);
    const Dib dib = makeDib(picture, 32, true);
    Emf emf;
    // Source from (2, 1), 5 x 4 pixels, to (10, 3).
    const std::int64_t infoAt = 100;
    emf.add(kEmrBitBlt, fields({0,
                                0,
                                0,
                                0,
                                10,
                                3,
                                5,
                                4,
                                kSrcCopy,
                                2,
                                1,
                                0x3F800000,
                                0,
                                0,
                                0x3F800000,
                                0,
                                0,
                                0,
                                0,
                                infoAt,
                                dib.info.size(),
                                infoAt + dib.info.size(),
                                dib.bits.size()}) +
                            dib.info + dib.bits);
    const QImage bitmap = render(emf.build(24, 12), "blt.emf");
    expectSamePixels(bitmap, picture.copy(2, 1, 5, 4), QPoint(10, 3));
    EXPECT_EQ(fixtures::rgbAt(bitmap, 9, 3), 0xFFFFFFu);
}

TEST(EmfReader, SetDiBitsToDevice) {
    const QImage picture = fixtures::patternImage(6, 5, QImage::Format_RGB32);
    const Dib dib = makeDib(picture);
    Emf emf;
    const std::int64_t infoAt = 76;
    emf.add(kEmrSetDiBitsToDevice, fields({0, 0, 0, 0, 1, 2, 0, 0, 6, 5, infoAt, dib.info.size(),
                                           infoAt + dib.info.size(), dib.bits.size(), 0, 0, 5}) +
                                       dib.info + dib.bits);
    expectSamePixels(render(emf.build(24, 12), "dev.emf"), picture, QPoint(1, 2));
}

TEST(EmfReader, PensBrushesAndShapes) {
    Emf emf;
    emf.brush(1, qRgb(255, 0, 0));
    emf.add(kEmrSelectObject, fields({kNullPen}));
    emf.rectangle(2, 2, 10, 8); // without a pen: x 2 to 8, y 2 to 6
    emf.add(kEmrSelectObject, fields({kBlackPen}));
    emf.brush(2, qRgb(0, 255, 0));
    emf.add(kEmrEllipse, fields({20, 0, 40, 20}));
    emf.brush(3, qRgb(0, 0, 255));
    emf.add(kEmrPolygon16, fields({0, 0, 0, 0, 3}) + words({2, 46, 22, 46, 12, 26}));
    emf.add(kEmrRoundRect, fields({26, 26, 46, 46, 10, 10}));
    emf.add(kEmrCreatePen, fields({4, 0, 0, 0, colourRef(qRgb(255, 0, 255))}));
    emf.add(kEmrSelectObject, fields({4}));
    emf.add(kEmrMoveToEx, fields({0, 22}));
    emf.add(kEmrLineTo, fields({47, 22}));
    const QImage bitmap = render(emf.build(48, 48), "shapes.emf");
    ASSERT_EQ(bitmap.size(), QSize(48, 48));
    EXPECT_EQ(fixtures::rgbAt(bitmap, 2, 2), 0xFF0000u);
    EXPECT_EQ(fixtures::rgbAt(bitmap, 8, 6), 0xFF0000u);
    EXPECT_EQ(fixtures::rgbAt(bitmap, 9, 6), 0xFFFFFFu);
    EXPECT_EQ(fixtures::rgbAt(bitmap, 8, 7), 0xFFFFFFu);
    EXPECT_EQ(fixtures::rgbAt(bitmap, 1, 1), 0xFFFFFFu);
    EXPECT_EQ(fixtures::rgbAt(bitmap, 30, 10), 0x00FF00u); // inside the ellipse
    EXPECT_EQ(fixtures::rgbAt(bitmap, 21, 1), 0xFFFFFFu);  // its bounding box's corner
    EXPECT_EQ(fixtures::rgbAt(bitmap, 30, 0), 0x000000u);  // its outline
    EXPECT_EQ(fixtures::rgbAt(bitmap, 12, 40), 0x0000FFu); // inside the triangle
    EXPECT_EQ(fixtures::rgbAt(bitmap, 4, 30), 0xFFFFFFu);  // beside it
    EXPECT_EQ(fixtures::rgbAt(bitmap, 36, 36), 0x0000FFu); // inside the rounded rectangle
    EXPECT_EQ(fixtures::rgbAt(bitmap, 26, 26), 0xFFFFFFu); // cut off by a rounded corner
    EXPECT_EQ(fixtures::rgbAt(bitmap, 5, 22), 0xFF00FFu);  // the line
    EXPECT_EQ(fixtures::rgbAt(bitmap, 5, 23), 0xFFFFFFu);
}

int countPixels(const QImage& image, const QRect& area, QRgb colour) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += fixtures::rgbAt(image, x, y) == (colour & 0xFFFFFF);
        }
    }
    return count;
}

TEST(EmfReader, TextInTheSelectedFontAndColour) {
    Emf emf;
    QByteArray font = fields({5, -20, 0, 0, 0, 700}) + QByteArray(8, '\0');
    QByteArray face;
    for (QChar c : QStringLiteral("DejaVu Sans")) {
        appendU16(face, c.unicode());
    }
    face.resize(64, '\0');
    emf.add(kEmrExtCreateFontIndirectW, font + face);
    emf.add(kEmrSelectObject, fields({5}));
    emf.add(kEmrSetTextColor, fields({colourRef(qRgb(255, 0, 0))}));
    emf.add(kEmrSetBkMode, fields({1})); // transparent
    const QString text = QStringLiteral("HH");
    QByteArray chars;
    for (QChar c : text) {
        appendU16(chars, c.unicode());
    }
    // Reference point (4, 4), two characters at offset 76, no rectangle, no advances.
    emf.add(kEmrExtTextOutW, fields({0, 0, 0, 0, 1, 0, 0, 4, 4, 2, 76, 0, 0, 0, 0, 0, 0}) + chars);
    const QImage bitmap = render(emf.build(48, 48), "text.emf");
    EXPECT_GT(countPixels(bitmap, QRect(4, 4, 30, 22), qRgb(255, 0, 0)), 20);
    EXPECT_EQ(countPixels(bitmap, QRect(0, 30, 48, 18), qRgb(255, 0, 0)), 0);
    EXPECT_EQ(countPixels(bitmap, QRect(0, 0, 48, 3), qRgb(255, 0, 0)), 0);
}

TEST(EmfReader, MappingModeScalesTheWindowToTheViewport) {
    Emf emf;
    emf.add(kEmrSetMapMode, fields({8})); // MM_ANISOTROPIC
    emf.add(kEmrSetWindowExtEx, fields({100, 100}));
    emf.add(kEmrSetViewportExtEx, fields({48, 48}));
    emf.brush(1, qRgb(0, 0, 255));
    emf.add(kEmrSelectObject, fields({kNullPen}));
    emf.rectangle(0, 0, 50, 50);
    const QImage bitmap = render(emf.build(48, 48), "mapped.emf");
    EXPECT_EQ(fixtures::rgbAt(bitmap, 20, 20), 0x0000FFu);
    EXPECT_EQ(fixtures::rgbAt(bitmap, 26, 26), 0xFFFFFFu);
}

TEST(EmfReader, ClippingAndSavedStates) {
    Emf emf;
    emf.brush(1, qRgb(0, 128, 0));
    emf.add(kEmrSelectObject, fields({kNullPen}));
    emf.add(kEmrSaveDc, {});
    emf.add(kEmrIntersectClipRect, fields({0, 0, 10, 10}));
    emf.rectangle(0, 0, 48, 20);
    emf.add(kEmrRestoreDc, fields({-1}));
    emf.rectangle(0, 30, 48, 48);
    const QImage bitmap = render(emf.build(48, 48), "clip.emf");
    EXPECT_EQ(fixtures::rgbAt(bitmap, 5, 5), 0x008000u);
    EXPECT_EQ(fixtures::rgbAt(bitmap, 20, 5), 0xFFFFFFu);
    EXPECT_EQ(fixtures::rgbAt(bitmap, 20, 40), 0x008000u);
}

TEST(EmfReader, FilledPath) {
    Emf emf;
    emf.brush(1, qRgb(255, 128, 0));
    emf.add(kEmrBeginPath, {});
    emf.add(kEmrMoveToEx, fields({4, 4}));
    emf.add(kEmrLineTo, fields({40, 4}));
    emf.add(kEmrLineTo, fields({40, 40}));
    emf.add(kEmrCloseFigure, {});
    emf.add(kEmrEndPath, {});
    emf.add(kEmrFillPath, fields({0, 0, 0, 0}));
    const QImage bitmap = render(emf.build(48, 48), "path.emf");
    EXPECT_EQ(fixtures::rgbAt(bitmap, 30, 10), 0xFF8000u);
    EXPECT_EQ(fixtures::rgbAt(bitmap, 10, 30), 0xFFFFFFu);
}

TEST(EmfReader, UnknownAndAbsurdRecordsAreSkipped) {
    Emf emf;
    emf.add(9999, QByteArray(12, 'x'));
    // Counts far beyond what the records hold.
    emf.add(kEmrPolygon16, fields({0, 0, 0, 0, 0x7FFFFFFF}) + words({1, 2, 3, 4}));
    emf.add(kEmrPolyPolygon16, fields({0, 0, 0, 0, 0x40000000, 0x40000000, 3}));
    // A bitmap claiming 100000 x 100000 pixels with a few bytes of bits.
    const QByteArray hugeInfo = fields({40, 100000, 100000, 0x00180001, 0, 0, 0, 0, 0, 0});
    emf.add(kEmrStretchDiBits,
            fields({0, 0, 0, 0, 0, 0, 0, 0, 10, 10, 80, 40, 120, 8, 0, kSrcCopy, 10, 10}) +
                hugeInfo + QByteArray(8, '\x55'));
    // A font turned by the most negative escapement, a pen wider than any picture.
    emf.add(kEmrExtCreateFontIndirectW,
            fields({6, -2000000000, 0, std::int64_t(INT32_MIN), 0, 400}) + QByteArray(72, '\0'));
    emf.add(kEmrSelectObject, fields({6}));
    emf.add(kEmrCreatePen, fields({7, 0, 2000000000, 0, 0}));
    emf.add(kEmrSelectObject, fields({7}));
    emf.add(kEmrExtTextOutW,
            fields({0, 0, 0, 0, 1, 0, 0, 4, 4, 1, 76, 0, 0, 0, 0, 0, 0}) + words({'W'}));
    emf.rectangle(10, 10, 20, 20);
    // Objects and states that do not exist.
    emf.add(kEmrCreatePen, fields({0xFFFFFFF0, 0, 5, 0, 0}));
    emf.add(kEmrSelectObject, fields({123456}));
    emf.add(kEmrRestoreDc, fields({-1000}));
    emf.add(kEmrSelectObject, fields({kBlackPen}));
    emf.brush(1, qRgb(0, 0, 255));
    emf.rectangle(0, 0, 48, 48);
    const QImage bitmap = render(emf.build(48, 48), "odd.emf");
    EXPECT_EQ(fixtures::rgbAt(bitmap, 24, 24), 0x0000FFu);
}

TEST(EmfReader, DrawingScaledFillsTheTarget) {
    Emf emf;
    emf.brush(1, qRgb(255, 0, 0));
    emf.add(kEmrSelectObject, fields({kNullPen}));
    emf.rectangle(0, 0, 24, 24);
    const QByteArray file = emf.build(48, 48);
    const auto graphic = readMetafile({fixtures::bytesOf(file), {}});
    ASSERT_EQ(graphic->size(), QSize(48, 48));
    QImage canvas(96, 96, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        graphic->draw(painter, QRect(0, 0, 96, 96));
    }
    EXPECT_EQ(fixtures::rgbAt(canvas, 44, 44), 0xFF0000u);
    EXPECT_EQ(fixtures::rgbAt(canvas, 50, 50), 0xFFFFFFu);
    // A copy draws the same.
    const auto copy = graphic->clone();
    EXPECT_EQ(copy->kind(), GraphicKind::Metafile);
    EXPECT_EQ(copy->size(), QSize(48, 48));
}

// --- WMF -------------------------------------------------------------------------------------

enum : unsigned {
    kMetaSetBkMode = 0x0102,
    kMetaSetTextColor = 0x0209,
    kMetaSetWindowOrg = 0x020B,
    kMetaSetWindowExt = 0x020C,
    kMetaLineTo = 0x0213,
    kMetaMoveTo = 0x0214,
    kMetaSelectObject = 0x012D,
    kMetaDeleteObject = 0x01F0,
    kMetaCreatePenIndirect = 0x02FA,
    kMetaCreateFontIndirect = 0x02FB,
    kMetaCreateBrushIndirect = 0x02FC,
    kMetaPolygon = 0x0324,
    kMetaPolyline = 0x0325,
    kMetaEllipse = 0x0418,
    kMetaRectangle = 0x041B,
    kMetaTextOut = 0x0521,
    kMetaDibBitBlt = 0x0940,
    kMetaDibStretchBlt = 0x0B41,
    kMetaSetDibToDev = 0x0D33,
    kMetaStretchDib = 0x0F43,
};

struct Wmf {
    QByteArray records;
    int objects = 8;

    void add(unsigned function, QByteArray params) {
        if (params.size() % 2) {
            params.append('\0');
        }
        appendU32(records, std::uint32_t(3 + params.size() / 2));
        appendU16(records, function);
        records += params;
    }

    QByteArray build() const {
        QByteArray body = records;
        appendU32(body, 3); // end of file
        appendU16(body, 0);
        QByteArray header = words({1, 9, 0x300});
        appendU32(header, std::uint32_t((18 + body.size()) / 2));
        appendU16(header, unsigned(objects));
        appendU32(header, 0);
        appendU16(header, 0);
        return header + body;
    }

    // With the placeable header: the picture spans `box` logical units, `inch` to an inch.
    QByteArray buildPlaceable(int left, int top, int right, int bottom, int inch) const {
        QByteArray placeable;
        appendU32(placeable, 0x9AC6CDD7);
        placeable += words({0, left, top, right, bottom, inch, 0, 0});
        unsigned checksum = 0;
        for (int i = 0; i < 20; i += 2) {
            checksum ^=
                unsigned(std::uint8_t(placeable[i]) | (std::uint8_t(placeable[i + 1]) << 8));
        }
        appendU16(placeable, checksum);
        return placeable + build();
    }

    void brush(QRgb colour) {
        add(kMetaCreateBrushIndirect, words({0}) + fields({colourRef(colour)}) + words({0}));
    }
    void nullPen() { add(kMetaCreatePenIndirect, words({5, 0, 0}) + fields({0})); }
    void select(int index) { add(kMetaSelectObject, words({index})); }
    void rectangle(int l, int t, int r, int b) { add(kMetaRectangle, words({b, r, t, l})); }
};

TEST(WmfReader, PlaceableHeaderGivesTheSize) {
    Wmf wmf;
    wmf.add(kMetaSetWindowOrg, words({0, 0}));
    wmf.add(kMetaSetWindowExt, words({720, 1440}));
    wmf.brush(qRgb(255, 0, 0));
    wmf.select(0);
    wmf.nullPen();
    wmf.select(1);
    wmf.rectangle(0, 0, 720, 720);
    // 1440 x 720 twips: an inch by half an inch.
    const QImage bitmap = render(wmf.buildPlaceable(0, 0, 1440, 720, 1440), "picture.wmf");
    // An inch at the screen's resolution.
    const vellumark::ReferenceDevice screen = vellumark::screenReferenceDevice();
    const int inch = int(std::lround(25.4 * screen.pixels.width() / screen.millimetres.width()));
    const int halfInch =
        int(std::lround(12.7 * screen.pixels.height() / screen.millimetres.height()));
    ASSERT_EQ(bitmap.size(), QSize(inch, halfInch));
    EXPECT_EQ(fixtures::rgbAt(bitmap, inch / 4, halfInch / 2), 0xFF0000u);
    EXPECT_EQ(fixtures::rgbAt(bitmap, halfInch - 2, halfInch - 2), 0xFF0000u);
    EXPECT_EQ(fixtures::rgbAt(bitmap, inch * 3 / 4, halfInch / 2), 0xFFFFFFu);
}

TEST(WmfReader, WithoutPlaceableHeaderTheWindowGivesTheSize) {
    const QImage picture = fixtures::patternImage(40, 20, QImage::Format_RGB32);
    const Dib dib = makeDib(picture);
    Wmf wmf;
    wmf.add(kMetaSetWindowOrg, words({0, 0}));
    wmf.add(kMetaSetWindowExt, words({20, 40}));
    // StretchDIBits: operation, colour usage, source h, w, y, x, destination h, w, y, x.
    wmf.add(kMetaStretchDib,
            fields({kSrcCopy}) + words({0, 20, 40, 0, 0, 20, 40, 0, 0}) + dib.packed());
    for (const char* name : {"plain.wmf", "plain.emf"}) {
        const QImage bitmap = render(wmf.build(), name);
        ASSERT_EQ(bitmap.size(), QSize(40, 20)) << name;
        expectSamePixels(bitmap, picture, QPoint(0, 0));
    }
}

TEST(WmfReader, DibTransfers) {
    const QImage picture = fixtures::patternImage(6, 4, QImage::Format_RGB32);
    const QByteArray packed = makeDib(picture).packed();
    Wmf wmf;
    wmf.add(kMetaSetWindowExt, words({40, 60}));
    // BitBlt: operation, source y, x, height, width, destination y, x.
    wmf.add(kMetaDibBitBlt, fields({kSrcCopy}) + words({0, 0, 4, 6, 1, 2}) + packed);
    // StretchBlt at twice the size: source h, w, y, x, destination h, w, y, x.
    wmf.add(kMetaDibStretchBlt, fields({kSrcCopy}) + words({4, 6, 0, 0, 8, 12, 10, 20}) + packed);
    // SetDIBitsToDevice: usage, scan count, first scan, source y, x, h, w, destination y, x.
    wmf.add(kMetaSetDibToDev, words({0, 4, 0, 0, 0, 4, 6, 30, 40}) + packed);
    const QImage bitmap = render(wmf.build(), "blits.wmf");
    ASSERT_EQ(bitmap.size(), QSize(60, 40));
    expectSamePixels(bitmap, picture, QPoint(2, 1));
    expectSamePixels(bitmap, picture, QPoint(40, 30));
    const QImage doubled = picture.scaled(12, 8);
    expectSamePixels(bitmap, doubled, QPoint(20, 10));
}

TEST(WmfReader, NewObjectsTakeTheLowestFreeSlot) {
    Wmf wmf;
    wmf.add(kMetaSetWindowExt, words({20, 20}));
    wmf.brush(qRgb(255, 0, 0)); // slot 0
    wmf.brush(qRgb(0, 0, 255)); // slot 1
    wmf.add(kMetaDeleteObject, words({0}));
    wmf.brush(qRgb(0, 255, 0)); // slot 0 again
    wmf.nullPen();              // slot 2
    wmf.select(2);
    wmf.select(0);
    wmf.rectangle(0, 0, 10, 20);
    wmf.select(1);
    wmf.rectangle(10, 0, 20, 20);
    const QImage bitmap = render(wmf.build(), "slots.wmf");
    EXPECT_EQ(fixtures::rgbAt(bitmap, 4, 10), 0x00FF00u);
    EXPECT_EQ(fixtures::rgbAt(bitmap, 14, 10), 0x0000FFu);
}

TEST(WmfReader, LinesPolygonsEllipsesAndText) {
    Wmf wmf;
    wmf.add(kMetaSetWindowExt, words({48, 48}));
    wmf.brush(qRgb(0, 0, 255));
    wmf.select(0);
    wmf.add(kMetaPolygon, words({3, 2, 2, 22, 2, 2, 22}));
    wmf.add(kMetaEllipse, words({22, 46, 2, 26}));
    wmf.add(kMetaCreatePenIndirect, words({0, 0, 0}) + fields({colourRef(qRgb(0, 160, 0))}));
    wmf.select(1);
    wmf.add(kMetaPolyline, words({2, 0, 30, 47, 30}));
    wmf.add(kMetaMoveTo, words({34, 0}));
    wmf.add(kMetaLineTo, words({34, 47}));
    wmf.add(kMetaCreateFontIndirect,
            words({-16, 0, 0, 0, 700}) + QByteArray(8, '\0') + QByteArray("DejaVu Sans", 12));
    wmf.select(2);
    wmf.add(kMetaSetTextColor, fields({colourRef(qRgb(255, 0, 0))}));
    wmf.add(kMetaSetBkMode, words({1}));
    wmf.add(kMetaTextOut, words({2}) + QByteArray("HH") + words({36, 2}));
    const QImage bitmap = render(wmf.build(), "mixed.wmf");
    EXPECT_EQ(fixtures::rgbAt(bitmap, 6, 6), 0x0000FFu);   // inside the triangle
    EXPECT_EQ(fixtures::rgbAt(bitmap, 18, 18), 0xFFFFFFu); // beyond its long side
    EXPECT_EQ(fixtures::rgbAt(bitmap, 36, 12), 0x0000FFu); // inside the ellipse
    EXPECT_EQ(fixtures::rgbAt(bitmap, 10, 30), 0x00A000u); // the polyline
    EXPECT_EQ(fixtures::rgbAt(bitmap, 40, 34), 0x00A000u); // the line
    EXPECT_GT(countPixels(bitmap, QRect(2, 36, 30, 12), qRgb(255, 0, 0)), 10);
    EXPECT_EQ(countPixels(bitmap, QRect(0, 0, 48, 30), qRgb(255, 0, 0)), 0);
}

// --- damaged files ---------------------------------------------------------------------------

QByteArray plainWmf() {
    Wmf wmf;
    wmf.add(kMetaSetWindowExt, words({10, 10}));
    wmf.rectangle(1, 1, 8, 8);
    return wmf.build();
}

QByteArray plainEmf() {
    Emf emf;
    emf.rectangle(1, 1, 20, 20);
    return emf.build(24, 24);
}

struct DamagedMetafile {
    const char* name;
    std::function<QByteArray()> file;
    const char* message;
};

std::vector<DamagedMetafile> damagedMetafiles() {
    return {
        {"Empty", [] { return QByteArray(); }, "Metafile: the file is empty"},
        {"NeitherKind", [] { return QByteArray("GIF89a and more bytes than that"); },
         "Metafile: the file is neither a Windows metafile nor an enhanced metafile"},
        {"WmfInsideHeader", [] { return plainWmf().left(12); },
         "Metafile: the file is cut short inside its header"},
        {"WmfInsideRecord", [] { return plainWmf().left(30); },
         "Metafile: the file is cut short inside record 1"},
        {"WmfRecordTooSmall",
         [] {
             QByteArray file = plainWmf();
             file[18] = 2; // the first record's size in words
             return file;
         },
         "Metafile: record 0 is invalid"},
        {"WmfNoSize",
         [] {
             Wmf wmf;
             wmf.rectangle(1, 1, 8, 8);
             return wmf.build();
         },
         "Metafile: the file gives no picture size"},
        // The size in pixels follows the screen's resolution; the refusal is what counts.
        {"WmfHugePlaceableBox", [] { return Wmf().buildPlaceable(0, 0, 32000, 32000, 1); },
         nullptr},
        {"PlaceableInsideHeader", [] { return Wmf().buildPlaceable(0, 0, 10, 10, 96).left(16); },
         "Metafile: the file is cut short inside its header"},
        {"EmfInsideHeader", [] { return plainEmf().left(60); },
         "Metafile: the file is cut short inside its header"},
        {"EmfVeryShort", [] { return plainEmf().left(20); },
         "Metafile: the file is cut short inside its header"},
        {"EmfInsideRecord", [] { return plainEmf().left(100); },
         "Metafile: the file is cut short inside record 1"},
        {"EmfRecordSizeNotWhole",
         [] {
             QByteArray file = plainEmf();
             file[88 + 4] = 23;
             return file;
         },
         "Metafile: record 1 is invalid"},
        {"EmfNoSize",
         [] {
             QByteArray file = plainEmf();
             file.replace(8, 32, QByteArray(32, '\0'));
             file.replace(16, 8, fields({-5, -5}));
             return file;
         },
         "Metafile: the file gives no picture size"},
        {"EmfHugeFrame",
         [] {
             QByteArray file = plainEmf();
             file.replace(32, 8, fields({2000000000, 2000000000}));
             return file;
         },
         nullptr},
    };
}

class MetafileDamageTest : public ::testing::TestWithParam<DamagedMetafile> {};

TEST_P(MetafileDamageTest, FailsWithAMetafileMessageAndKeepsTheContainer) {
    fixtures::expectDamagedFileFails(readMetafile, GetParam().file(), "damaged.wmf",
                                     "Metafile: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, MetafileDamageTest, ::testing::ValuesIn(damagedMetafiles()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MetafileReader, StaysAMetafileUntilConverted) {
    PictureContainer picture;
    picture.loadFromBytes(fixtures::bytesOf(plainEmf()), "a.emf");
    EXPECT_EQ(picture.graphic()->kind(), GraphicKind::Metafile);
    EXPECT_EQ(picture.bitmap(), nullptr);
    EXPECT_EQ(picture.width(), 24);
    ConvertTo24Bit(picture);
    ASSERT_NE(picture.bitmap(), nullptr);
    EXPECT_EQ(picture.graphic()->kind(), GraphicKind::Bitmap);
    EXPECT_EQ(fixtures::rgbAt(*picture.bitmap(), 1, 1), 0x000000u);   // the outline
    EXPECT_EQ(fixtures::rgbAt(*picture.bitmap(), 10, 10), 0xFFFFFFu); // the white brush
}

} // namespace
