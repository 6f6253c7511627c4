// A photo's date of taking and colour profile through load, resize, stamp and save, checked
// with exiftool as another program reads the saved file.
#include "batch_support.h"
#include "detail_fixtures.h"
#include "fixtures.h"
#include "formats/writers.h"
#include "picture/colour_management.h"

#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Written in EXIF's own date form, so the tests can compare exiftool's answer as plain text.
constexpr char kTaken[] = "2021:06:05 10:20:30";

class BatchPhotoDetails : public ::testing::Test {
protected:
    // Each test gets its own directory with a freshly tagged photo.jpg. A failed ASSERT here keeps
    // the test body from running on a half-made photo.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Stored lying on its side: 64 x 48, to be turned to 48 x 64.
        QImage stored(64, 48, QImage::Format_RGB32);
        stored.fill(qRgb(90, 140, 200));
        fixtures::writeFile(dir, "photo.jpg", vellumark::encodeJpeg(stored));
        fixtures::writeFile(dir, "thumb.jpg",
                            vellumark::encodeJpeg(QImage(16, 12, QImage::Format_RGB32)));
        // One JPEG segment holds less than 65,536 bytes, so loading has to join the profile's
        // pieces and saving to JPEG has to split it again.
        profile = fixtures::iccProfile(70000); // two APP2 segments
        fixtures::writeFile(dir, "profile.icc", profile);
        // The # makes exiftool take 6 as the raw orientation value, a quarter turn clockwise for
        // display. The <= options read a tag's value from a file, found by its bare name because
        // the tool runs in the test's directory.
        const ProgramRun tool =
            runProgram("exiftool",
                       {"-q", "-overwrite_original", "-Orientation#=6",
                        QStringLiteral("-DateTimeOriginal=") + kTaken, "-ICC_Profile<=profile.icc",
                        "-ThumbnailImage<=thumb.jpg", "photo.jpg"},
                       dir.path());
        ASSERT_EQ(tool.status, 0) << tool.err.toStdString();
    }

    ProgramRun batch(const QStringList& arguments) {
        ProgramRun result = runBatch(arguments, dir.path());
        // EXPECT rather than ASSERT, since ASSERT works only in functions that return void. The
        // test goes on after a failed run, with the arguments and error text in the message.
        EXPECT_EQ(result.status, 0) << arguments.join(' ').toStdString() << "\n"
                                    << result.err.toStdString();
        return result;
    }

    // What exiftool reads of the file's EXIF, by tag name, as numbers.
    QJsonObject exifOf(const QString& name) {
        const ProgramRun tool =
            runProgram("exiftool",
                       {"-j", "-n", "-EXIF:Orientation", "-DateTimeOriginal", "-ExifImageWidth",
                        "-ExifImageHeight", "-ThumbnailLength", name},
                       dir.path());
        EXPECT_EQ(tool.status, 0) << tool.err.toStdString();
        // exiftool prints an array with one object for each file. Output that cannot be parsed
        // gives an empty object, and the status check above has then already failed the test.
        return QJsonDocument::fromJson(tool.output).array().at(0).toObject();
    }

    QByteArray profileOf(const QString& name) {
        // Read as bytes, because decoding a binary profile as UTF-8 would change it. A file
        // without a profile gives an empty array.
        return runProgram("exiftool", {"-b", "-ICC_Profile", name}, dir.path()).output;
    }

    // The saved picture's size as our own reader gives it.
    QSize savedSize(const QString& name) {
        const QStringList info = batch({"load", name, "info"}).out.split(u' ');
        // The info step prints the width and height first. With fewer than two words the size is
        // empty, which a caller can test for.
        return info.size() >= 2 ? QSize(info[0].toInt(), info[1].toInt()) : QSize();
    }

    QTemporaryDir dir;
    QByteArray profile;
};

// The formats that carry the details; each one more is one row. exiftool reads no profile
// from a JPEG XL file.
struct Carrier {
    const char* extension;
    bool exif;
    bool profileReadable;
    bool exifSize; // TIFF's size is its own tags', not the EXIF's
};
// The loops unpack a row by position, so the order of the fields in Carrier must match the names
// in their structured bindings.
const Carrier kCarriers[] = {
    {"jpg", true, true, true},  {"jpeg", true, true, true}, {"png", true, true, true},
    {"webp", true, true, true}, {"avif", true, true, true}, {"jxl", true, false, true},
    {"tif", true, true, false},
};

TEST_F(BatchPhotoDetails, ResizedAndStampedTheSavedFileKeepsDateAndProfileAndSaysUpright) {
    for (const auto& [extension, carriesExif, profileReadable, exifSize] : kCarriers) {
        const QString out = QStringLiteral("out.") + extension;
        // The steps run in the order given, within one process, and the file name's extension is
        // all that differs between the rounds.
        batch({"load", "photo.jpg", "resize", "text", "Lake", "label", "2", "2", "stamp", "save",
               out});
        const QSize saved = savedSize(out);
        // Ends the test at once, because the checks below compare against this size.
        ASSERT_FALSE(saved.isEmpty()) << extension;
        // The photo is stored wider than high, so a higher result shows that it was turned,
        // whatever size the resize step chose.
        EXPECT_GT(saved.height(), saved.width()) << extension << ": not turned upright";
        if (carriesExif) {
            const QJsonObject exif = exifOf(out);
            EXPECT_EQ(exif["DateTimeOriginal"].toString(), kTaken) << extension;
            // The pixels are already turned. Had the 6 been kept, a viewer would turn the picture
            // a second time.
            EXPECT_EQ(exif["Orientation"].toInt(), 1) << extension;
            if (exifSize) {
                EXPECT_EQ(exif["ExifImageWidth"].toInt(), saved.width()) << extension;
                EXPECT_EQ(exif["ExifImageHeight"].toInt(), saved.height()) << extension;
            }
            // The photo's old thumbnail would no longer match the resized and stamped picture.
            EXPECT_FALSE(exif.contains("ThumbnailLength")) << extension << ": thumbnail kept";
        }
        if (profileReadable) {
            EXPECT_EQ(profileOf(out), profile) << extension;
        }
    }
}

TEST_F(BatchPhotoDetails, KeepMetadataOffDropsTheExifButKeepsTheProfile) {
    for (const auto& [extension, carriesExif, profileReadable, exifSize] : kCarriers) {
        const QString out = QStringLiteral("plain.") + extension;
        // The setting comes before load and save, so it is in force for both. The profile must
        // stay even so, since the pixel values have their intended colours only with it.
        batch({"set", "KeepMetadata=0", "load", "photo.jpg", "save", out});
        const QJsonObject exif = exifOf(out);
        EXPECT_FALSE(exif.contains("DateTimeOriginal")) << extension;
        EXPECT_FALSE(exif.contains("Orientation")) << extension;
        if (profileReadable) {
            EXPECT_EQ(profileOf(out), profile) << extension;
        }
        // Upright all the same: the file says nothing that would turn it again.
        EXPECT_EQ(savedSize(out), QSize(48, 64)) << extension;
    }
}

TEST_F(BatchPhotoDetails, PicturesMadeFromNothingSaveNoDetails) {
    const struct {
        QStringList steps;
        const char* what;
    } cases[] = {
        {{}, "the start picture"},
        {{"load", "photo.jpg", "copy-window"}, "a capture of the window"},
    };
    // The first case loads nothing. The second loads the tagged photo first, so it shows that the
    // capture does not take over the date and profile of the picture it replaces.
    for (const auto& c : cases) {
        for (const auto& [extension, carriesExif, profileReadable, exifSize] : kCarriers) {
            const QString out = QStringLiteral("nothing.") + extension;
            // The steps are copied because << appends to the list itself, and c is const.
            batch(QStringList(c.steps) << "save" << out);
            EXPECT_FALSE(exifOf(out).contains("DateTimeOriginal")) << c.what << " " << extension;
            EXPECT_TRUE(profileOf(out).isEmpty()) << c.what << " " << extension;
        }
    }
}

// A PNG's eXIf chunk holds any length; a JPEG's APP1 segment does not.
TEST_F(BatchPhotoDetails, ExifTooLongForTheJpegIsTrimmedWithAWarning) {
    // The 70,000-byte maker note alone is over the segment's limit, while the user comment is
    // small and has to survive. That comment is an 8-byte character code followed by 4 letters;
    // the length of 12 is given because the text contains null bytes.
    const QByteArray exif = fixtures::cameraExif(
        {fixtures::undefinedEntry(0x927C, QByteArray(70000, 'n')), // a maker note
         fixtures::undefinedEntry(0x9286, QByteArray("ASCII\0\0\0Kept", 12))});
    QByteArray png;
    // The writer hands over its output in pieces, which the callback joins in memory.
    vellumark::writePngWithDetails(
        QImage(8, 6, QImage::Format_RGB32), {exif, {}, {}, {}},
        [&png](const char* data, qsizetype size) { png.append(data, size); });
    fixtures::writeFile(dir, "long.png", png);
    const ProgramRun run = batch({"load", "long.png", "save", "out.jpg"});
    // The whole error text is compared, so a second warning would fail the test. batch() has
    // already checked that the run still counts as a success.
    EXPECT_EQ(run.err, "Saved \"out.jpg\" without the EXIF maker note (too long for the file)\n");
    const QJsonObject tags = exifOf("out.jpg");
    EXPECT_EQ(tags["DateTimeOriginal"].toString(), kTaken);
    EXPECT_EQ(tags["Orientation"].toInt(), 1);
    const ProgramRun comment =
        runProgram("exiftool", {"-s3", "-UserComment", "-Model", "out.jpg"}, dir.path());
    // With -s3 exiftool prints bare values, one to a line in the order asked for. Both lines
    // present means that only the maker note was given up.
    EXPECT_EQ(comment.out, "Kept\nLX 7\n");
}

TEST_F(BatchPhotoDetails, KeepLocationOffLeavesOutTheGpsDirectory) {
    QByteArray png;
    vellumark::writePngWithDetails(
        QImage(8, 6, QImage::Format_RGB32), {fixtures::cameraExif(), {}, {}, {}},
        [&png](const char* data, qsizetype size) { png.append(data, size); });
    fixtures::writeFile(dir, "placed.png", png);
    // The round that keeps the place comes first and shows that the source has one, so its absence
    // in the second round is the setting's doing.
    for (const bool keep : {true, false}) {
        batch({"set", keep ? "KeepLocation=1" : "KeepLocation=0", "load", "placed.png", "save",
               "out.jpg"});
        const ProgramRun tool = runProgram(
            "exiftool", {"-s3", "-GPSLatitudeRef", "-DateTimeOriginal", "out.jpg"}, dir.path());
        // Without -n the reference is printed as a word. A missing tag prints no line at all,
        // which leaves the date alone.
        EXPECT_EQ(tool.out, keep ? QStringLiteral("North\n") + kTaken + "\n"
                                 : QString::fromLatin1(kTaken) + "\n")
            << keep;
    }
}

// Captions written by exiftool into a camera's JPEG, read by our reader and written again.
TEST_F(BatchPhotoDetails, CaptionTitleCopyrightAndPlaceGoThroughLoadAndSave) {
    // The place is written twice, in the EXIF GPS directory and in XMP, so that both copies are
    // put to the test. The XMP width of 64 is the stored width, which is out of date once the
    // photo is turned.
    const ProgramRun tag =
        runProgram("exiftool",
                   {"-q", "-overwrite_original", "-XMP-dc:Title=Harbour", "-XMP-dc:Rights=(c) Ann",
                    "-IPTC:Caption-Abstract=Boats at dawn", "-IPTC:ObjectName=Harbour",
                    "-XMP-tiff:ImageWidth=64", "-GPSLatitude=48.8584", "-GPSLatitudeRef=N",
                    "-XMP-exif:GPSLatitude=48.8584", "photo.jpg"},
                   dir.path());
    ASSERT_EQ(tag.status, 0) << tag.err.toStdString();
    for (const char* extension : {"jpg", "png", "tif"}) {
        for (const bool keepLocation : {true, false}) {
            const QString out = QStringLiteral("tagged.") + extension;
            batch({"set", keepLocation ? "KeepLocation=1" : "KeepLocation=0", "load", "photo.jpg",
                   "resize", "save", out});
            // -G1 puts the group before each tag name, so the same fact held in XMP, IPTC and EXIF
            // can be told apart in the keys below.
            const ProgramRun tool = runProgram(
                "exiftool",
                {"-j", "-G1", "-n", "-XMP:all", "-IPTC:all", "-GPS:all", "-DateTimeOriginal", out},
                dir.path());
            const QJsonObject tags = QJsonDocument::fromJson(tool.output).array().at(0).toObject();
            const std::string what = out.toStdString() + (keepLocation ? "" : " without place");
            EXPECT_EQ(tags["XMP-dc:Title"].toString(), "Harbour") << what;
            EXPECT_EQ(tags["XMP-dc:Rights"].toString(), "(c) Ann") << what;
            // The width has to follow the saved picture instead of being copied from the source.
            EXPECT_EQ(tags["XMP-tiff:ImageWidth"].toInt(), savedSize(out).width()) << what;
            EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"].toString(), kTaken) << what;
            // The caption went in as IPTC only. In the PNG it is expected as the XMP description,
            // in the other two formats still as IPTC.
            if (QLatin1String(extension) == QLatin1String("png")) {
                EXPECT_EQ(tags["XMP-dc:Description"].toString(), "Boats at dawn") << what;
            } else {
                EXPECT_EQ(tags["IPTC:Caption-Abstract"].toString(), "Boats at dawn") << what;
            }
            EXPECT_EQ(tags.contains("XMP-exif:GPSLatitude"), keepLocation) << what;
            if (QLatin1String(extension) == QLatin1String("jpg")) {
                EXPECT_EQ(tags.contains("GPS:GPSLatitude"), keepLocation) << what;
            }
        }
    }
}

} // namespace

// convert-srgb as a run gives it: with no step back in the run it changes the picture's own
// pixels; a later step-back still finds the picture and profile as loaded.
TEST_F(BatchPhotoDetails, ConvertSrgbAndAStepBackAfterIt) {
    QFile adobe(QStringLiteral("/usr/share/color/icc/ghostscript/a98.icc"));
    if (!adobe.open(QIODevice::ReadOnly)) {
        GTEST_SKIP() << "the ghostscript ICC profiles are not installed "
                        "(scripts/setup-deps.sh installs libgs-common)";
    }
    const QByteArray adobeProfile = adobe.readAll();
    // Over a million pixels, so the conversion runs in bands.
    const QImage pixels = fixtures::noiseImage(1100, 1000, QImage::Format_RGB32, 11);
    ASSERT_TRUE(pixels.save(dir.filePath("adobe.png")));
    fixtures::writeFile(dir, "a98.icc", adobeProfile);
    const ProgramRun tool =
        runProgram("exiftool", {"-q", "-overwrite_original", "-ICC_Profile<=a98.icc", "adobe.png"},
                   dir.path());
    ASSERT_EQ(tool.status, 0) << tool.err.toStdString();

    // Both runs start from the same file and differ only in the step back, so the two results can
    // be compared with one source.
    batch({"load", "adobe.png", "convert-srgb", "save", "converted.png"});
    batch({"load", "adobe.png", "convert-srgb", "step-back", "save", "undone.png"});

    // Converted pixels are sRGB already; the old profile left on them would make a viewer convert
    // them again.
    EXPECT_TRUE(profileOf("converted.png").isEmpty());
    EXPECT_EQ(profileOf("undone.png"), adobeProfile);
    // The pixels alone: Qt's reading also gives the file's colour space.
    const auto pixelsOf = [&](const char* name) {
        // QImage's comparison also looks at the format, so both sides are brought to RGB32 first.
        QImage image = QImage(dir.filePath(name)).convertToFormat(QImage::Format_RGB32);
        image.setColorSpace(QColorSpace());
        return image;
    };
    EXPECT_EQ(pixelsOf("undone.png"), pixels);
    // The same conversion is called here directly on the source pixels. PNG is lossless, so the
    // saved file has to match it pixel for pixel.
    const QImage expected =
        vellumark::convertedToSrgb(pixels.convertToFormat(QImage::Format_BGR888), adobeProfile)
            .convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(pixelsOf("converted.png"), expected);
}
