#include "fixtures.h"
#include "formats/writers.h"
#include "picture/colour_reduction.h"

#include <QByteArray>
#include <QImage>
#include <QSet>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include <gif_lib.h>

using namespace vellumark;

namespace {

// The default palette's static colours as the GIF frame must hold them.
const QRgb kFirstTen[10] = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),     qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128),   qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(192, 220, 192), qRgb(166, 202, 240),
};
const QRgb kLastTen[10] = {
    qRgb(255, 251, 240), qRgb(160, 160, 164), qRgb(128, 128, 128), qRgb(255, 0, 0),
    qRgb(0, 255, 0),     qRgb(255, 255, 0),   qRgb(0, 0, 255),     qRgb(255, 0, 255),
    qRgb(0, 255, 255),   qRgb(255, 255, 255),
};

struct GifPicture {
    int width = 0;
    int height = 0;
    QList<QRgb> palette; // the local table
    bool globalTable = false;
    int extensionBlocks = 0;
    QByteArray indices;
};

struct ReadState {
    const QByteArray* data;
    qsizetype at;
};

int readFromByteArray(GifFileType* gif, GifByteType* out, int length) {
    auto* state = static_cast<ReadState*>(gif->UserData);
    const qsizetype count = std::min<qsizetype>(length, state->data->size() - state->at);
    std::memcpy(out, state->data->constData() + state->at, size_t(count));
    state->at += count;
    return int(count);
}

// Decodes the file with giflib, LZW data and all.
GifPicture readWithGiflib(const QByteArray& file) {
    GifPicture picture;
    ReadState state{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&state, readFromByteArray, &error);
    if (!gif) {
        ADD_FAILURE() << "giflib cannot open: " << GifErrorString(error);
        return picture;
    }
    if (DGifSlurp(gif) != GIF_OK) {
        ADD_FAILURE() << "giflib cannot read: " << GifErrorString(gif->Error);
    } else if (gif->ImageCount != 1) {
        ADD_FAILURE() << gif->ImageCount << " pictures";
    } else {
        const SavedImage& image = gif->SavedImages[0];
        picture.width = image.ImageDesc.Width;
        picture.height = image.ImageDesc.Height;
        picture.globalTable = gif->SColorMap != nullptr;
        picture.extensionBlocks = gif->ExtensionBlockCount + image.ExtensionBlockCount;
        if (const ColorMapObject* map = image.ImageDesc.ColorMap) {
            for (int i = 0; i < map->ColorCount; ++i) {
                picture.palette.append(
                    qRgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue));
            }
        }
        picture.indices = QByteArray(reinterpret_cast<const char*>(image.RasterBits),
                                     qsizetype(picture.width) * picture.height);
    }
    DGifCloseFile(gif, &error);
    return picture;
}

// A strict LZW reader: the indices up to the end code, which must come right after the last
// pixel at the width the decoder expects, followed by nothing but zero padding bits.
QByteArray strictLzwDecode(const QByteArray& file, qsizetype pixelCount) {
    const qsizetype tableStart = 13 + 10;
    const int tableSize = 2 << (quint8(file[22]) & 7);
    qsizetype at = tableStart + 3 * tableSize;
    const int minCodeSize = quint8(file[at++]);
    QByteArray data;
    while (at < file.size() && file[at] != 0) {
        data += file.mid(at + 1, quint8(file[at]));
        at += 1 + quint8(file[at]);
    }
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    std::vector<QByteArray> table;
    int width = 0;
    auto reset = [&] {
        table.clear();
        for (int i = 0; i < clearCode + 2; ++i) {
            table.push_back(QByteArray(1, char(i)));
        }
        width = minCodeSize + 1;
    };
    reset();
    qsizetype bit = 0;
    auto read = [&]() -> int {
        if (bit + width > data.size() * 8) {
            return -1;
        }
        int code = 0;
        for (int i = 0; i < width; ++i, ++bit) {
            code |= ((quint8(data[bit / 8]) >> (bit % 8)) & 1) << i;
        }
        return code;
    };
    QByteArray out;
    int previous = -1;
    for (;;) {
        const int code = read();
        if (code < 0) {
            ADD_FAILURE() << "the data ends without an end code";
            return out;
        }
        if (code == clearCode) {
            reset();
            previous = -1;
            continue;
        }
        if (code == endCode) {
            break;
        }
        if (out.size() >= pixelCount) {
            ADD_FAILURE() << "no end code after the last pixel";
            return out;
        }
        QByteArray entry;
        if (code < int(table.size())) {
            entry = table[size_t(code)];
        } else if (code == int(table.size()) && previous >= 0) {
            entry = table[size_t(previous)] + table[size_t(previous)][0];
        } else {
            ADD_FAILURE() << "undefined code " << code;
            return out;
        }
        out += entry;
        if (previous >= 0 && table.size() < 4096) {
            table.push_back(table[size_t(previous)] + entry[0]);
        }
        if (int(table.size()) == (1 << width) && width < 12) {
            ++width;
        }
        previous = code;
    }
    EXPECT_EQ(out.size(), pixelCount);
    EXPECT_LT(data.size() * 8 - bit, 8) << "whole bytes after the end code";
    for (; bit < data.size() * 8; ++bit) {
        EXPECT_EQ((quint8(data[bit / 8]) >> (bit % 8)) & 1, 0) << "padding bit " << bit;
    }
    return out;
}

QByteArray rgbBytes(QRgb colour) {
    const char bytes[3] = {char(qRed(colour)), char(qGreen(colour)), char(qBlue(colour))};
    return QByteArray(bytes, 3);
}

QByteArray indicesOf(const QImage& indexed) {
    QByteArray indices;
    for (int y = 0; y < indexed.height(); ++y) {
        indices.append(reinterpret_cast<const char*>(indexed.constScanLine(y)), indexed.width());
    }
    return indices;
}

// The position of a colour in depth-first octree order: its bits interleaved red, green,
// blue from the most significant bit down.
std::uint32_t octreeOrder(QRgb colour) {
    std::uint32_t key = 0;
    for (int bit = 7; bit >= 0; --bit) {
        key = key << 3 | std::uint32_t((qRed(colour) >> bit) & 1) << 2 |
              std::uint32_t((qGreen(colour) >> bit) & 1) << 1 |
              std::uint32_t((qBlue(colour) >> bit) & 1);
    }
    return key;
}

QImage pictureOf(const std::vector<std::pair<QRgb, int>>& colourCounts) {
    int total = 0;
    for (const auto& [colour, count] : colourCounts) {
        total += count;
    }
    QImage image(total, 1, QImage::Format_BGR888);
    int x = 0;
    for (const auto& [colour, count] : colourCounts) {
        for (int i = 0; i < count; ++i) {
            image.setPixel(x++, 0, colour);
        }
    }
    return image;
}

} // namespace

TEST(GifWriter, FileLayoutAndPaletteFrame) {
    const QImage image = fixtures::patternImage(40, 30, QImage::Format_BGR888);
    const QByteArray file = encodeGif(image);
    ASSERT_GT(file.size(), 13 + 10 + 768 + 2);
    EXPECT_EQ(file.left(6), QByteArray("GIF87a"));
    EXPECT_EQ(file.mid(6, 7), QByteArray("\x28\x00\x1e\x00\x70\x00\x00", 7))
        << "logical screen of the picture's size, no global table";
    EXPECT_EQ(file.mid(13, 10), QByteArray("\x2c\x00\x00\x00\x00\x28\x00\x1e\x00\x87", 10))
        << "one picture at 0,0 with a local table of 256, not interlaced";
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(file.mid(23 + 3 * i, 3), rgbBytes(kFirstTen[i])) << "entry " << i;
        EXPECT_EQ(file.mid(23 + 3 * (246 + i), 3), rgbBytes(kLastTen[i])) << "entry " << 246 + i;
    }
    // The image data: code size 8, sub-blocks up to the empty one, then the trailer.
    qsizetype at = 23 + 768;
    EXPECT_EQ(file[at++], '\x08');
    while (at < file.size() && file[at] != 0) {
        at += 1 + quint8(file[at]);
    }
    EXPECT_EQ(at + 2, file.size()) << "nothing but the trailer after the picture";
    EXPECT_EQ(file.back(), '\x3b');

    const GifPicture back = readWithGiflib(file);
    EXPECT_FALSE(back.globalTable);
    EXPECT_EQ(back.extensionBlocks, 0);
    EXPECT_EQ(back.palette.size(), 256);
}

TEST(GifWriter, BlackAndWhiteTakeIndicesZeroAndEleven) {
    QImage image(6, 4, QImage::Format_BGR888);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            image.setPixel(x, y, (x + y) % 3 == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        }
    }
    const GifPicture back = readWithGiflib(encodeGif(image));
    ASSERT_EQ(back.palette.size(), 256);
    EXPECT_EQ(back.palette[10], qRgb(0, 0, 0));
    EXPECT_EQ(back.palette[11], qRgb(255, 255, 255));
    EXPECT_EQ(back.palette[255], qRgb(255, 255, 255));
    for (int i = 12; i < 246; ++i) {
        EXPECT_EQ(back.palette[i], qRgb(0, 0, 0)) << "unused entry " << i;
    }
    ASSERT_EQ(back.indices.size(), 24);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(int(back.indices[y * 6 + x]), (x + y) % 3 == 0 ? 0 : 11) << x << "," << y;
        }
    }
}

TEST(GifWriter, GiflibDecodesTheLzwData) {
    struct Case {
        const char* name;
        QImage image;
    };
    QImage flat(1000, 700, QImage::Format_BGR888);
    flat.fill(qRgb(40, 90, 200));
    QImage stripes(257, 300, QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y) {
        for (int x = 0; x < stripes.width(); ++x) {
            stripes.setPixel(x, y, qRgb((x * 7) & 0xF0, (y * 3) & 0xE0, (x ^ y) & 0xC0));
        }
    }
    const Case cases[] = {
        {"one pixel", fixtures::patternImage(1, 1, QImage::Format_BGR888)},
        {"noise, many table resets", fixtures::noiseImage(400, 300, QImage::Format_BGR888)},
        {"one colour, long strings", flat},
        {"stripes", stripes},
        {"pattern", fixtures::patternImage(123, 45, QImage::Format_RGB32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage reduced = reduceTo256Colours(c.image);
        const QByteArray file = encodeGif(c.image);
        const GifPicture back = readWithGiflib(file);
        EXPECT_EQ(back.width, c.image.width());
        EXPECT_EQ(back.height, c.image.height());
        EXPECT_EQ(back.palette, reduced.colorTable());
        EXPECT_TRUE(back.indices == indicesOf(reduced));
        EXPECT_TRUE(strictLzwDecode(file, back.indices.size()) == back.indices);
    }
}

TEST(GifWriter, TheEndCodeHasTheWidthTheDecoderExpects) {
    // No pair of neighbouring pixels repeats (block k steps by 2k + 1), so every pixel is a
    // code of its own and the lengths pick where the codes widen and the table fills. The
    // decoder widens after the last pixel's code too; at 4093 and 8443 pixels an end code
    // one bit too narrow would end exactly on a byte boundary and be cut short.
    for (int length : {1, 2, 253, 254, 255, 256, 766, 767, 768, 3838, 3839, 3840, 4093, 8443}) {
        SCOPED_TRACE(length);
        QImage indexed(length, 1, QImage::Format_Indexed8);
        QList<QRgb> palette;
        for (int i = 0; i < 256; ++i) {
            palette.append(qRgb(i, i, i));
        }
        indexed.setColorTable(palette);
        uchar* line = indexed.scanLine(0);
        int value = 0;
        for (int x = 0; x < length; ++x) {
            line[x] = uchar(value);
            value = (value + 2 * (x / 256) + 1) % 256;
        }
        const QByteArray file = encodeGif(indexed);
        EXPECT_TRUE(strictLzwDecode(file, length) == indicesOf(indexed));
        EXPECT_TRUE(readWithGiflib(file).indices == indicesOf(indexed));
    }
}

TEST(GifWriter, PalettedPicturesKeepTheirOwnPalette) {
    QImage indexed(9, 5, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(1, 2, 3), qRgb(200, 0, 0), qRgb(0, 0, 200)});
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 9; ++x) {
            indexed.setPixel(x, y, uint((x * y) % 3));
        }
    }
    GifPicture back = readWithGiflib(encodeGif(indexed));
    EXPECT_EQ(back.palette,
              (QList<QRgb>{qRgb(1, 2, 3), qRgb(200, 0, 0), qRgb(0, 0, 200), qRgb(0, 0, 0)}));
    EXPECT_TRUE(back.indices == indicesOf(indexed));

    QImage mono(10, 3, QImage::Format_MonoLSB);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mono.fill(0);
    mono.setPixel(3, 1, 1);
    back = readWithGiflib(encodeGif(mono));
    EXPECT_TRUE(strictLzwDecode(encodeGif(mono), 30) == back.indices) << "code size 2";
    EXPECT_EQ(back.palette, (QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)}));
    ASSERT_EQ(back.indices.size(), 30);
    EXPECT_EQ(back.indices.count('\x01'), 1);
    EXPECT_EQ(back.indices[13], '\x01');
}

// ---- octree quantisation -----------------------------------------------------------------

TEST(OctreeColours, FewColoursComeBackExactlyInDepthFirstOrder) {
    const QImage image = pictureOf({{qRgb(255, 0, 0), 3},
                                    {qRgb(0, 0, 255), 1},
                                    {qRgb(10, 200, 30), 2},
                                    {qRgb(0, 0, 0), 1},
                                    {qRgb(255, 255, 255), 5}});
    EXPECT_EQ(octreeColours(image), (QList<QRgb>{qRgb(0, 0, 0), qRgb(0, 0, 255), qRgb(10, 200, 30),
                                                 qRgb(255, 0, 0), qRgb(255, 255, 255)}));
}

TEST(OctreeColours, TheNewestReducibleNodeOfTheDeepestLevelIsMergedFirst) {
    // A and B each fill one deepest node with two colours, A first. Then 232 colours with a
    // node each make 236 leaves, and one more colour X forces reductions: the newest nodes
    // (X's and the 232 single-child ones) are merged first without losing a leaf, then B's.
    std::vector<std::pair<QRgb, int>> pixels = {
        {qRgb(0, 0, 0), 1},
        {qRgb(1, 1, 1), 3}, // A
        {qRgb(2, 2, 2), 1},
        {qRgb(3, 3, 3), 3}, // B
    };
    for (int k = 0; k < 232; ++k) {
        pixels.push_back({qRgb(4 + 2 * (k % 100), 50 + 2 * (k / 100), 100), 1});
    }
    pixels.push_back({qRgb(250, 250, 250), 1}); // X
    pixels.push_back({qRgb(251, 251, 251), 1}); // joins X's node, now a leaf
    const QList<QRgb> colours = octreeColours(pictureOf(pixels));

    ASSERT_EQ(colours.size(), 236);
    EXPECT_TRUE(colours.contains(qRgb(0, 0, 0)));
    EXPECT_TRUE(colours.contains(qRgb(1, 1, 1)));
    // B merged: (2 + 3 * 3) / 4 = 2.75, truncated.
    EXPECT_TRUE(colours.contains(qRgb(2, 2, 2)));
    EXPECT_FALSE(colours.contains(qRgb(3, 3, 3)));
    // X's node became a leaf, so its neighbour joined it: (250 + 251) / 2.
    EXPECT_TRUE(colours.contains(qRgb(250, 250, 250)));
    EXPECT_FALSE(colours.contains(qRgb(251, 251, 251)));
    for (int k = 0; k < 232; ++k) {
        EXPECT_TRUE(colours.contains(qRgb(4 + 2 * (k % 100), 50 + 2 * (k / 100), 100))) << k;
    }
}

TEST(OctreeColours, ManyColoursGiveAtMost236InDepthFirstOrder) {
    for (const std::uint32_t seed : {1u, 2u, 77u}) {
        const QList<QRgb> colours =
            octreeColours(fixtures::noiseImage(160, 120, QImage::Format_BGR888, seed));
        EXPECT_LE(colours.size(), 236);
        EXPECT_GT(colours.size(), 100);
        for (int i = 1; i < colours.size(); ++i) {
            EXPECT_LT(octreeOrder(colours[i - 1]), octreeOrder(colours[i])) << i;
        }
    }
    // Fewer leaves may be asked for; even one.
    EXPECT_EQ(octreeColours(fixtures::noiseImage(50, 50, QImage::Format_BGR888), 1).size(), 1);
}

TEST(FramedPalette, DefaultColoursAroundTheQuantisedOnes) {
    QList<QRgb> quantised;
    for (int i = 0; i < 236; ++i) {
        quantised.append(qRgb(i, 255 - i, 7));
    }
    const QList<QRgb> palette = framedPalette(quantised);
    ASSERT_EQ(palette.size(), 256);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(palette[i], kFirstTen[i]) << i;
        EXPECT_EQ(palette[246 + i], kLastTen[i]) << 246 + i;
        EXPECT_EQ(defaultPaletteStaticColours()[size_t(i)], kFirstTen[i]);
        EXPECT_EQ(defaultPaletteStaticColours()[size_t(10 + i)], kLastTen[i]);
    }
    EXPECT_EQ(palette.mid(10, 236), quantised);
}

TEST(MapToPalette, CellsRememberTheFirstPixelsNearestEntry) {
    QList<QRgb> palette(256, qRgb(0, 0, 0));
    palette[1] = qRgb(80, 80, 80);
    palette[2] = qRgb(120, 120, 120);
    // (99,99,99) and (103,103,103) share a cell that holds no palette colour; the first of
    // them decides for both. (100,100,100) is as near to 1 as to 2: the lower index wins.
    struct Case {
        std::vector<QRgb> pixels;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{qRgb(99, 99, 99), qRgb(103, 103, 103)}, {1, 1}},
        {{qRgb(103, 103, 103), qRgb(99, 99, 99)}, {2, 2}},
        {{qRgb(100, 100, 100)}, {1}},
        {{qRgb(0, 0, 0), qRgb(7, 7, 7)}, {0, 0}},
        {{qRgb(119, 121, 127)}, {2}},
    };
    for (const Case& c : cases) {
        QImage image(int(c.pixels.size()), 1, QImage::Format_BGR888);
        for (size_t i = 0; i < c.pixels.size(); ++i) {
            image.setPixel(int(i), 0, c.pixels[i]);
        }
        const QImage mapped = mapToPalette(image, palette);
        ASSERT_EQ(mapped.format(), QImage::Format_Indexed8);
        EXPECT_EQ(mapped.colorTable(), palette);
        for (size_t i = 0; i < c.pixels.size(); ++i) {
            EXPECT_EQ(int(mapped.constScanLine(0)[i]), c.expected[i])
                << "pixel " << i << " of " << qRed(c.pixels[0]);
        }
    }
}

TEST(MapToPalette, ACellHoldingPaletteColoursTakesTheLowestIndex) {
    QList<QRgb> palette(256, qRgb(0, 0, 0));
    palette[3] = qRgb(96, 96, 96);
    palette[4] = qRgb(103, 103, 103);
    palette[5] = qRgb(200, 200, 200);
    QImage image(3, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(103, 103, 103)); // exactly entry 4, but 3 shares its cell
    image.setPixel(1, 0, qRgb(201, 202, 203));
    image.setPixel(2, 0, qRgb(255, 255, 255)); // no entry in its cell: the nearest, 5
    const QImage mapped = mapToPalette(image, palette);
    EXPECT_EQ(int(mapped.constScanLine(0)[0]), 3);
    EXPECT_EQ(int(mapped.constScanLine(0)[1]), 5);
    EXPECT_EQ(int(mapped.constScanLine(0)[2]), 5);
}
