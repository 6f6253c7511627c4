// The photo's EXIF orientation applied on load, and its EXIF block and colour profile kept
// from the file read to the file saved.
#include "editing/workbench.h"
#include "fixtures.h"
#include "formats/details_for_save.h"
#include "formats/photo_exif.h"
#include "formats/picture_container.h"
#include "formats/readers.h"
#include "formats/writers.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <cstdlib>

#include <gtest/gtest.h>
#include <tiffio.h>

namespace vellumark {
namespace {

using fixtures::bytesOf;
using fixtures::iccProfile;

// Every pixel of the upright picture has its own colour, so any turn or mirror shows.
QImage uprightFixture() {
    // Red depends on the column alone and green on the row alone, which makes each pixel unique;
    // the last one, at 3,2, is (220, 210, 80). All values stay within 0 to 255. The 4 x 3 shape
    // also shows whether the sides were swapped.
    QImage image(4, 3, QImage::Format_BGR888);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            image.setPixel(x, y, qRgb(40 + x * 60, 30 + y * 90, 200 - x * 20 - y * 30));
        }
    }
    return image;
}

// The picture as a camera holding it turned stores it for the orientation, by the tag's
// definition: where the stored first row and first column are when seen upright.
QImage storedFor(const QImage& upright, int orientation) {
    // Values 5 to 8 involve a quarter turn or a diagonal mirror, so the stored picture has its
    // sides swapped: 4 x 3 is stored as 3 x 4.
    const bool swapped = orientation >= 5;
    const int width = swapped ? upright.height() : upright.width();
    const int height = swapped ? upright.width() : upright.height();
    QImage stored(width, height, QImage::Format_BGR888);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            // Works backwards: for each stored pixel at column c and row r it finds the upright
            // pixel x, y that belongs there, so no stored pixel is left unset.
            int x = c;
            int y = r;
            // `width` and `height` are those of the stored picture. From 5 on, x therefore runs
            // over `height` and y over `width`. For 6 and the 4 x 3 fixture, the stored corner 0,0
            // gives x = 4 - 1 - 0 = 3 and y = 0, the upright picture's top right corner.
            switch (orientation) {
            case 2:
                x = width - 1 - c;
                break;
            case 3:
                x = width - 1 - c;
                y = height - 1 - r;
                break;
            case 4:
                y = height - 1 - r;
                break;
            case 5:
                x = r;
                y = c;
                break;
            case 6:
                x = height - 1 - r;
                y = c;
                break;
            // Mirrored about the other diagonal than 5: the stored corner 0,0 comes from the
            // bottom right, 3,2 in the fixture.
            case 7:
                x = height - 1 - r;
                y = width - 1 - c;
                break;
            // The opposite quarter turn to 6: the stored corner 0,0 comes from the bottom left,
            // 0,2 in the fixture.
            case 8:
                x = r;
                y = width - 1 - c;
                break;
            // Orientation 1 is stored as it is seen.
            default:
                break;
            }
            stored.setPixel(c, r, upright.pixel(x, y));
        }
    }
    return stored;
}

// A little-endian EXIF block of one directory holding only the orientation, as a SHORT.
QByteArray orientationExif(int value, int type = 3) {
    // The TIFF header: the byte order, the number 42 and the offset 8 of the first directory,
    // which follows directly. The length is given because the literal contains zeros.
    QByteArray exif("II*\0\x08\0\0\0", 8);
    // Low byte first, as the "II" of the header promises.
    const auto u16 = [&](int v) {
        exif.append(char(v & 0xFF));
        exif.append(char(v >> 8));
    };
    // One entry, then its twelve bytes: tag, type, a four-byte count and a four-byte value field.
    // With the header and the closing offset the block is 8 + 2 + 12 + 4 = 26 bytes long.
    u16(1);
    u16(0x0112);
    u16(type);
    u16(1);
    u16(0); // count's high half
    // A SHORT sits in the first two bytes of the value field. In this byte order a LONG of the
    // same value has the same four bytes, so passing type 4 changes nothing but the type.
    u16(value);
    u16(0);
    u16(0);
    u16(0); // no next directory
    return exif;
}

// Goes through the container as opening a file does, with the name's extension choosing the
// reader. The conversion leaves a bitmap in the container, so bitmap() can be dereferenced; the
// last step gives the tests one pixel format to compare.
QImage loaded(const QByteArray& file, const QString& name) {
    PictureContainer picture;
    picture.loadFromBytes(bytesOf(file), name);
    ConvertTo24Bit(picture);
    return picture.bitmap()->convertToFormat(QImage::Format_RGB32);
}

// Pixels closer than `margin` to the middle lines are left out: JPEG's halved colour
// resolution blurs the edges between quarters.
void expectSame(const QImage& actual, const QImage& expected, int tolerance, const char* what,
                int margin = 0) {
    // Fatal, because with a smaller `actual` the loop would read outside it. It leaves only this
    // function; the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            // Doubled, so that the distance from a pixel's centre to the middle line stays a whole
            // number. For width 32 and margin 3, columns 13 to 18 are skipped: 2 * 13 + 1 - 32 =
            // -5 is within 6, while column 12 gives -7. With margin 0 nothing is skipped.
            if (std::abs(2 * x + 1 - expected.width()) < 2 * margin ||
                std::abs(2 * y + 1 - expected.height()) < 2 * margin) {
                continue;
            }
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            EXPECT_LE(std::abs(qRed(a) - qRed(e)), tolerance) << what << " at " << x << "," << y;
            EXPECT_LE(std::abs(qGreen(a) - qGreen(e)), tolerance)
                << what << " at " << x << "," << y;
            EXPECT_LE(std::abs(qBlue(a) - qBlue(e)), tolerance) << what << " at " << x << "," << y;
        }
    }
}

// Stores the picture turned for each value, labels it with that value and expects the same upright
// picture back. PNG loses nothing, hence the tolerance of 0.
TEST(ExifOrientation, EachOfTheEightValuesInAPngLoadsUpright) {
    const QImage upright = uprightFixture().convertToFormat(QImage::Format_RGB32);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const QImage stored = storedFor(uprightFixture(), orientation);
        QByteArray file;
        // The writer carries the block as given, orientation included. Setting it to 1 is the work
        // of prepareDetailsForSave, which is left out here on purpose, or there would be nothing
        // to undo on load.
        writePngWithDetails(stored, {orientationExif(orientation), {}},
                            [&file](const char* data, qsizetype size) { file.append(data, size); });
        // A named string, since expectSame takes a plain pointer that must stay valid during the
        // call.
        const std::string what = "orientation " + std::to_string(orientation);
        expectSame(loaded(file, "turned.png"), upright, 0, what.c_str());
    }
}

// The same round trip through the JPEG reader, where pixels come back only roughly. Four different
// colours, one to a quarter, still tell each turn and mirror apart.
TEST(ExifOrientation, JpegTurnedByItsExifLoadsUpright) {
    // Big, flat quarters: JPEG keeps their colours within its rounding.
    QImage upright(32, 16, QImage::Format_BGR888);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            upright.setPixel(x, y,
                             x < 16 ? (y < 8 ? qRgb(220, 30, 30) : qRgb(30, 220, 30))
                                    : (y < 8 ? qRgb(30, 30, 220) : qRgb(230, 230, 40)));
        }
    }
    // A plain mirror, both quarter turns and a turn with a mirror.
    for (const int orientation : {2, 6, 7, 8}) {
        QByteArray file;
        writeJpegWithDetails(
            storedFor(upright, orientation), {orientationExif(orientation), {}},
            [&file](const char* data, qsizetype size) { file.append(data, size); });
        const std::string what = "orientation " + std::to_string(orientation);
        // Allows each channel to be 12 off and skips columns 13 to 18 and rows 5 to 10, where the
        // quarters meet.
        expectSame(loaded(file, "turned.jpg"), upright.convertToFormat(QImage::Format_RGB32), 12,
                   what.c_str(), 3);
    }
}

// The pixels are stored as for orientation 6, so a reader that accepted a bad value as 6 would
// return a picture of another shape.
TEST(ExifOrientation, OneMissingOrBadLoadsAsStored) {
    const QImage stored = storedFor(uprightFixture(), 6);
    // 0 and 9 lie just outside the valid 1 to 8. The LONG holds a 6 that would be valid as a
    // SHORT. The block starting with "Exif" has a JPEG segment's prefix where the TIFF header
    // should be. Cut to 15 bytes, the block ends within the entry's count, before the value.
    const struct {
        const char* what;
        QByteArray exif;
    } cases[] = {
        {"orientation 1", orientationExif(1)},
        {"no EXIF", {}},
        {"value 0", orientationExif(0)},
        {"value 9", orientationExif(9)},
        {"value as a LONG", orientationExif(6, 4)},
        {"not a TIFF structure", QByteArray("Exif\0\0II*\0", 10)},
        {"cut short", orientationExif(6).left(15)},
    };
    for (const auto& c : cases) {
        QByteArray file;
        writePngWithDetails(stored, {c.exif, {}},
                            [&file](const char* data, qsizetype size) { file.append(data, size); });
        expectSame(loaded(file, "stored.png"), stored.convertToFormat(QImage::Format_RGB32), 0,
                   c.what);
    }
}

// What is written must come back byte for byte from both readers, called directly so that nothing
// after them can alter the details.
TEST(PhotoDetails, JpegAndPngReadersKeepWhatTheWritersCarry) {
    const QImage image = uprightFixture();
    const QByteArray exif = makeExifBlock({{true, 0x9003, "2021:06:05 10:20:30"}});
    ASSERT_FALSE(exif.isEmpty());
    // An APP2 segment has room for 65535 - 2 - 14 = 65519 bytes of profile, after its length and
    // the "ICC_PROFILE" header with its two counters. Three segments hold 196557, so 200000 needs
    // a fourth.
    for (const int extra : {100, 70000, 200000}) { // one, two and four APP2 segments
        const PhotoDetails details{exif, iccProfile(extra)};
        QByteArray jpeg;
        writeJpegWithDetails(
            image, details, [&jpeg](const char* data, qsizetype size) { jpeg.append(data, size); });
        QByteArray png;
        writePngWithDetails(image, details,
                            [&png](const char* data, qsizetype size) { png.append(data, size); });
        // Equality here means that the pieces were joined in order, with none of their headers
        // left in between.
        EXPECT_EQ(readJpeg({bytesOf(jpeg), {}})->photoDetails().icc, details.icc) << extra;
        EXPECT_EQ(readJpeg({bytesOf(jpeg), {}})->photoDetails().exif, details.exif) << extra;
        EXPECT_EQ(readPng({bytesOf(png), {}})->photoDetails().icc, details.icc) << extra;
        EXPECT_EQ(readPng({bytesOf(png), {}})->photoDetails().exif, details.exif) << extra;
    }
}

// Empty details must add no empty segment or chunk: the output equals the plain encoder's to the
// byte.
TEST(PhotoDetails, WithNothingToCarryTheFilesAreThoseOfThePlainWriters) {
    const QImage image = fixtures::noiseImage(40, 30, QImage::Format_RGB32);
    QByteArray jpeg;
    writeJpegWithDetails(image, {},
                         [&jpeg](const char* data, qsizetype size) { jpeg.append(data, size); });
    EXPECT_EQ(jpeg, encodeJpeg(image));
    QByteArray png;
    writePngWithDetails(image, {},
                        [&png](const char* data, qsizetype size) { png.append(data, size); });
    EXPECT_EQ(png, encodePng(image));
}

// Damages the numbering of a split profile. Half a profile is worse than none, so the reader must
// drop it whole and yet not refuse the picture.
TEST(PhotoDetails, AProfileWithAPieceMissingOrDoubledIsLeftOut) {
    const QByteArray icc = iccProfile(70000); // two segments
    QByteArray jpeg;
    writeJpegWithDetails(uprightFixture(), {{}, icc},
                         [&jpeg](const char* data, qsizetype size) { jpeg.append(data, size); });
    // The second segment's sequence number: after SOI, APP0 (18) and the first APP2.
    const qsizetype second = jpeg.indexOf("ICC_PROFILE", jpeg.indexOf("ICC_PROFILE") + 1);
    // Ensures there is a second piece; otherwise the index below would be computed from -1.
    ASSERT_GT(second, 0);
    // "ICC_PROFILE" and its zero take 12 bytes, so the byte at +12 is the piece's number. Set to
    // 1, piece 1 comes twice and piece 2 is missing; set to 3, it lies beyond the two pieces
    // announced. Both are changed in copies, so each file has one fault.
    QByteArray doubled = jpeg;
    doubled[second + 12] = 1;
    QByteArray beyond = jpeg;
    beyond[second + 12] = 3;
    for (const QByteArray& file : {doubled, beyond}) {
        const auto graphic = readJpeg({bytesOf(file), {}});
        EXPECT_TRUE(graphic->photoDetails().icc.isEmpty());
        EXPECT_EQ(graphic->size(), QSize(4, 3)); // the picture itself still loads
    }
}

TEST(PhotoDetails, PreparedForSaveSaysUprightWithoutThumbnailAndTheSavedSize) {
    // Orientation 6, a date of taking, pixel dimensions and a thumbnail directory pointing at a
    // few bytes of JPEG, built with exiftool on a real file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString photo = dir.filePath("photo.jpg");
    const QString thumb = dir.filePath("thumb.jpg");
    {
        // The inner scope closes both files, and so writes them out, before the tool opens them.
        QFile f(photo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(encodeJpeg(uprightFixture()));
        QFile t(thumb);
        ASSERT_TRUE(t.open(QIODevice::WriteOnly));
        t.write(encodeJpeg(QImage(8, 6, QImage::Format_RGB32)));
    }
    QProcess tool;
    // The `#` lets the orientation be given as a number, and `<=` takes the thumbnail's bytes from
    // a file.
    tool.start("exiftool", {"-q", "-overwrite_original", "-Orientation#=6",
                            "-DateTimeOriginal=2021:06:05 10:20:30", "-ExifImageWidth=4",
                            "-ExifImageHeight=3", "-ThumbnailImage<=" + thumb, photo});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    QFile f(photo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto graphic = readJpeg({bytesOf(f.readAll()), {}});
    const QByteArray exif = graphic->photoDetails().exif;
    // Reading keeps the block as the file had it. This is also the starting point for the change
    // to 1 checked below.
    ASSERT_EQ(exifOrientation(exif), 6);

    // 300 x 400 differs from the 4 x 3 recorded in the block, so the size read back later can only
    // come from these arguments.
    const PhotoDetails prepared = prepareDetailsForSave({exif, "profile"}, 300, 400);
    EXPECT_EQ(prepared.icc, "profile");
    EXPECT_EQ(exifOrientation(prepared.exif), 1);
    EXPECT_TRUE(prepared.exif.contains("2021:06:05 10:20:30"));
    // Not only the reference to the thumbnail but its bytes must be gone; a shorter directory
    // alone would not save 200 bytes.
    EXPECT_LT(prepared.exif.size(), exif.size() - 200) << "the thumbnail stayed";

    // What another program reads of the block, in a file of its own.
    QFile out(dir.filePath("prepared.jpg"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    writeJpegWithDetails(QImage(300, 400, QImage::Format_RGB32), prepared,
                         [&out](const char* data, qsizetype size) { out.write(data, size); });
    // Closed first, so that the tool does not read a file still partly in the buffer.
    out.close();
    // `-s3` prints bare values, one to a line, and a tag that is absent prints nothing. Five tags
    // are asked for and four lines expected: the thumbnail's length must be missing.
    tool.start("exiftool", {"-n", "-s3", "-Orientation", "-ExifImageWidth", "-ExifImageHeight",
                            "-DateTimeOriginal", "-ThumbnailLength", out.fileName()});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(tool.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
              QStringList({"1", "300", "400", "2021:06:05 10:20:30"}));

    // Without "Keep photo details" the EXIF goes but the profile stays, since the colours of the
    // pixels depend on it.
    EXPECT_TRUE(prepareDetailsForSave({exif, "profile"}, 300, 400, {false}).exif.isEmpty());
    EXPECT_EQ(prepareDetailsForSave({exif, "profile"}, 300, 400, {false}).icc, "profile");
    // What cannot be read is not written.
    EXPECT_TRUE(prepareDetailsForSave({"MM\0*garbage", {}}, 3, 3).exif.isEmpty());
}

// Follows the details through the workbench: edits and steps back keep them, while a picture that
// comes from elsewhere must not inherit those of the photo before it.
TEST(PhotoDetails, EditsKeepThemAndPicturesMadeFromNothingHaveNone) {
    const PhotoDetails details{makeExifBlock({{true, 0x9003, "2021:06:05 10:20:30"}}),
                               iccProfile(100)};
    QByteArray png;
    writePngWithDetails(uprightFixture(), details,
                        [&png](const char* data, qsizetype size) { png.append(data, size); });
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = fixtures::writeFile(dir, "photo.png", png);

    Workbench workbench;
    EXPECT_TRUE(workbench.picture().photoDetails().isEmpty()) << "the start picture";
    workbench.load(path);
    EXPECT_EQ(workbench.picture().photoDetails().icc, details.icc);
    EXPECT_EQ(workbench.picture().photoDetails().exif, details.exif);
    // replaceBitmap is the way for an edit to put in new pixels, even of another size, and still
    // be the same photo. Compare assignBitmap below, which begins a new picture and drops the
    // details.
    workbench.picture().replaceBitmap(QImage(9, 9, QImage::Format_BGR888));
    workbench.SaveStepBack();
    EXPECT_EQ(workbench.stepBack().photoDetails().icc, details.icc) << "the step-back copy";
    EXPECT_EQ(workbench.picture().photoDetails().icc, details.icc) << "new pixels";

    workbench.takeBitmap(QImage(5, 5, QImage::Format_RGB32));
    EXPECT_TRUE(workbench.picture().photoDetails().isEmpty()) << "a paste";
    // The paste dropped the details, so they can only come back with the step: the copy has to
    // hold them beside the pixels.
    workbench.StepBackOne();
    EXPECT_EQ(workbench.picture().photoDetails().exif, details.exif);
    workbench.picture().assignBitmap(QImage(5, 5, QImage::Format_BGR888));
    EXPECT_TRUE(workbench.picture().photoDetails().isEmpty()) << "a capture";
    workbench.StepBackOne();
    workbench.ClearImage();
    EXPECT_TRUE(workbench.picture().photoDetails().isEmpty()) << "Clear Image";
}

// A TIFF has no separate EXIF block to copy: its tags lie in the file's own directories, so a
// block for other formats has to be put together from them.
TEST(PhotoDetails, TiffKeepsItsProfileAndItsDatesRebuiltAsExif) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("photo.tif");
    const QByteArray icc = iccProfile(100);
    {
        TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "w");
        ASSERT_NE(tif, nullptr);
        // TIFFSetField takes variable arguments, so each value must have the type that the tag
        // expects: 32 bits unsigned for the sizes, and the profile's length as a 32-bit number
        // before its pointer.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // The make lies in the main directory, while the date added by the tool lies in the EXIF
        // one; the rebuilt block must gather both.
        TIFFSetField(tif, TIFFTAG_MAKE, "Lakeside Optics");
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.constData());
        // Two RGB pixels, (10, 20, 30) and (40, 50, 60), written for both rows.
        std::uint8_t row[6] = {10, 20, 30, 40, 50, 60};
        TIFFWriteScanline(tif, row, 0, 0);
        TIFFWriteScanline(tif, row, 1, 0);
        // Closing writes the directory; until then the tool would find no complete TIFF.
        TIFFClose(tif);
    }
    QProcess tool;
    tool.start("exiftool",
               {"-q", "-overwrite_original", "-DateTimeOriginal=2021:06:05 10:20:30", path});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    const auto graphic = readTiff({bytesOf(bytes), {}});
    EXPECT_EQ(graphic->photoDetails().icc, icc);
    const QByteArray exif = prepareDetailsForSave(graphic->photoDetails(), 2, 2).exif;
    EXPECT_TRUE(exif.contains("2021:06:05 10:20:30"));
    EXPECT_TRUE(exif.contains("Lakeside Optics"));
    // The second pixel of the row: 40, 50, 60 is 0x28, 0x32, 0x3C.
    EXPECT_EQ(fixtures::rgbAt(fixtures::imageOf(*graphic), 1, 1), 0x28323Cu) << "the pixels";
}

} // namespace
} // namespace vellumark
