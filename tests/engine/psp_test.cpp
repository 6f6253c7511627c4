#include "error.h"
#include "fixtures.h"
#include "formats/picture_container.h"
#include "formats/readers.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include <zlib.h>

using namespace vellumark;

namespace {

enum : int { kNone = 0, kRle = 1, kLz77 = 2 };

void appendU16(QByteArray& out, unsigned value) {
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void appendU32(QByteArray& out, std::uint32_t value) {
    appendU16(out, value & 0xFFFF);
    appendU16(out, value >> 16);
}

void appendRect(QByteArray& out, const QRect& r) {
    appendU32(out, std::uint32_t(r.left()));
    appendU32(out, std::uint32_t(r.top()));
    appendU32(out, std::uint32_t(r.left() + r.width()));
    appendU32(out, std::uint32_t(r.top() + r.height()));
}

// One channel of a layer: bitmap type 0 (pixels) or 1 (transparency mask), channel type 0
// (indices or grey) or 1 to 3 (red, green, blue), and one byte a pixel or packed indices.
struct PspChannel {
    int bitmapType = 0;
    int channelType = 0;
    std::function<unsigned(int x, int y)> value;
};

struct PspLayer {
    QRect rect;
    int opacity = 255;
    bool visible = true;
    int type = -1; // default: raster for the file's version
    std::vector<PspChannel> channels;
};

struct PspSpec {
    int major = 5;
    int width = 5;
    int height = 3;
    int compression = kNone;
    int depth = 24;
    bool greyscale = false;
    std::vector<QRgb> palette;
    std::vector<PspLayer> layers;
};

QByteArray compress(const QByteArray& plain, int compression) {
    if (compression == kRle) {
        QByteArray out;
        qsizetype i = 0;
        while (i < plain.size()) {
            qsizetype run = 1;
            while (i + run < plain.size() && plain[i + run] == plain[i] && run < 127) {
                ++run;
            }
            if (run >= 2) {
                out.append(char(128 + run));
                out.append(plain[i]);
            } else {
                run = 1;
                out.append(char(1));
                out.append(plain[i]);
            }
            i += run;
        }
        return out;
    }
    if (compression == kLz77) {
        uLongf size = compressBound(uLong(plain.size()));
        QByteArray out(qsizetype(size), '\0');
        compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(plain.constData()), uLong(plain.size()), 9);
        out.resize(qsizetype(size));
        return out;
    }
    return plain;
}

// A block: "~BK\0", its id, (version 3: the size of its first chunk,) its length.
QByteArray block(int major, int id, const QByteArray& body, std::uint32_t firstChunk) {
    QByteArray out("~BK\0", 4);
    appendU16(out, unsigned(id));
    if (major <= 3) {
        appendU32(out, firstChunk);
    }
    appendU32(out, std::uint32_t(body.size()));
    return out + body;
}

QByteArray channelBlock(const PspSpec& s, const PspLayer& layer, const PspChannel& channel) {
    const int w = layer.rect.width();
    const int h = layer.rect.height();
    const bool packed = channel.bitmapType == 0 && s.depth < 8;
    const int rowBytes = packed ? (w * s.depth + 7) / 8 : w;
    // Uncompressed rows are padded to four bytes.
    const int stride = s.compression == kNone ? (rowBytes + 3) / 4 * 4 : rowBytes;
    QByteArray plain(stride * h, '\0');
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned v = channel.value(x, y);
            if (packed) {
                const int bit = x * s.depth;
                plain[y * stride + bit / 8] =
                    char(plain[y * stride + bit / 8] | (v << (8 - s.depth - bit % 8)));
            } else {
                plain[y * stride + x] = char(v);
            }
        }
    }
    const QByteArray data = compress(plain, s.compression);
    QByteArray chunk;
    if (s.major >= 4) {
        appendU32(chunk, 16);
    }
    appendU32(chunk, std::uint32_t(data.size()));
    appendU32(chunk, std::uint32_t(plain.size()));
    appendU16(chunk, unsigned(channel.bitmapType));
    appendU16(chunk, unsigned(channel.channelType));
    return block(s.major, 5, chunk + data, std::uint32_t(chunk.size()));
}

QByteArray layerBlock(const PspSpec& s, const PspLayer& layer) {
    QByteArray info;
    if (s.major >= 4) {
        appendU32(info, 0); // chunk size, set below
        appendU16(info, 5);
        info.append("Layer");
    } else {
        QByteArray name("Layer");
        name.resize(256, '\0');
        info += name;
    }
    const int rasterType = s.major >= 4 ? 1 : 0;
    info.append(char(layer.type >= 0 ? layer.type : rasterType));
    appendRect(info, layer.rect); // image rectangle
    appendRect(info, layer.rect); // saved image rectangle
    info.append(char(layer.opacity));
    info.append('\0');                        // blend mode: normal
    info.append(char(layer.visible ? 1 : 0)); // visibility or flags
    info.append('\0');                        // transparency protected
    info.append('\0');                        // link group
    appendRect(info, QRect());                // mask rectangle
    appendRect(info, QRect());                // saved mask rectangle
    info.append(QByteArray(3, '\0'));         // mask linked, disabled, invert on blend
    appendU16(info, 0);                       // blend ranges
    info.append(QByteArray(40, '\0'));
    int masks = 0;
    for (const PspChannel& c : layer.channels) {
        masks += c.bitmapType == 1;
    }
    const unsigned bitmaps = masks ? 2 : 1;
    if (s.major >= 4) {
        const QByteArray size = [&] {
            QByteArray b;
            appendU32(b, std::uint32_t(info.size()));
            return b;
        }();
        info.replace(0, 4, size);
        appendU32(info, 8); // bitmap chunk
        appendU16(info, bitmaps);
        appendU16(info, unsigned(layer.channels.size()));
    } else {
        appendU16(info, bitmaps);
        appendU16(info, unsigned(layer.channels.size()));
    }
    const std::uint32_t infoSize = std::uint32_t(info.size());
    QByteArray body = info;
    for (const PspChannel& c : layer.channels) {
        body += channelBlock(s, layer, c);
    }
    return block(s.major, 4, body, infoSize);
}

QByteArray makePsp(const PspSpec& s) {
    QByteArray file("Paint Shop Pro Image File\n\x1a", 27);
    file.resize(32, '\0');
    appendU16(file, unsigned(s.major));
    appendU16(file, 0);

    QByteArray attributes;
    if (s.major >= 4) {
        appendU32(attributes, 46);
    }
    appendU32(attributes, std::uint32_t(s.width));
    appendU32(attributes, std::uint32_t(s.height));
    attributes.append(QByteArray(8, '\0')); // resolution
    attributes.append('\0');                // its unit
    appendU16(attributes, unsigned(s.compression));
    appendU16(attributes, unsigned(s.depth));
    appendU16(attributes, 1);
    appendU32(attributes, s.depth == 24 ? 1u << 24 : 1u << s.depth);
    attributes.append(char(s.greyscale ? 1 : 0));
    appendU32(attributes, 0);
    appendU32(attributes, 0);
    appendU16(attributes, unsigned(s.layers.size()));
    if (s.major >= 4) {
        appendU32(attributes, 1); // raster layers
    }
    file += block(s.major, 0, attributes, std::uint32_t(attributes.size()));

    if (!s.palette.empty()) {
        QByteArray palette;
        if (s.major >= 4) {
            appendU32(palette, 8);
        }
        appendU32(palette, std::uint32_t(s.palette.size()));
        for (QRgb c : s.palette) {
            palette.append(char(qBlue(c)));
            palette.append(char(qGreen(c)));
            palette.append(char(qRed(c)));
            palette.append('\0');
        }
        file += block(s.major, 2, palette, s.major >= 4 ? 8 : 4);
    }
    QByteArray layers;
    for (const PspLayer& layer : s.layers) {
        layers += layerBlock(s, layer);
    }
    file += block(s.major, 3, layers, 0);
    return file;
}

QRgb patternColour(int x, int y) {
    return qRgb(x < 2 ? 250 : 40 * x, 90 * y, 33);
}

PspLayer rgbLayer(const QRect& rect, const std::function<QRgb(int, int)>& colour) {
    PspLayer layer;
    layer.rect = rect;
    for (int channel = 1; channel <= 3; ++channel) {
        layer.channels.push_back(
            {0, channel, [colour, channel](int x, int y) {
                 const QRgb c = colour(x, y);
                 return unsigned(channel == 1 ? qRed(c) : channel == 2 ? qGreen(c) : qBlue(c));
             }});
    }
    return layer;
}

struct PspCase {
    const char* name;
    PspSpec spec;
    std::function<QRgb(int x, int y)> expected;
};

std::vector<PspCase> pspCases() {
    std::vector<PspCase> cases;
    for (int major : {3, 5}) {
        for (int compression : {kNone, kRle, kLz77}) {
            PspSpec s;
            s.major = major;
            s.compression = compression;
            s.layers = {rgbLayer(QRect(0, 0, 5, 3), patternColour)};
            static const char* kNames[2][3] = {
                {"Version3Uncompressed", "Version3Rle", "Version3Lz77"},
                {"Version5Uncompressed", "Version5Rle", "Version5Lz77"}};
            cases.push_back({kNames[major == 5][compression], s, patternColour});
        }
    }
    PspSpec palette;
    palette.depth = 8;
    palette.compression = kRle;
    palette.palette = {qRgb(0, 0, 0), qRgb(255, 0, 0), qRgb(0, 128, 255), qRgb(9, 8, 7)};
    PspLayer indexed;
    indexed.rect = QRect(0, 0, 5, 3);
    indexed.channels = {{0, 0, [](int x, int y) { return unsigned((x + y) % 4); }}};
    palette.layers = {indexed};
    cases.push_back({"Palette8Bit", palette,
                     [p = palette.palette](int x, int y) { return p[std::size_t((x + y) % 4)]; }});

    PspSpec fourBit = palette;
    fourBit.depth = 4;
    fourBit.compression = kNone;
    cases.push_back({"Palette4Bit", fourBit,
                     [p = palette.palette](int x, int y) { return p[std::size_t((x + y) % 4)]; }});

    PspSpec grey;
    grey.depth = 8;
    grey.greyscale = true;
    grey.compression = kLz77;
    PspLayer levels;
    levels.rect = QRect(0, 0, 5, 3);
    levels.channels = {{0, 0, [](int x, int y) { return unsigned(x * 50 + y); }}};
    grey.layers = {levels};
    cases.push_back(
        {"Greyscale", grey, [](int x, int y) { return qRgb(x * 50 + y, x * 50 + y, x * 50 + y); }});

    // A top layer over part of the background, with a hole in its mask; a hidden layer and
    // one of a kind with no pixels change nothing.
    PspSpec stack;
    stack.compression = kRle;
    PspLayer background = rgbLayer(QRect(0, 0, 5, 3), [](int, int) { return qRgb(0, 0, 255); });
    PspLayer top = rgbLayer(QRect(2, 1, 3, 2), [](int, int) { return qRgb(255, 255, 0); });
    top.channels.push_back({1, 0, [](int x, int y) { return x == 0 && y == 0 ? 0u : 255u; }});
    PspLayer hidden = rgbLayer(QRect(0, 0, 5, 3), [](int, int) { return qRgb(1, 2, 3); });
    hidden.visible = false;
    PspLayer vector = rgbLayer(QRect(0, 0, 5, 3), [](int, int) { return qRgb(4, 5, 6); });
    vector.type = 3;
    stack.layers = {background, top, hidden, vector};
    cases.push_back({"LayersMergedFromTheBottom", stack, [](int x, int y) {
                         const bool onTop = x >= 2 && y >= 1 && !(x == 2 && y == 1);
                         return onTop ? qRgb(255, 255, 0) : qRgb(0, 0, 255);
                     }});
    return cases;
}

class PspVariantTest : public ::testing::TestWithParam<PspCase> {};

TEST_P(PspVariantTest, DecodesToTheExpectedPixels) {
    const PspCase& c = GetParam();
    const auto graphic = readPsp({fixtures::bytesOf(makePsp(c.spec)), {}});
    EXPECT_EQ(graphic->kind(), GraphicKind::PaintShopPro);
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), QSize(c.spec.width, c.spec.height));
    for (int y = 0; y < c.spec.height; ++y) {
        for (int x = 0; x < c.spec.width; ++x) {
            EXPECT_EQ(fixtures::rgbAt(image, x, y), c.expected(x, y) & 0xFFFFFF)
                << "at " << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, PspVariantTest, ::testing::ValuesIn(pspCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PspReader, UncoveredAndTranslucentPartsTurnWhite) {
    PspSpec s;
    PspLayer half = rgbLayer(QRect(0, 0, 2, 3), [](int, int) { return qRgb(200, 0, 0); });
    half.opacity = 128;
    PspLayer solid = rgbLayer(QRect(2, 0, 1, 3), [](int, int) { return qRgb(0, 200, 0); });
    s.layers = {half, solid};
    PictureContainer picture;
    picture.loadFromBytes(fixtures::bytesOf(makePsp(s)), "art.PSP");
    EXPECT_EQ(picture.graphic()->kind(), GraphicKind::PaintShopPro);
    ConvertTo24Bit(picture);
    const QImage& bitmap = *picture.bitmap();
    EXPECT_NEAR(qRed(bitmap.pixel(0, 0)), 227, 2);
    EXPECT_NEAR(qGreen(bitmap.pixel(0, 0)), 127, 2);
    EXPECT_EQ(fixtures::rgbAt(bitmap, 2, 2), 0x00C800u);
    EXPECT_EQ(fixtures::rgbAt(bitmap, 4, 1), 0xFFFFFFu);
}

PspSpec plainSpec() {
    PspSpec s;
    s.layers = {rgbLayer(QRect(0, 0, 5, 3), patternColour)};
    return s;
}

// Offset of the first channel's compressed length in a version 5 file of plainSpec.
qsizetype firstChannelLengthAt(const QByteArray& file) {
    const qsizetype channel = file.indexOf(QByteArray("~BK\0\x05\x00", 6));
    return channel + 10 + 4;
}

std::vector<fixtures::DamagedFile> damagedPsps() {
    using fixtures::cutAt;
    return {
        {"Empty", cutAt(0), "Paint Shop Pro: the file is empty"},
        {"NotPsp", [](QByteArray) { return QByteArray("Paint Shop Pro Palette\n"); },
         "Paint Shop Pro: the file does not start with the Paint Shop Pro signature"},
        {"InsideHeader", cutAt(33), "Paint Shop Pro: the file is cut short inside its header"},
        {"InsideAttributes", cutAt(60), nullptr},
        {"InsideChannelData", [](QByteArray file) { return file.left(file.size() - 4); }, nullptr},
        {"OldVersion",
         [](QByteArray file) {
             file[32] = 2;
             return file;
         },
         "Paint Shop Pro: file format version 2 is not supported"},
        {"HugeDimensions",
         [](QByteArray file) {
             // Width and height follow the block header and the chunk size.
             file.replace(36 + 10 + 4, 8, QByteArray("\xA0\x86\x01\x00\xA0\x86\x01\x00", 8));
             return file;
         },
         "Paint Shop Pro: picture of 100000 x 100000 pixels is too large to open"},
        {"ChannelTooSmallForItsLayer",
         [](QByteArray file) {
             const qsizetype at = firstChannelLengthAt(file);
             file.replace(at, 4, QByteArray("\x02\x00\x00\x00", 4));
             return file;
         },
         "Paint Shop Pro: the file is cut short: a channel of 2 bytes cannot hold a layer of 5 "
         "x 3 pixels"},
        {"NoBlockHeader",
         [](QByteArray file) {
             file[36] = 'X';
             return file;
         },
         "Paint Shop Pro: no block header at offset 36"},
        {"NoLayers",
         [](QByteArray file) { return file.left(file.indexOf(QByteArray("~BK\0\x03", 5), 36)); },
         "Paint Shop Pro: the file holds no visible raster layer"},
    };
}

class PspDamageTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(PspDamageTest, FailsWithAPspMessageAndKeepsTheContainer) {
    const QByteArray file = GetParam().damage(makePsp(plainSpec()));
    fixtures::expectDamagedFileFails(readPsp, file, "damaged.psp",
                                     "Paint Shop Pro: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, PspDamageTest, ::testing::ValuesIn(damagedPsps()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
