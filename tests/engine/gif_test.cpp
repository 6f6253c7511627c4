/*
 * Builds GIF files in memory, some with giflib's encoder and some byte by byte, and checks what
 * readGif makes of them. Fixtures compute colour indices from x and y, and the tests derive the
 * expected colours from the same formulas. Damaged inputs are made by cutting or overwriting such
 * files at offsets that assume a 256-colour global table directly followed by the image. A file
 * that ends later in its pixel data keeps the rows that arrived, with missing pixels transparent
 * in the decoded image and white after conversion to 24 bits.
 */
#include "error.h"
#include "fixtures.h"
#include "formats/picture_container.h"
#include "formats/readers.h"

#include <QByteArray>
#include <QImage>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gif_lib.h>

using namespace vellumark;

namespace {

// The index function takes a position inside the frame, not on the screen, and returns a colour
// index. An empty localMap leaves the frame on the global table.
struct GifFrame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool interlaced = false;
    std::vector<GifColorType> localMap;
    int transparentIndex = -1; // written in a control block before the frame when >= 0
    std::function<int(int x, int y)> index;
};

// The screen size is written as given, even when a frame reaches past it, which is how the case of
// the enlarged screen is made.
struct GifFixture {
    bool gif89 = true;
    int screenWidth = 0;
    int screenHeight = 0;
    std::vector<GifColorType> globalMap;
    std::vector<GifFrame> frames;
    // The encoder needs a colour table; this takes the global one out afterwards.
    bool stripGlobalMap = false;
};

// giflib keeps the pointer passed to EGifOpen in UserData, and treats a return value other than
// the requested length as a write error.
int appendToByteArray(GifFileType* gif, const GifByteType* data, int length) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
}

// Rows in the order an interlaced GIF stores them, worked out from the four passes.
std::vector<int> interlacedOrder(int height) {
    // For a height of 19 the passes hold 3, 2, 5 and 9 rows: 0 8 16, then 4 12, then 2 6 10 14 18,
    // then the odd ones. Together they name each row exactly once, whatever the height.
    std::vector<int> order;
    for (int y = 0; y < height; y += 8) {
        order.push_back(y);
    }
    for (int y = 4; y < height; y += 8) {
        order.push_back(y);
    }
    for (int y = 2; y < height; y += 4) {
        order.push_back(y);
    }
    for (int y = 1; y < height; y += 2) {
        order.push_back(y);
    }
    return order;
}

// A giflib colour table has to be released with GifFreeMapObject, not delete. unique_ptr does not
// call the deleter for a null pointer, so an absent table needs no special care.
struct MapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using MapPointer = std::unique_ptr<ColorMapObject, MapDeleter>;

MapPointer makeMap(const std::vector<GifColorType>& colours) {
    // A null table tells giflib to write none. Otherwise the number of colours must be a power of
    // two, or GifMakeMapObject returns null.
    if (colours.empty()) {
        return nullptr;
    }
    return MapPointer(GifMakeMapObject(int(colours.size()), colours.data()));
}

// The ASSERT macros cannot be used in a function that returns a value, so a failed giflib call
// throws instead, and gtest reports that as a failure of the running test.
void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("fixture encoder failed: ") + what);
    }
}

QByteArray encodeGif(const GifFixture& fixture) {
    QByteArray bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, appendToByteArray, &error);
    check(gif != nullptr, "open");
    // The signature is written together with the screen descriptor, so the version has to be
    // chosen before that call.
    EGifSetGifVersion(gif, fixture.gif89);
    const MapPointer global = makeMap(fixture.globalMap);
    check(EGifPutScreenDesc(gif, fixture.screenWidth, fixture.screenHeight, 8, 0, global.get()) ==
              GIF_OK,
          "screen");
    for (const GifFrame& frame : fixture.frames) {
        // A control block applies to the image that follows it, so it must come before the image
        // descriptor.
        if (frame.transparentIndex >= 0) {
            GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, frame.transparentIndex};
            GifByteType block[4];
            const std::size_t length = EGifGCBToExtension(&control, block);
            check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(length), block) == GIF_OK,
                  "control block");
        }
        const MapPointer local = makeMap(frame.localMap);
        check(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height,
                               frame.interlaced, local.get()) == GIF_OK,
              "image");
        std::vector<int> order;
        if (frame.interlaced) {
            order = interlacedOrder(frame.height);
        } else {
            for (int y = 0; y < frame.height; ++y) {
                order.push_back(y);
            }
        }
        std::vector<GifPixelType> line(std::size_t(frame.width));
        // giflib's encoder stores lines in the order they are handed over and does not rearrange
        // them for interlacing. The rows therefore go in by storage order, while the index
        // function still gets the real y.
        for (int y : order) {
            for (int x = 0; x < frame.width; ++x) {
                line[std::size_t(x)] = GifPixelType(frame.index(x, y));
            }
            check(EGifPutLine(gif, line.data(), frame.width) == GIF_OK, "line");
        }
    }
    check(EGifCloseFile(gif, &error) == GIF_OK, "close");
    // This waits until the file is closed and complete. Byte 10 holds the screen flags, whose low
    // three bits n stand for a table of 2^(n+1) colours of three bytes, starting at byte 13. Two
    // colours give n = 0 and 3 << 1 = 6 bytes to remove. The mask 0x70 clears the bit that
    // announces the table along with its size, so that the image descriptor follows directly.
    if (fixture.stripGlobalMap) {
        const int flags = uchar(bytes[10]);
        const int mapBytes = 3 << ((flags & 0x07) + 1);
        bytes[10] = char(flags & 0x70);
        bytes.remove(13, mapBytes);
    }
    return bytes;
}

// Green falls by one per entry, so up to 256 entries stay distinct even though red and blue wrap
// around. Entry 60 is red 300 - 256 = 44, green 195, blue 181. A wrong index therefore shows up as
// a wrong colour.
std::vector<GifColorType> rampMap(int entries) {
    std::vector<GifColorType> map;
    for (int i = 0; i < entries; ++i) {
        map.push_back({GifByteType(i * 5), GifByteType(255 - i), GifByteType(i * 3 + 1)});
    }
    return map;
}

QRgb colourOf(const GifColorType& c) {
    return qRgb(c.Red, c.Green, c.Blue);
}

// The name ends up in the gtest test name, so it may hold only letters, digits and underscores.
// Unlike GifFrame::index, the expected function works in screen coordinates.
struct GifCase {
    const char* name;
    GifFixture fixture;
    QSize size;
    bool withAlpha;
    // The colour expected at a pixel, or nullopt for transparent.
    std::function<std::optional<QRgb>(int x, int y)> expected;
};

std::vector<GifCase> gifCases() {
    std::vector<GifCase> cases;
    const auto ramp = rampMap(256);
    // Captured by value, as are the tables below, because the stored functions run long after this
    // function has returned.
    const auto fromRamp = [ramp](int i) { return std::optional<QRgb>(colourOf(ramp[i])); };

    {
        GifFixture f;
        f.gif89 = false;
        f.screenWidth = 16;
        f.screenHeight = 12;
        f.globalMap = rampMap(4);
        f.frames = {{0, 0, 16, 12, false, {}, -1, [](int x, int y) { return (x + 2 * y) % 4; }}};
        const auto map = f.globalMap;
        cases.push_back({"Plain87a", f, {16, 12}, false, [map](int x, int y) {
                             return std::optional<QRgb>(colourOf(map[(x + 2 * y) % 4]));
                         }});
    }
    {
        // A height that is no multiple of eight leaves every pass a different length.
        GifFixture f;
        f.screenWidth = 5;
        f.screenHeight = 19;
        f.globalMap = ramp;
        // The index tells rows apart, so a row put in the wrong place is noticed. The highest one
        // is 18 * 10 + 4 = 184, within the 256 colours.
        f.frames = {{0, 0, 5, 19, true, {}, -1, [](int x, int y) { return y * 10 + x; }}};
        cases.push_back({"Interlaced", f, {5, 19}, false, [fromRamp](int x, int y) {
                             return fromRamp(y * 10 + x);
                         }});
    }
    {
        GifFixture f;
        f.screenWidth = 8;
        f.screenHeight = 8;
        f.globalMap = rampMap(4);
        f.frames = {{0, 0, 8, 8, false, {}, 2, [](int x, int y) { return (x + y) % 4; }}};
        const auto map = f.globalMap;
        cases.push_back({"TransparentIndex", f, {8, 8}, true, [map](int x, int y) {
                             const int i = (x + y) % 4;
                             return i == 2 ? std::nullopt : std::optional<QRgb>(colourOf(map[i]));
                         }});
    }
    {
        GifFixture f;
        f.screenWidth = 20;
        f.screenHeight = 15;
        f.globalMap = ramp;
        // The frame covers x 5 to 10 and y 7 to 10. The rest of the screen has no pixel data and
        // must come out transparent, although the file names no transparent index.
        f.frames = {{5, 7, 6, 4, false, {}, -1, [](int x, int y) { return x * 7 + y; }}};
        cases.push_back({"FrameSmallerThanScreen",
                         f,
                         {20, 15},
                         true,
                         [fromRamp](int x, int y) -> std::optional<QRgb> {
                             if (x < 5 || x >= 11 || y < 7 || y >= 11) {
                                 return std::nullopt;
                             }
                             return fromRamp((x - 5) * 7 + (y - 7));
                         }});
    }
    {
        GifFixture f;
        f.screenWidth = 4;
        f.screenHeight = 4;
        f.globalMap = ramp;
        // The frame ends at 2 + 6 = 8 and 1 + 5 = 6, past the 4 x 4 screen, so the picture grows
        // to 8 x 6. It does not move to the origin: the strip to the left and the row above stay
        // transparent.
        f.frames = {{2, 1, 6, 5, false, {}, -1, [](int x, int y) { return x + 10 * y; }}};
        cases.push_back({"FrameBeyondScreenEnlargesIt",
                         f,
                         {8, 6},
                         true,
                         [fromRamp](int x, int y) -> std::optional<QRgb> {
                             if (x < 2 || y < 1) {
                                 return std::nullopt;
                             }
                             return fromRamp((x - 2) + 10 * (y - 1));
                         }});
    }
    {
        GifFixture f;
        f.screenWidth = 6;
        f.screenHeight = 3;
        f.globalMap = rampMap(4);
        std::vector<GifColorType> local = {{9, 8, 7}, {200, 100, 50}, {1, 2, 3}, {4, 5, 6}};
        f.frames = {{0, 0, 6, 3, false, local, -1, [](int x, int) { return x % 4; }}};
        cases.push_back({"LocalMapWins", f, {6, 3}, false, [local](int x, int) {
                             return std::optional<QRgb>(colourOf(local[x % 4]));
                         }});
    }
    {
        GifFixture f;
        f.gif89 = false;
        f.screenWidth = 4;
        f.screenHeight = 2;
        // Two greys that are neither black nor white, so a reader still using this table could not
        // pass. Only the indices 0 and 1 are used, for black and white.
        f.globalMap = {{90, 90, 90}, {60, 60, 60}};
        f.stripGlobalMap = true;
        f.frames = {{0, 0, 4, 2, false, {}, -1, [](int x, int y) { return (x + y) % 2; }}};
        cases.push_back({"NoColourMapIsBlackAndWhite", f, {4, 2}, false, [](int x, int y) {
                             return std::optional<QRgb>((x + y) % 2 ? qRgb(255, 255, 255)
                                                                    : qRgb(0, 0, 0));
                         }});
    }
    {
        // The second frame, and the transparency that comes with it, are not looked at.
        GifFixture f;
        f.screenWidth = 4;
        f.screenHeight = 4;
        f.globalMap = rampMap(4);
        f.frames = {{0, 0, 4, 4, false, {}, -1, [](int x, int) { return x; }},
                    {1, 1, 2, 2, false, {}, 0, [](int, int) { return 0; }}};
        const auto map = f.globalMap;
        cases.push_back({"OnlyTheFirstFrame", f, {4, 4}, false, [map](int x, int) {
                             return std::optional<QRgb>(colourOf(map[x]));
                         }});
    }
    return cases;
}

class GifDecodeTest : public ::testing::TestWithParam<GifCase> {};

TEST_P(GifDecodeTest, PixelsLandOnTheLogicalScreen) {
    const GifCase& c = GetParam();
    const QByteArray file = encodeGif(c.fixture);
    // Makes sure that the encoder really wrote the version this case is meant to cover.
    ASSERT_EQ(file.left(6), c.fixture.gif89 ? "GIF89a" : "GIF87a");
    const auto graphic = readGif({fixtures::bytesOf(file), {}});
    ASSERT_TRUE(graphic);
    EXPECT_EQ(graphic->kind(), GraphicKind::Gif);
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), c.size);
    // The format itself is part of the result: an alpha channel appears only when some pixel can
    // be transparent, and otherwise the image has 24 bits.
    ASSERT_EQ(image.format(), c.withAlpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const std::optional<QRgb> expected = c.expected(x, y);
            if (expected) {
                EXPECT_EQ(image.pixel(x, y), *expected) << x << "," << y;
            } else {
                EXPECT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
            }
        }
    }

    // In the working picture transparent parts are white.
    PictureContainer picture;
    // The same bytes go through the container under a name with an upper-case extension, which
    // must still lead to the GIF reader.
    picture.loadFromBytes(fixtures::bytesOf(file), "x.GIF");
    ASSERT_EQ(picture.graphic()->kind(), GraphicKind::Gif);
    ConvertTo24Bit(picture);
    ASSERT_NE(picture.bitmap(), nullptr);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // qRgb sets the alpha byte to 255, so the mask below drops it before the comparison
            // with a plain 24-bit value.
            const QRgb expected = c.expected(x, y).value_or(qRgb(255, 255, 255));
            EXPECT_EQ(fixtures::rgbAt(*picture.bitmap(), x, y), expected & 0xFFFFFF)
                << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, GifDecodeTest, ::testing::ValuesIn(gifCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A 64 x 64 frame of 256 colours in a scattered pattern, so the compressed data is long.
GifFixture noisyGif(bool interlaced) {
    GifFixture f;
    f.screenWidth = 64;
    f.screenHeight = 64;
    f.globalMap = rampMap(256);
    f.frames = {{0, 0, 64, 64, interlaced, {}, -1, [](int x, int y) {
                     return (x * 151 + y * 89 + x * y * 7) & 0xFF;
                 }}};
    return f;
}

// Must use the same formula and the same table as noisyGif, or the tests of shortened files
// compare against the wrong picture.
QRgb noisyColour(int x, int y) {
    static const auto map = rampMap(256);
    return colourOf(map[std::size_t((x * 151 + y * 89 + x * y * 7) & 0xFF)]);
}

// Offset of the first pixel data byte (the one after the minimum code size).
qsizetype pixelDataStart(const QByteArray& file) {
    // The signature and screen descriptor take 13 bytes and the table 768, which puts the image
    // descriptor at 781. Its 10 bytes and the code size byte lead to 792, where the length of the
    // first data block stands. A control block or a smaller table would move all this, hence the
    // check for the comma.
    const qsizetype descriptor = 13 + 3 * 256;
    EXPECT_EQ(file[descriptor], ',');
    return descriptor + 10 + 1;
}

// GIF stores 16-bit numbers with the low byte first.
void setWord(QByteArray& file, qsizetype at, int value) {
    file[at] = char(value & 0xFF);
    file[at + 1] = char(value >> 8);
}

std::vector<fixtures::DamagedFile> corruptGifs() {
    using fixtures::cutAt;
    // A null message marks a case for which no exact text is given. The cut 20 bytes into the data
    // leaves a length byte and 19 data bytes, room for 16 codes of 9 bits, so the first of the
    // 64-pixel rows cannot be complete. The endless extension has one whole block of five bytes,
    // then one that promises five and holds two. Its literal is split after \x05 because the
    // letters a to e would otherwise be read as more hex digits.
    return {
        {"Empty", cutAt(0), nullptr},
        {"InsideSignature", cutAt(4), nullptr},
        {"InsideScreenDescriptor", cutAt(10), "GIF: the file is cut short"},
        {"InsideGlobalMap", cutAt(100), "GIF: the file is cut short"},
        {"BeforeImage", cutAt(13 + 3 * 256), "GIF: the file is cut short"},
        {"InsideImageDescriptor", cutAt(13 + 3 * 256 + 5), "GIF: the file is cut short"},
        {"BeforePixelData", [](QByteArray file) { return file.left(pixelDataStart(file)); },
         "GIF: the file is cut short"},
        {"InsideFirstRow", [](QByteArray file) { return file.left(pixelDataStart(file) + 20); },
         "GIF: the file is cut short"},
        {"SignatureByteFlipped",
         [](QByteArray file) {
             file[0] = 'X';
             return file;
         },
         "GIF: Data is not in GIF format"},
        {"HugeDimensions",
         [](QByteArray file) {
             // Screen and frame are both enlarged, at offsets 6 and 8 and at 5 and 7 within the
             // descriptor, so the two sizes agree and the limit on the size is what stops the
             // file.
             setWord(file, 6, 65535);
             setWord(file, 8, 65535);
             const qsizetype descriptor = 13 + 3 * 256;
             setWord(file, descriptor + 5, 65535);
             setWord(file, descriptor + 7, 65535);
             return file;
         },
         "GIF: picture of 65535 x 65535 pixels is too large to open"},
        {"EmptyFrame",
         [](QByteArray file) {
             // Only the frame's width is cleared while the screen stays 64 x 64, so the 0 x 64 in
             // the message is the frame's size.
             setWord(file, 13 + 3 * 256 + 5, 0);
             return file;
         },
         "GIF: invalid picture size 0 x 64"},
        {"NoImage", [](QByteArray file) { return file.left(13 + 3 * 256) + ";"; },
         "GIF: the file holds no image"},
        {"UnknownBlock", [](QByteArray file) { return file.left(13 + 3 * 256) + "Z"; }, nullptr},
        {"ExtensionNeverEnds",
         [](QByteArray file) { return file.left(13 + 3 * 256) + "!\xFE\x05" + "abcde\x05xy"; },
         "GIF: the file is cut short"},
    };
}

class GifCorruptTest : public ::testing::TestWithParam<fixtures::DamagedFile> {};

TEST_P(GifCorruptTest, FailsWithAGifMessageAndKeepsTheContainer) {
    const QByteArray file = GetParam().damage(encodeGif(noisyGif(false)));
    fixtures::expectDamagedFileFails(readGif, file, "damaged.gif", "GIF: ", GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Damage, GifCorruptTest, ::testing::ValuesIn(corruptGifs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GifReader, FileCutShortInsidePixelDataKeepsTheRowsThatArrived) {
    const QByteArray whole = encodeGif(noisyGif(false));
    const QByteArray cut = whole.left(whole.size() / 2);
    const auto graphic = readGif({fixtures::bytesOf(cut), {}});
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.size(), QSize(64, 64));
    // The rows that never arrived turn the result into an image with alpha, though the file has no
    // transparent index. The same picture read whole is BGR888.
    ASSERT_EQ(image.format(), QImage::Format_ARGB32);
    for (int x = 0; x < 64; ++x) {
        EXPECT_EQ(image.pixel(x, 0), noisyColour(x, 0));
        EXPECT_EQ(image.pixel(x, 10), noisyColour(x, 10));
        EXPECT_EQ(qAlpha(image.pixel(x, 63)), 0);
    }
    PictureContainer picture;
    picture.loadFromBytes(fixtures::bytesOf(cut), "cut.gif");
    ConvertTo24Bit(picture);
    EXPECT_EQ(fixtures::rgbAt(*picture.bitmap(), 7, 63), 0xFFFFFFu);
    EXPECT_EQ(fixtures::rgbAt(*picture.bitmap(), 7, 0), noisyColour(7, 0) & 0xFFFFFF);
}

TEST(GifReader, InterlacedFileCutShortKeepsItsFirstPasses) {
    const QByteArray whole = encodeGif(noisyGif(true));
    // Passes one to three hold half the rows; cut inside pass four.
    const QByteArray cut = whole.left(whole.size() * 2 / 3);
    const auto graphic = readGif({fixtures::bytesOf(cut), {}});
    const QImage& image = fixtures::imageOf(*graphic);
    // Two rows from each of the first three passes, with 60 and 62 being the last rows of passes
    // two and three. Row 63 is the last one stored in the file, so it is missing.
    for (int y : {0, 8, 4, 60, 2, 62}) {
        EXPECT_EQ(image.pixel(5, y), noisyColour(5, y)) << y;
    }
    EXPECT_EQ(qAlpha(image.pixel(5, 63)), 0);
}

TEST(GifReader, FileWithoutItsLastBytesLosesNoPixel) {
    // Cut the block terminator and the trailer after the pixel data.
    QByteArray file = encodeGif(noisyGif(false));
    // The length has to be given, since the literal starts with a zero byte.
    ASSERT_TRUE(file.endsWith(QByteArray("\x00;", 2)));
    file.chop(2);
    const auto graphic = readGif({fixtures::bytesOf(file), {}});
    const QImage& image = fixtures::imageOf(*graphic);
    // With no pixel missing there is no alpha channel, which shows that the lost ending did not
    // count as lost rows.
    ASSERT_EQ(image.format(), QImage::Format_BGR888);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(image.pixel(x, y), noisyColour(x, y)) << x << "," << y;
        }
    }
}

// --- LZW minimum code sizes above 8 ---------------------------------------------------

// GIF LZW data for `indices` with the given minimum code size, in sub-blocks, written from
// the format's definition: codes packed from the lowest bit, the code width growing as the
// table reaches each power of two, at most 12 bits. A full table is either cleared or kept.
QByteArray lzwData(const std::vector<int>& indices, int codeSize, bool clearWhenFull) {
    // The indices must not be empty and must lie below the clear code. The code after clear marks
    // the end, and new strings are numbered from clear + 2. With code size 2 the indices 0 0 0 0
    // become the codes 4, 0, 6, 0, 5: clear, one zero, the new string "0 0", one zero, end.
    const int clear = 1 << codeSize;
    std::map<std::pair<int, int>, int> table;
    int next = clear + 2;
    int width = codeSize + 1;
    QByteArray packed;
    std::uint32_t bits = 0;
    int bitCount = 0;
    // Takes width by reference, so a change of width affects the next code and not the one already
    // written. At most 7 bits are left over from before, so 12 more fit easily.
    auto put = [&](int code) {
        bits |= std::uint32_t(code) << bitCount;
        bitCount += width;
        while (bitCount >= 8) {
            packed.append(char(bits & 0xFF));
            bits >>= 8;
            bitCount -= 8;
        }
    };
    put(clear);
    int prefix = indices.front();
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const int k = indices[i];
        const auto found = table.find({prefix, k});
        if (found != table.end()) {
            prefix = found->second;
            continue;
        }
        put(prefix);
        // 4096 is the limit of 12-bit codes. At code size 11 the strings run from 2050 to 4095,
        // which is room for 2046 of them.
        if (next < 4096) {
            table[{prefix, k}] = next++;
            // The strict comparison allows for the decoder, whose table is one entry behind this
            // one. At code size 8 the width goes from 9 to 10 once code 512 has been given out and
            // next is 513, not when next reaches 512.
            if (next > (1 << width) && width < 12) {
                ++width;
            }
        } else if (clearWhenFull) {
            // The clear code still goes out at the old width, so the reset of width has to come
            // after it.
            put(clear);
            table.clear();
            next = clear + 2;
            width = codeSize + 1;
        }
        prefix = k;
    }
    put(prefix);
    put(clear + 1);
    if (bitCount > 0) {
        packed.append(char(bits & 0xFF));
    }
    // The code size stands before the blocks and is not part of them. A block's length has to fit
    // in one byte, hence pieces of at most 255, and an empty block ends the data.
    QByteArray blocks(1, char(codeSize));
    for (qsizetype at = 0; at < packed.size(); at += 255) {
        const QByteArray block = packed.mid(at, 255);
        blocks.append(char(block.size()));
        blocks.append(block);
    }
    blocks.append('\0');
    return blocks;
}

// A GIF of one frame covering the screen, 256 colours in the global table.
QByteArray wideCodeGif(int width, int height, bool interlaced, int codeSize, bool clearWhenFull,
                       const std::function<int(int x, int y)>& index) {
    auto u16 = [](QByteArray& out, int v) {
        out.append(char(v & 0xFF));
        out.append(char((v >> 8) & 0xFF));
    };
    QByteArray file("GIF89a");
    u16(file, width);
    u16(file, height);
    // 0xF7 announces a global table with 2^(7+1) = 256 colours. The two zero bytes after it are
    // the background index and the aspect ratio.
    file.append(char(0xF7));
    file.append(2, '\0');
    for (const GifColorType& c : rampMap(256)) {
        file.append(char(c.Red));
        file.append(char(c.Green));
        file.append(char(c.Blue));
    }
    file.append(',');
    u16(file, 0);
    u16(file, 0);
    u16(file, width);
    u16(file, height);
    // Only the interlace bit is ever set, so the frame has no local table.
    file.append(char(interlaced ? 0x40 : 0));
    std::vector<int> indices;
    std::vector<int> rows;
    if (interlaced) {
        rows = interlacedOrder(height);
    } else {
        for (int y = 0; y < height; ++y) {
            rows.push_back(y);
        }
    }
    for (int y : rows) {
        for (int x = 0; x < width; ++x) {
            indices.push_back(index(x, y));
        }
    }
    // giflib's encoder takes the code size from the colour table and so cannot go above 8, which
    // is why the data is packed by lzwData here.
    file.append(lzwData(indices, codeSize, clearWhenFull));
    file.append(';');
    return file;
}

int noisyIndex(int x, int y) {
    // The unsigned product wraps around, and its top eight bits give an index from 0 to 255.
    return int((std::uint32_t(x * 7919 + y * 104729) * 2654435761u) >> 24);
}

TEST(GifReader, LzwCodeSizesAboveEightDecodeAsOtherViewersShowThem) {
    struct Case {
        const char* name;
        int width, height;
        bool interlaced;
        int codeSize;
        bool clearWhenFull;
        std::function<int(int, int)> index;
    };
    const auto pattern = [](int x, int y) { return (x * 17 + y * 31) % 256; };
    // The long runs make the encoder use a code right after creating it, when the decoder has not
    // yet added that string and must work it out from the previous one.
    const std::vector<Case> cases = {
        {"code size 8, giflib's own", 13, 7, false, 8, true, pattern},
        {"code size 9", 13, 7, false, 9, true, pattern},
        {"code size 10, interlaced", 13, 19, true, 10, true, pattern},
        {"code size 11, table cleared when full", 70, 64, false, 11, true, noisyIndex},
        {"code size 11, full table kept", 70, 64, false, 11, false, noisyIndex},
        {"code size 9, long runs", 300, 40, false, 9, false, [](int x, int) { return x / 60; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file =
            wideCodeGif(c.width, c.height, c.interlaced, c.codeSize, c.clearWhenFull, c.index);
        const auto graphic = readGif({fixtures::bytesOf(file), "wide.gif"});
        const QImage& image = fixtures::imageOf(*graphic);
        ASSERT_EQ(image.size(), QSize(c.width, c.height));
        const std::vector<GifColorType> map = rampMap(256);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                ASSERT_EQ(image.pixel(x, y), colourOf(map[std::size_t(c.index(x, y))]))
                    << x << ", " << y;
            }
        }
    }
}

TEST(GifReader, WideIndicesPastTheColourTableShowBlack) {
    // The indices are 5, 301, 5 and 303. Code size 9 can express values up to 511, while the table
    // ends at 255.
    const QByteArray file =
        wideCodeGif(4, 1, false, 9, true, [](int x, int) { return x % 2 ? 300 + x : 5; });
    const auto graphic = readGif({fixtures::bytesOf(file), "wide.gif"});
    const QImage& image = fixtures::imageOf(*graphic);
    EXPECT_EQ(image.pixel(0, 0), colourOf(rampMap(256)[5]));
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(3, 0), qRgb(0, 0, 0));
}

TEST(GifReader, WideCodeFileCutShortKeepsTheRowsThatArrived) {
    const QByteArray whole = wideCodeGif(64, 64, false, 10, true, noisyIndex);
    const QByteArray cut = whole.left(whole.size() * 3 / 5);
    const auto graphic = readGif({fixtures::bytesOf(cut), {}});
    const QImage& image = fixtures::imageOf(*graphic);
    ASSERT_EQ(image.format(), QImage::Format_ARGB32);
    const std::vector<GifColorType> map = rampMap(256);
    for (int x = 0; x < 64; ++x) {
        EXPECT_EQ(image.pixel(x, 0), colourOf(map[std::size_t(noisyIndex(x, 0))]));
        EXPECT_EQ(qAlpha(image.pixel(x, 63)), 0);
    }
}

TEST(GifReader, BadWideCodeDataFailsWithAGifMessage) {
    const QByteArray good = wideCodeGif(8, 8, false, 9, true, [](int x, int) { return x; });
    // The pattern is width 8, height 8 and zero flags from the image descriptor, with the code
    // size right behind it. The screen descriptor holds the same size but is followed by 0xF7, so
    // it does not match. The assertion below confirms the spot.
    const qsizetype codeSizeAt = good.indexOf(QByteArray("\x08\x00\x08\x00\x00", 5)) + 5;
    ASSERT_EQ(good[codeSizeAt], char(9));
    auto withCodeSize = [&](int size) {
        QByteArray file = good;
        file[codeSizeAt] = char(size);
        return file;
    };
    // After the code size: one block of two bytes holding the 10-bit codes clear, then 600.
    QByteArray badFirstCode = good.left(codeSizeAt + 1);
    // For code size 9 the clear code is 512. Right after it only the plain indices 0 to 511 or the
    // end code 513 make sense, so 600 refers to a string that does not exist. The two codes take
    // 20 bits, hence three bytes: 00 62 09.
    const std::uint32_t codes = 512u | (600u << 10);
    badFirstCode.append(char(3));
    badFirstCode.append(char(codes & 0xFF));
    badFirstCode.append(char((codes >> 8) & 0xFF));
    badFirstCode.append(char((codes >> 16) & 0xFF));
    badFirstCode.append(QByteArray("\0;", 2));
    // Code size 12 would start with codes of 13 bits, above the limit of 12, while 255 checks that
    // the byte is read as unsigned. The first cut leaves no data block, and the second ends within
    // the first block.
    const std::vector<std::pair<QByteArray, QString>> bad = {
        {withCodeSize(12), QStringLiteral("GIF: the LZW code size 12 is invalid")},
        {withCodeSize(255), QStringLiteral("GIF: the LZW code size 255 is invalid")},
        {good.left(codeSizeAt + 1), QStringLiteral("GIF: the file is cut short")},
        {good.left(codeSizeAt + 4), QStringLiteral("GIF: the file is cut short")},
        {badFirstCode, QStringLiteral("GIF: the pixel data is damaged")},
    };
    for (const auto& [file, message] : bad) {
        SCOPED_TRACE(message.toStdString());
        // The array returned by toUtf8 lives until the end of the full expression, so the pointer
        // stays valid during the call but must not be kept.
        fixtures::expectDamagedFileFails(readGif, file, QStringLiteral("bad.gif"),
                                         "GIF: ", message.toUtf8().constData());
    }
}

} // namespace
