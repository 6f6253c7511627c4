// The WebP, AVIF, JPEG XL and TIFF writers, and .jpeg: read back by our readers, by the
// formats' own decoders and by exiftool.
#include "error.h"
#include "fixtures.h"
#include "formats/photo_exif.h"
#include "formats/picture_container.h"
#include "formats/readers.h"
#include "formats/writers.h"
#include "photo_tools.h"
#include "picture/colour_management.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <tiffio.h>

using namespace vellumark;
using fixtures::readWholeFile;
using fixtures::runTool;

namespace {

// A smooth picture with detail, the kind the lossy codecs are made for.
QImage photoLike(int width, int height) {
    QImage image(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The masks wrap a channel back to 0 once it passes 255, which would put a hard edge
            // into the picture: red wraps at x = 72 (40 + 216 = 256) and green at y = 46. The
            // sizes used here stay below both, so the lossy tolerances hold; a larger test picture
            // may need looser ones.
            image.setPixel(x, y, qRgb((40 + 3 * x) & 255, (30 + 5 * y) & 255, (200 - x - y) & 255));
        }
    }
    return image;
}

struct Written {
    const char* extension;
    int tolerance;       // against the saved pixels, once read back
    bool carriesExif;    // the EXIF block is written
    bool readsDetails;   // our reader gives the details back
    const char* decoder; // the format's own decoder, to PNG: decoder IN OUT
    QStringList decoderArguments;
};

// A tolerance of 0 demands the exact pixels back, so it suits only a lossless format. The capital
// TIFF row checks that the extension is matched whatever its case.
const Written kWritten[] = {
    {"webp", 12, true, true, "dwebp", {"-quiet", "IN", "-o", "OUT"}},
    {"avif", 16, true, true, "avifdec", {"IN", "OUT"}},
    // A JPEG XL is coded in the codec's own colour space, at distance 1 also for a picture
    // with a profile, and brought back into it: its decoder is asked for sRGB.
    {"jxl", 16, true, true, "djxl", {"IN", "OUT", "--color_space=RGB_D65_SRG_Rel_SRG"}},
    {"tif", 0, false, false, "convert", {"IN", "OUT"}},
    {"TIFF", 0, false, false, "convert", {"IN", "OUT"}},
};

// The list comes in by value, so filling in the paths leaves the shared table row as it was for
// the next test.
QStringList substituted(QStringList arguments, const QString& in, const QString& out) {
    for (QString& argument : arguments) {
        // Only a whole argument equal to IN or OUT is replaced. The dwebp row becomes -quiet, the
        // saved path, -o and the PNG path.
        argument = argument == u"IN" ? in : argument == u"OUT" ? out : argument;
    }
    return arguments;
}

// GoogleTest builds a new fixture for each test and parameter, so every run has its own empty
// folder, removed with the fixture.
class ModernWriters : public ::testing::TestWithParam<Written> {
protected:
    QTemporaryDir dir;
};

// Checks one saved file twice: first through PictureContainer, then through the format's own
// decoder. An error that our writer and reader share would cancel out in the first check but show
// in the second.
TEST_P(ModernWriters, RoundTripsThroughOurReaderAndTheFormatsDecoder) {
    const Written& written = GetParam();
    const QImage bitmap = photoLike(40, 24);
    const PhotoDetails details{fixtures::exifBlock(1, "2022:03:04 05:06:07"),
                               fixtures::iccProfile("Writer test profile")};
    const QString path = dir.filePath(QStringLiteral("saved.") + written.extension);
    WritePictureFile(bitmap, path, details);

    PictureContainer container;
    container.loadFromFile(path);
    // The details are taken before ConvertTo24Bit, so the comparison below is with what the reader
    // gave.
    const PhotoDetails back = container.graphic()->photoDetails();
    ConvertTo24Bit(container);
    // Stops the test on a wrong size, since a pixel by pixel comparison needs two pictures of the
    // same size.
    ASSERT_EQ(container.bitmap()->size(), bitmap.size());
    EXPECT_LE(fixtures::maxChannelDifference(*container.bitmap(), bitmap), written.tolerance);
    if (written.readsDetails) {
        // The block as a save makes it ready: upright, the saved size, no thumbnail.
        const PhotoDetails saved = prepareDetailsForSave(details, bitmap.width(), bitmap.height());
        // The profile must come back as it was given, but the EXIF block is compared with the
        // prepared one, because saving may rewrite it.
        EXPECT_EQ(back.icc, details.icc);
        EXPECT_EQ(back.exif, saved.exif);
    }

    // The skip stands after the checks on our own reader, so those still run where the decoder is
    // not installed.
    if (fixtures::findTool(written.decoder).isEmpty()) {
        GTEST_SKIP() << written.decoder << " is not installed";
    }
    const QString png = dir.filePath("decoded.png");
    QString log;
    ASSERT_TRUE(runTool(written.decoder, substituted(written.decoderArguments, path, png), &log))
        << log.toStdString();
    // The djxl row asks for sRGB output, so the expected pixels are taken through the profile to
    // sRGB first. The other decoders are compared with the saved numbers unchanged.
    const bool asSrgb = QLatin1String(written.extension) == u"jxl";
    EXPECT_LE(fixtures::maxChannelDifference(
                  QImage(png), asSrgb ? convertedToSrgb(bitmap, details.icc) : bitmap),
              written.tolerance);
}

TEST_P(ModernWriters, ExiftoolSeesTheDetails) {
    REQUIRE_TOOL("exiftool");
    const Written& written = GetParam();
    const QString path = dir.filePath(QStringLiteral("saved.") + written.extension);
    WritePictureFile(photoLike(16, 8), path,
                     {fixtures::exifBlock(1, "2022:03:04 05:06:07"),
                      fixtures::iccProfile("Writer test profile")});
    QString out;
    // Only these two tags are requested, so a match below comes from the profile or the EXIF date
    // and not from other metadata.
    ASSERT_TRUE(runTool("exiftool", {"-s", "-ProfileDescription", "-DateTimeOriginal", path}, &out))
        << out.toStdString();
    // exiftool does not look inside a JPEG XL codestream, where the profile is.
    if (QLatin1String(written.extension) != u"jxl") {
        EXPECT_TRUE(out.contains("Writer test profile")) << out.toStdString();
    }
    if (written.carriesExif) {
        EXPECT_TRUE(out.contains("2022:03:04 05:06:07")) << out.toStdString();
    }
}

TEST_P(ModernWriters, NothingToCarryWritesNoDetails) {
    const QString path = dir.filePath(QStringLiteral("plain.") + GetParam().extension);
    WritePictureFile(photoLike(16, 8), path);
    PictureContainer container;
    container.loadFromFile(path);
    // Fails if a writer adds a profile or an EXIF block of its own when the caller passed no
    // details.
    EXPECT_TRUE(container.graphic()->photoDetails().isEmpty());
}

TEST_P(ModernWriters, AFailedSaveKeepsTheOldFile) {
    const QString path = dir.filePath(QStringLiteral("kept.") + GetParam().extension);
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("the old file");
    old.close();
    // A null image makes the save throw. A writer that emptied the target before finding this out
    // would lose the old bytes checked below.
    EXPECT_THROW(WritePictureFile(QImage(), path), Error);
    EXPECT_EQ(readWholeFile(path), QByteArray("the old file"));
}

// The extension becomes the last part of the test name, as in
// Formats/ModernWriters.AFailedSaveKeepsTheOldFile/webp. GoogleTest needs these names unique and
// made of letters, digits and underscores, so a new row must have an extension of its own.
INSTANTIATE_TEST_SUITE_P(Formats, ModernWriters, ::testing::ValuesIn(kWritten),
                         [](const auto& info) { return std::string(info.param.extension); });

TEST(TiffWriter, DeflateWithPredictorInStripsOfAbout64KiBWithTheProfile) {
    QTemporaryDir dir;
    struct Case {
        int width;
        int height;
        std::uint32_t rowsPerStrip;
    };
    // The expected rows are 65536 / (3 * width) rounded down, but at least 1 and at most the
    // height. Width 1000 gives 21.8, so 21; width 30000 gives 0, raised to 1; width 8 gives 2730,
    // cut to the 4 rows there are.
    const Case cases[] = {
        {1000, 100, 21}, // 65536 / 3000 bytes a row
        {30000, 3, 1},   // a row longer than a strip: one row each
        {8, 4, 4},       // the whole picture in one strip
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const QString path = dir.filePath("strips.tif");
        const QImage bitmap = fixtures::noiseImage(c.width, c.height, QImage::Format_BGR888);
        const QByteArray profile = fixtures::iccProfile("TIFF profile");
        WritePictureFile(bitmap, path, {{}, profile});
        TIFF* tiff = TIFFOpen(path.toLocal8Bit().constData(), "r");
        ASSERT_TRUE(tiff);
        // TIFFGetField is variadic and writes through the pointer it is given, so each variable
        // must have the exact width libtiff uses for its tag. The zeros make a missing tag fail
        // the comparisons below.
        std::uint16_t compression = 0, predictor = 0, bits = 0, samples = 0, photometric = 0;
        std::uint32_t rows = 0;
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tiff, TIFFTAG_PREDICTOR, &predictor);
        TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
        std::uint32_t profileSize = 0;
        const void* profileData = nullptr;
        ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize, &profileData));
        // Compared before TIFFClose, because the profile bytes belong to the open TIFF handle.
        EXPECT_EQ(QByteArray(static_cast<const char*>(profileData), qsizetype(profileSize)),
                  profile);
        TIFFClose(tiff);
        EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
        EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
        EXPECT_EQ(bits, 8);
        EXPECT_EQ(samples, 3);
        EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(rows, c.rowsPerStrip);
        // The noise defeats the predictor's help, so every byte must come back exactly.
        PictureContainer container;
        container.loadFromFile(path);
        ConvertTo24Bit(container);
        EXPECT_EQ(fixtures::maxChannelDifference(*container.bitmap(), bitmap), 0);
    }
}

TEST(PictureWriterExtensions, JpegWritesWhatJpgWrites) {
    QTemporaryDir dir;
    const QImage bitmap = photoLike(33, 17);
    WritePictureFile(bitmap, dir.filePath("a.jpg"));
    WritePictureFile(bitmap, dir.filePath("a.JPEG"));
    const QByteArray jpg = readWholeFile(dir.filePath("a.jpg"));
    // Without this, two unreadable files could compare as equal empty arrays and pass.
    ASSERT_FALSE(jpg.isEmpty());
    EXPECT_EQ(readWholeFile(dir.filePath("a.JPEG")), jpg);
}

TEST(PictureWriterExtensions, OtherExtensionsStillFail) {
    QTemporaryDir dir;
    for (const char* extension : {"heic", "heif", "jp2", "tga", "xyz"}) {
        const QString path = dir.filePath(QStringLiteral("picture.") + extension);
        try {
            WritePictureFile(photoLike(4, 4), path);
            ADD_FAILURE() << extension << " was written";
        } catch (const Error& error) {
            // The message must name the extension that was asked for, and the check after it makes
            // sure that the refusal left no file behind.
            EXPECT_EQ(error.message(),
                      QStringLiteral("Unknown picture file extension (.%1)").arg(extension));
        }
        EXPECT_FALSE(QFile::exists(path));
    }
}

} // namespace
