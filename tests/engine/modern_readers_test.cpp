// The HEIF/AVIF, WebP and JPEG XL readers on files made by Debian's own encoders, compared
// with the pictures the encoders' own decoders give.
#include "byte_builder.h"
#include "error.h"
#include "fixtures.h"
#include "formats/picture_container.h"
#include "formats/readers.h"
#include "photo_tools.h"

#include <QTemporaryDir>
#include <QTransform>
#include <cstring>
#include <gtest/gtest.h>
#include <libheif/heif.h>

using namespace vellumark;
using fixtures::readWholeFile;
using fixtures::runTool;

namespace {

struct Encoding {
    const char* name;
    const char* encoder;
    // Arguments around the input and output: {before..., IN, OUT} with "IN"/"OUT" replaced.
    QStringList arguments;
    const char* extension;
    const char* decoder; // the format's own decoder, writing a PNG: decoder IN OUT
    ReadPicture read;
    const char* format;
    GraphicKind kind;
    bool lossless;
};

QStringList substituted(QStringList arguments, const QString& in, const QString& out) {
    for (QString& argument : arguments) {
        if (argument == u"IN") {
            argument = in;
        } else if (argument == u"OUT") {
            argument = out;
        }
    }
    return arguments;
}

const Encoding kEncodings[] = {
    {"lossy WebP",
     "cwebp",
     {"-quiet", "-exact", "-q", "90", "IN", "-o", "OUT"},
     "webp",
     "dwebp",
     readWebp,
     "WebP",
     GraphicKind::WebP,
     false},
    {"lossless WebP",
     "cwebp",
     {"-quiet", "-lossless", "-exact", "IN", "-o", "OUT"},
     "webp",
     "dwebp",
     readWebp,
     "WebP",
     GraphicKind::WebP,
     true},
    {"HEIC",
     "heif-enc",
     {"-q", "90", "IN", "-o", "OUT"},
     "heic",
     "heif-convert",
     readHeif,
     "HEIF",
     GraphicKind::Heif,
     false},
    {"AVIF",
     "avifenc",
     {"-s", "10", "IN", "OUT"},
     "avif",
     "avifdec",
     readHeif,
     "AVIF",
     GraphicKind::Avif,
     false},
    {"lossless AVIF",
     "avifenc",
     {"-s", "10", "-l", "IN", "OUT"},
     "avif",
     "avifdec",
     readHeif,
     "AVIF",
     GraphicKind::Avif,
     true},
    {"lossy JPEG XL",
     "cjxl",
     {"--quiet", "-d", "1", "IN", "OUT"},
     "jxl",
     "djxl",
     readJxl,
     "JPEG XL",
     GraphicKind::JpegXl,
     false},
    {"lossless JPEG XL",
     "cjxl",
     {"--quiet", "-d", "0", "IN", "OUT"},
     "jxl",
     "djxl",
     readJxl,
     "JPEG XL",
     GraphicKind::JpegXl,
     true},
};

QStringList decoderArguments(const Encoding& encoding, const QString& in, const QString& out) {
    if (QLatin1String(encoding.decoder) == u"dwebp") {
        return {"-quiet", in, "-o", out};
    }
    if (QLatin1String(encoding.decoder) == u"djxl") {
        return {in, out, "--bits_per_sample=8"};
    }
    return {in, out};
}

// A smooth picture with detail, the kind the lossy codecs are made for.
QImage photoLike(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgb(40 + 6 * x, 30 + 9 * y, 200 - 3 * x - 2 * y));
        }
    }
    return image;
}

class ModernReaders : public ::testing::TestWithParam<Encoding> {
protected:
    void SetUp() override {
        REQUIRE_TOOL(GetParam().encoder);
        ASSERT_TRUE(dir.isValid());
    }

    // Encodes the picture with the format's encoder; the file's path.
    QString encode(const QImage& picture, const QString& stem) {
        const Encoding& encoding = GetParam();
        const QString png = dir.filePath(stem + ".png");
        EXPECT_TRUE(picture.save(png));
        const QString out = dir.filePath(stem + "." + encoding.extension);
        QString log;
        EXPECT_TRUE(runTool(encoding.encoder, substituted(encoding.arguments, png, out), &log))
            << log.toStdString();
        return out;
    }

    std::unique_ptr<Graphic> read(const QString& path) {
        const QByteArray bytes = readWholeFile(path);
        return GetParam().read({fixtures::bytesOf(bytes), path});
    }

    QTemporaryDir dir;
};

TEST_P(ModernReaders, DecodesAsTheFormatsOwnDecoder) {
    const Encoding& encoding = GetParam();
    REQUIRE_TOOL(encoding.decoder);
    const QImage original = photoLike(24, 16);
    const QString file = encode(original, "picture");
    const QString reference = dir.filePath("reference.png");
    QString log;
    ASSERT_TRUE(runTool(encoding.decoder, decoderArguments(encoding, file, reference), &log))
        << log.toStdString();

    const auto graphic = read(file);
    ASSERT_TRUE(graphic);
    EXPECT_EQ(graphic->kind(), encoding.kind);
    EXPECT_EQ(graphic->size(), QSize(24, 16));
    const QImage ours = renderTo24Bit(*graphic);
    // Decoders of the same stream differ at most by the rounding of their colour conversion.
    EXPECT_LE(fixtures::maxChannelDifference(ours, QImage(reference)), 3);
    if (encoding.lossless) {
        EXPECT_EQ(fixtures::maxChannelDifference(ours, original), 0);
    } else {
        EXPECT_LE(fixtures::maxChannelDifference(ours, original), 24);
    }
}

TEST_P(ModernReaders, TransparencyComesOutWhite) {
    // The hidden pixels have the visible colour, so that only the alpha can make them white.
    QImage picture(8, 6, QImage::Format_ARGB32);
    picture.fill(qRgba(20, 90, 200, 0));
    for (int y = 0; y < 6; ++y) {
        for (int x = 4; x < 8; ++x) {
            picture.setPixel(x, y, qRgba(20, 90, 200, 255));
        }
    }
    const QString file = encode(picture, "alpha");
    PictureContainer container;
    container.loadFromFile(file);
    ConvertTo24Bit(container);
    const QImage shown = *container.bitmap();
    ASSERT_EQ(shown.size(), QSize(8, 6));
    const int tolerance = GetParam().lossless ? 0 : 12;
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            const QRgb expected = x < 4 ? qRgb(255, 255, 255) : qRgb(20, 90, 200);
            const QRgb got = shown.pixel(x, y);
            EXPECT_NEAR(qRed(got), qRed(expected), tolerance) << x << "," << y;
            EXPECT_NEAR(qGreen(got), qGreen(expected), tolerance) << x << "," << y;
            EXPECT_NEAR(qBlue(got), qBlue(expected), tolerance) << x << "," << y;
        }
    }
}

TEST_P(ModernReaders, DamagedAndCutFilesFailWithTheFormatsName) {
    const QString file = encode(photoLike(24, 16), "picture");
    const QByteArray good = readWholeFile(file);
    ASSERT_GT(good.size(), 40);
    const QString prefix = QString::fromLatin1(GetParam().format) + ": ";
    const QString name = QStringLiteral("bad.") + GetParam().extension;
    QByteArray scrambled = good;
    for (qsizetype i = 12; i < scrambled.size(); i += 3) {
        scrambled[i] = char(scrambled[i] ^ 0x5A);
    }
    const QByteArray cases[] = {
        good.left(good.size() * 2 / 3), // cut inside the picture data
        good.left(20),                  // cut inside the header
        QByteArray(),                   // empty
        scrambled,
    };
    for (const QByteArray& bad : cases) {
        SCOPED_TRACE(bad.size());
        // Given no path, an empty file has neither brand nor extension to say it is AVIF.
        const QString expected =
            bad.isEmpty() && GetParam().read == readHeif ? QStringLiteral("HEIF: ") : prefix;
        fixtures::expectDamagedFileFails(GetParam().read, bad, name,
                                         expected.toLatin1().constData(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, ModernReaders, ::testing::ValuesIn(kEncodings),
                         [](const auto& info) {
                             QString name = QString::fromLatin1(info.param.name);
                             return name.replace(u' ', u'_').toStdString();
                         });

// 16-bit sources encoded at 10 or more bits come out rounded to 8.
TEST(ModernReaderDepth, DeepPicturesAreRoundedTo8Bits) {
    struct Case {
        const char* encoder;
        QStringList arguments;
        const char* extension;
        ReadPicture read;
    };
    const Case cases[] = {
        {"avifenc", {"-s", "10", "-d", "10", "-l", "IN", "OUT"}, "avif", readHeif},
        {"avifenc", {"-s", "10", "-d", "12", "-l", "IN", "OUT"}, "avif", readHeif},
        {"heif-enc", {"-q", "100", "IN", "-o", "OUT"}, "heic", readHeif},
        {"cjxl", {"--quiet", "-d", "0", "IN", "OUT"}, "jxl", readJxl},
    };
    QTemporaryDir dir;
    // Each 16-bit value lies close to a midpoint between 8-bit values at 10 bits, so
    // truncating instead of rounding shows.
    QImage deep(16, 4, QImage::Format_RGBX64);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 16; ++x) {
            const quint16 grey = quint16((x * 16 + y * 4) * 257 + 160);
            deep.setPixelColor(x, y, QColor::fromRgba64(grey, quint16(65535 - grey), grey));
        }
    }
    const QString png = dir.filePath("deep.png");
    ASSERT_TRUE(deep.save(png));
    const QImage expected8 = deep.convertToFormat(QImage::Format_RGB888);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder + std::string(" ") + c.arguments.join(' ').toStdString());
        if (fixtures::findTool(c.encoder).isEmpty()) {
            GTEST_SKIP() << c.encoder << " is not installed";
        }
        const QString out = dir.filePath(QStringLiteral("deep.") + c.extension);
        QString log;
        ASSERT_TRUE(runTool(c.encoder, substituted(c.arguments, png, out), &log))
            << log.toStdString();
        const QByteArray bytes = readWholeFile(out);
        const auto graphic = c.read({fixtures::bytesOf(bytes), out});
        // Lossless at 10 and 12 bits is off by at most the 10-bit step; lossy HEVC, on this
        // picture of sharp steps, by more.
        EXPECT_LE(fixtures::maxChannelDifference(renderTo24Bit(*graphic), expected8),
                  QLatin1String(c.encoder) == u"heif-enc" ? 16 : 1);
    }
}

TEST(WebpReader, AnimationShowsItsFirstFrame) {
    REQUIRE_TOOL("img2webp");
    QTemporaryDir dir;
    const QImage first = photoLike(12, 8);
    QImage second = first.mirrored(true, false);
    ASSERT_TRUE(first.save(dir.filePath("1.png")));
    ASSERT_TRUE(second.save(dir.filePath("2.png")));
    const QString out = dir.filePath("animated.webp");
    QString log;
    ASSERT_TRUE(runTool(
        "img2webp", {"-lossless", dir.filePath("1.png"), dir.filePath("2.png"), "-o", out}, &log))
        << log.toStdString();
    const QByteArray bytes = readWholeFile(out);
    ASSERT_TRUE(bytes.contains("ANMF"));
    const auto graphic = readWebp({fixtures::bytesOf(bytes), out});
    EXPECT_EQ(graphic->size(), QSize(12, 8));
    EXPECT_EQ(fixtures::maxChannelDifference(renderTo24Bit(*graphic), first), 0);
}

// Headers that declare more than 2^28 pixels are refused before anything is decoded.
TEST(ModernReaderLimits, OversizedPicturesAreRefusedFromTheHeader) {
    // WebP: a VP8X header whose canvas is 20000 x 20000, with a tiny lossless picture.
    // The animation flag lets the header alone tell the size.
    QByteArray webp("RIFF\x16\0\0\0WEBPVP8X", 16);
    const auto le = [](QByteArray& out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.append(char((value >> (8 * i)) & 0xFF));
        }
    };
    le(webp, 10, 4);
    le(webp, 0x02, 4);
    le(webp, 20000 - 1, 3);
    le(webp, 20000 - 1, 3);
    // JPEG XL: a bare codestream's size header, both sides 20000 (30-bit fields), then
    // "all default" image metadata. Bits are packed from the lowest bit of each byte.
    QByteArray jxl("\xFF\x0A", 2);
    std::vector<bool> bits;
    const auto put = [&](std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            bits.push_back(((value >> i) & 1) != 0);
        }
    };
    put(0, 1); // not a multiple of 8
    put(3, 2); // height: 30-bit selector
    put(20000 - 1, 30);
    put(0, 3); // no fixed ratio
    put(3, 2); // width: 30-bit selector
    put(20000 - 1, 30);
    put(1, 1); // image metadata all default
    bits.resize(8 * 64);
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        int byte = 0;
        for (int b = 0; b < 8; ++b) {
            byte |= int(bits[i + b]) << b;
        }
        jxl.append(char(byte));
    }

    struct Case {
        const char* name;
        ReadPicture read;
        QByteArray file;
        const char* message;
    };
    const Case cases[] = {
        {"webp", readWebp, webp, "WebP: picture of 20000 x 20000 pixels is too large to open"},
        {"jxl", readJxl, jxl, "JPEG XL: picture of 20000 x 20000 pixels is too large to open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::expectDamagedFileFails(c.read, c.file, QStringLiteral("big.") + c.name, nullptr,
                                         c.message);
    }
}

TEST(ModernReaderLimits, OversizedHeifIsRefused) {
    struct Case {
        const char* encoder;
        QStringList arguments;
        const char* extension;
        const char* format;
    };
    const Case cases[] = {
        {"heif-enc", {"-q", "50", "IN", "-o", "OUT"}, "heic", "HEIF"},
        {"avifenc", {"-s", "10", "IN", "OUT"}, "avif", "AVIF"},
    };
    QTemporaryDir dir;
    const QString png = dir.filePath("small.png");
    ASSERT_TRUE(photoLike(16, 16).save(png));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        const QString out = dir.filePath(QStringLiteral("small.") + c.extension);
        ASSERT_TRUE(runTool(c.encoder, substituted(c.arguments, png, out)));
        QByteArray file = readWholeFile(out);
        // Every image spatial extents property: version and flags, then width and height.
        const char side[4] = {0, 0, char(0x4E), char(0x20)}; // 20000
        qsizetype ispe = file.indexOf("ispe");
        ASSERT_GT(ispe, 0);
        for (; ispe > 0; ispe = file.indexOf("ispe", ispe + 4)) {
            file.replace(ispe + 8, 4, QByteArray(side, 4));
            file.replace(ispe + 12, 4, QByteArray(side, 4));
        }
        try {
            readHeif({fixtures::bytesOf(file), out});
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_TRUE(error.message().startsWith(QLatin1String(c.format) + ": ")) << error.what();
            EXPECT_TRUE(error.message().contains("20000")) << error.what();
        }
    }
}

// Details the encoders and exiftool put in a file come out of the reader as stored.
TEST(ModernReaderDetails, ExifAndProfileAreKept) {
    REQUIRE_TOOL("exiftool");
    struct Case {
        const char* encoder;
        QStringList arguments;
        const char* extension;
        ReadPicture read;
        bool detailsInThePng;
    };
    // exiftool writes the details into the WebP file, and into the PNG the HEIF encoders take
    // them from.
    const Case cases[] = {
        {"cwebp", {"-quiet", "IN", "-o", "OUT"}, "webp", readWebp, false},
        {"heif-enc", {"-q", "60", "IN", "-o", "OUT"}, "heic", readHeif, true},
        {"avifenc", {"-s", "10", "IN", "OUT"}, "avif", readHeif, true},
    };
    QTemporaryDir dir;
    const QString png = dir.filePath("plain.png");
    ASSERT_TRUE(photoLike(16, 12).save(png));
    const QByteArray profile = fixtures::iccProfile("Reader fixture profile");
    QFile iccFile(dir.filePath("profile.icc"));
    ASSERT_TRUE(iccFile.open(QIODevice::WriteOnly));
    iccFile.write(profile);
    iccFile.close();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        if (fixtures::findTool(c.encoder).isEmpty()) {
            GTEST_SKIP() << c.encoder << " is not installed";
        }
        const QString out = dir.filePath(QStringLiteral("photo.") + c.extension);
        const QString source = dir.filePath(QStringLiteral("source-%1.png").arg(c.extension));
        ASSERT_TRUE(QFile::copy(png, source));
        const QString target = c.detailsInThePng ? source : out;
        const auto addDetails = [&] {
            QString log;
            EXPECT_TRUE(runTool("exiftool",
                                {"-q", "-overwrite_original", "-ICC_Profile<=" + iccFile.fileName(),
                                 "-DateTimeOriginal=2021:07:04 09:08:07", target},
                                &log))
                << log.toStdString();
        };
        if (c.detailsInThePng) {
            addDetails();
        }
        ASSERT_TRUE(runTool(c.encoder, substituted(c.arguments, source, out)));
        if (!c.detailsInThePng) {
            addDetails();
        }
        const QByteArray bytes = readWholeFile(out);
        const auto graphic = c.read({fixtures::bytesOf(bytes), out});
        const PhotoDetails& details = graphic->photoDetails();
        EXPECT_EQ(details.icc, profile);
        EXPECT_TRUE(details.exif.startsWith("II*") || details.exif.startsWith("MM\0*"))
            << details.exif.left(8).toHex().toStdString();
        EXPECT_TRUE(details.exif.contains("2021:07:04 09:08:07"));
    }
}

} // namespace

namespace {

// A lossless AVIF whose container turns and mirrors the stored picture by the given EXIF
// orientation value (libheif writes the matching irot and imir boxes), as a phone does for a
// photo taken on its side.
QByteArray avifStoredWithOrientation(const QImage& stored, heif_orientation orientation) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_AV1, &encoder);
    heif_encoder_set_lossless(encoder, 1);
    heif_encoder_set_parameter_string(encoder, "chroma", "444");
    heif_image* image = nullptr;
    heif_image_create(stored.width(), stored.height(), heif_colorspace_RGB,
                      heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, stored.width(), stored.height(), 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const QImage rgb = stored.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < rgb.height(); ++y) {
        std::memcpy(plane + std::ptrdiff_t(y) * stride, rgb.constScanLine(y),
                    std::size_t(rgb.width()) * 3);
    }
    // Lossless needs the colours unconverted: RGB samples, full range, no chroma subsampling.
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
    nclx->full_range_flag = 1;
    heif_image_set_nclx_color_profile(image, nclx);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = orientation;
    options->output_nclx_profile = nclx;
    heif_context_encode_image(context, image, encoder, options, nullptr);
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = [](heif_context*, const void* data, size_t size, void* out) {
        static_cast<QByteArray*>(out)->append(static_cast<const char*>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    QByteArray file;
    heif_context_write(context, &writer, &file);
    heif_encoding_options_free(options);
    heif_nclx_color_profile_free(nclx);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return file;
}

} // namespace

TEST(HeifReader, AppliesTheContainersTurnAndMirrorForEachOrientation) {
    // Every pixel its own colour, so any wrong turn or mirror shows.
    QImage upright(6, 4, QImage::Format_RGB32);
    for (int y = 0; y < upright.height(); ++y) {
        for (int x = 0; x < upright.width(); ++x) {
            upright.setPixel(x, y, qRgb(40 * x, 60 * y, 200 - 30 * x));
        }
    }
    // What a camera stores for each orientation: the upright picture turned back.
    const QTransform turn90 = QTransform().rotate(90);
    const struct {
        heif_orientation orientation;
        QImage stored;
    } cases[] = {
        {heif_orientation_normal, upright},
        {heif_orientation_flip_horizontally, upright.mirrored(true, false)},
        {heif_orientation_rotate_180, upright.mirrored(true, true)},
        {heif_orientation_flip_vertically, upright.mirrored(false, true)},
        // Shown as the stored picture turned a quarter clockwise, then mirrored.
        {heif_orientation_rotate_90_cw_then_flip_horizontally,
         upright.mirrored(true, false).transformed(turn90.inverted())},
        {heif_orientation_rotate_90_cw, upright.transformed(turn90.inverted())},
        {heif_orientation_rotate_90_cw_then_flip_vertically,
         upright.mirrored(false, true).transformed(turn90.inverted())},
        {heif_orientation_rotate_270_cw, upright.transformed(turn90)},
    };
    for (const auto& c : cases) {
        const QByteArray file = avifStoredWithOrientation(c.stored, c.orientation);
        ASSERT_FALSE(file.isEmpty()) << c.orientation;
        PictureContainer container;
        container.loadFromBytes(fixtures::bytesOf(file), QStringLiteral("photo.avif"));
        ConvertTo24Bit(container);
        ASSERT_EQ(container.bitmap()->size(), upright.size()) << "orientation " << c.orientation;
        EXPECT_LE(fixtures::maxChannelDifference(*container.bitmap(), upright), 2)
            << "orientation " << c.orientation;
    }
}

namespace {

// One box of the ISO base media file format: its size, its type, what it holds.
QByteArray box(const char* type, const QByteArray& body) {
    return fixtures::ByteBuilder().u32be(std::uint32_t(8 + body.size())).text(type).append(body);
}

// A full box: a box whose body starts with a version and 24 bits of flags.
QByteArray fullBox(const char* type, unsigned version, const QByteArray& body) {
    return box(type, fixtures::ByteBuilder().u8(version).u8(0).u16be(0).append(body));
}

// The whole box of the given type found in file, size and type included.
QByteArray boxIn(const QByteArray& file, const char* type) {
    const qsizetype at = file.indexOf(type) - 4;
    if (at < 0) {
        return {};
    }
    const auto* size = reinterpret_cast<const std::uint8_t*>(file.constData() + at);
    return file.mid(at, (size[0] << 24) | (size[1] << 16) | (size[2] << 8) | size[3]);
}

// An AVIF whose primary picture is a grid of rows x columns tiles of 64 x 64 pixels, every
// tile the same stored one, cut to width x height: the layout cameras use for large photos.
// The grid's own description of its size is gridSize, the picture's size when empty.
QByteArray avifGrid(const QImage& tile, int rows, int columns, int width, int height,
                    QSize gridSize = {}) {
    if (gridSize.isEmpty()) {
        gridSize = QSize(width, height);
    }
    const QByteArray single = avifStoredWithOrientation(tile, heif_orientation_normal);
    const QByteArray coding = boxIn(single, "av1C");
    const QByteArray stream = boxIn(single, "mdat").mid(8);
    if (coding.isEmpty() || stream.isEmpty()) {
        return {};
    }
    const int tiles = rows * columns;
    fixtures::ByteBuilder references;
    references.u16be(1).u16be(unsigned(tiles));
    for (int i = 0; i < tiles; ++i) {
        references.u16be(2);
    }
    const auto ispe = [](int w, int h) {
        return fullBox("ispe", 0, fixtures::ByteBuilder().u32be(w).u32be(h));
    };
    const auto infe = [](unsigned id, const char* type) {
        return fullBox("infe", 2, fixtures::ByteBuilder().u16be(id).u16be(0).text(type).u8(0));
    };
    const QByteArray properties = box(
        "iprp",
        box("ipco", ispe(width, height) + ispe(64, 64) + coding) +
            fullBox(
                "ipma", 0,
                fixtures::ByteBuilder().u32be(2).u16be(1).u8(1).u8(0x01).u16be(2).u8(2).u8(0x02).u8(
                    0x83)));
    // Version 0, flags 0, rows and columns less one, the output size in 16 bits.
    const QByteArray grid = fixtures::ByteBuilder()
                                .u8(0)
                                .u8(0)
                                .u8(unsigned(rows - 1))
                                .u8(unsigned(columns - 1))
                                .u16be(unsigned(gridSize.width()))
                                .u16be(unsigned(gridSize.height()));
    const auto metaWith = [&](std::uint32_t streamAt) {
        // Offsets and lengths of 4 bytes; item 1 in the idat box, item 2 in the file.
        const QByteArray locations = fullBox("iloc", 1,
                                             fixtures::ByteBuilder()
                                                 .u8(0x44)
                                                 .u8(0x00)
                                                 .u16be(2)
                                                 .u16be(1)
                                                 .u16be(1)
                                                 .u16be(0)
                                                 .u16be(1)
                                                 .u32be(0)
                                                 .u32be(std::uint32_t(grid.size()))
                                                 .u16be(2)
                                                 .u16be(0)
                                                 .u16be(0)
                                                 .u16be(1)
                                                 .u32be(streamAt)
                                                 .u32be(std::uint32_t(stream.size())));
        return fullBox(
            "meta", 0,
            fullBox(
                "hdlr", 0,
                fixtures::ByteBuilder().u32be(0).text("pict").u32be(0).u32be(0).u32be(0).u8(0)) +
                fullBox("pitm", 0, fixtures::ByteBuilder().u16be(1)) +
                fullBox("iinf", 0,
                        fixtures::ByteBuilder()
                            .u16be(2)
                            .append(infe(1, "grid"))
                            .append(infe(2, "av01"))) +
                fullBox("iref", 0, box("dimg", references)) + properties + box("idat", grid) +
                locations);
    };
    const QByteArray type =
        box("ftyp", fixtures::ByteBuilder().text("avif").u32be(0).text("mif1").text("avif"));
    const auto streamAt = std::uint32_t(type.size() + metaWith(0).size() + 8);
    return type + metaWith(streamAt) + box("mdat", stream);
}

} // namespace

TEST(HeifReader, GridsAreDecodedButOneFarLargerThanItsPictureIsRefusedFirst) {
    QImage tile(64, 64, QImage::Format_RGB32);
    tile.fill(qRgb(200, 40, 90));
    const QByteArray real = avifGrid(tile, 2, 2, 100, 90);
    ASSERT_FALSE(real.isEmpty());
    const auto picture = readHeif({fixtures::bytesOf(real), QStringLiteral("grid.avif")});
    ASSERT_EQ(QSize(picture->width(), picture->height()), QSize(100, 90));

    // A grid that says it is 30000 x 30000 pixels in a file that says 100 x 90: a few
    // kilobytes that would take gigabytes to decode.
    const QByteArray bomb = avifGrid(tile, 2, 2, 100, 90, QSize(30000, 30000));
    try {
        readHeif({fixtures::bytesOf(bomb), QStringLiteral("bomb.avif")});
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        // Refused before decoding, for its size; a decoder that had made the picture first
        // would only find afterwards that it is not the one declared.
        EXPECT_TRUE(error.message().startsWith(QLatin1String("AVIF: "))) << error.what();
        EXPECT_TRUE(error.message().contains(QLatin1String("30000x30000"))) << error.what();
    }
}
