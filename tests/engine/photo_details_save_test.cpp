// A photo's XMP and IPTC kept by every format that has a place for them, its location left
// out when asked, and an EXIF block too long for its file trimmed of what is least needed; each
// file read back by exiftool, as another program reads it.
#include "detail_fixtures.h"
#include "fixtures.h"
#include "formats/details_for_save.h"
#include "formats/writers.h"
#include "photo_tools.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vellumark {
namespace {

using fixtures::asciiEntry;
using fixtures::undefinedEntry;

// What exiftool reads of the file, by group and tag name ("XMP-dc:Title"), as numbers.
QJsonObject readBack(const QString& path) {
    // The checks are not fatal: when the tool fails, the failure is recorded and the function goes
    // on to return an empty object, in which no tag is found. Checks for an absent tag would hold
    // on that object, so the tests pair them with checks for tags that must be there.
    QProcess tool;
    // `-G1` puts the group into each key, which is how the tests tell the same field in EXIF, XMP
    // and IPTC apart; `-n` keeps an orientation as 1 rather than words.
    tool.start("exiftool", {"-j", "-n", "-G1", "-a", "-EXIF:all", "-XMP:all", "-IPTC:all",
                            "-ExifByteOrder", path});
    EXPECT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    // The output is an array with one object for each file named, here just one.
    return QJsonDocument::fromJson(tool.readAllStandardOutput()).array().at(0).toObject();
}

// Compares by part of the key, group included and case respected: "GPS" matches both
// "GPS:GPSLatitude" and "XMP-exif:GPSLatitude", so one call covers the EXIF and the XMP copy of a
// field.
bool hasTagContaining(const QJsonObject& tags, const char* part) {
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        if (it.key().contains(QLatin1String(part))) {
            return true;
        }
    }
    return false;
}

// Width and height differ, so a swapped pair would show; the size checks below expect exactly
// these 40 and 24.
QImage photo() {
    return fixtures::noiseImage(40, 24, QImage::Format_BGR888);
}

// The loops unpack this by position as `[extension, iptcOfItsOwn]`, so the two members must keep
// their order.
struct Format {
    const char* extension;
    bool iptcOfItsOwn; // others carry the IPTC fields in their XMP
};
const Format kFormats[] = {
    {"jpg", true}, {"png", false}, {"webp", false}, {"tif", true}, {"jxl", false}, {"avif", false},
};

class PhotoDetailsSave : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the bodies may take
    // the tool and the directory for granted.
    void SetUp() override {
        if (fixtures::findTool("exiftool").isEmpty()) {
            GTEST_SKIP() << "exiftool is not installed (scripts/setup-deps.sh installs it)";
        }
        ASSERT_TRUE(dir.isValid());
    }

    // Clears the warnings first, so that afterwards they are those of this save alone. The path is
    // handed back so that the call can be passed straight to readBack; look at `warnings` before
    // the next save.
    QString save(const QString& name, const PhotoDetails& details, DetailsToKeep keep = {}) {
        const QString path = dir.filePath(name);
        warnings.clear();
        WritePictureFile(photo(), path, details, keep,
                         [this](const QString& warning) { warnings.append(warning); });
        return path;
    }

    // Each test has a fixture object and so a directory of its own, removed with its files when
    // the object goes.
    QTemporaryDir dir;
    QStringList warnings;
};

// Saves one set of details in each format and expects the text unchanged but the fields describing
// the pixels rewritten. The fields of PhotoDetails are given in the order EXIF, colour profile,
// XMP, IPTC; the profile is empty here.
TEST_F(PhotoDetailsSave, CaptionTitleAndCopyrightSurviveInEveryFormatWithTheSavedSize) {
    const PhotoDetails details{
        fixtures::cameraExif(), {}, fixtures::photoXmp(), fixtures::photoIptc()};
    for (const auto& [extension, iptcOfItsOwn] : kFormats) {
        const QJsonObject tags = readBack(save(QStringLiteral("kept.") + extension, details));
        EXPECT_EQ(tags["XMP-dc:Title"].toString(), "Harbour") << extension;
        EXPECT_EQ(tags["XMP-dc:Description"].toString(), "Boats at dawn") << extension;
        EXPECT_EQ(tags["XMP-dc:Rights"].toString(), "(c) Ann") << extension;
        // The size appears under both the tiff and the exif names, and both must follow the 40 x
        // 24 pixels written, whatever the packet said before.
        EXPECT_EQ(tags["XMP-tiff:ImageWidth"].toInt(), 40) << extension;
        EXPECT_EQ(tags["XMP-tiff:ImageHeight"].toInt(), 24) << extension;
        EXPECT_EQ(tags["XMP-exif:ExifImageWidth"].toInt(), 40) << extension;
        EXPECT_EQ(tags["XMP-exif:ExifImageHeight"].toInt(), 24) << extension;
        EXPECT_EQ(tags["XMP-tiff:Orientation"].toInt(), 1)
            << extension << ": the pixels are upright";
        // An embedded preview would still show the picture as it was before the save.
        EXPECT_FALSE(hasTagContaining(tags, "Thumbnails")) << extension;
        EXPECT_TRUE(tags.contains("XMP-exif:GPSLatitude")) << extension;
        if (iptcOfItsOwn) {
            EXPECT_EQ(tags["IPTC:ObjectName"].toString(), "Harbour") << extension;
            EXPECT_EQ(tags["IPTC:Caption-Abstract"].toString(), "Boats at dawn") << extension;
            EXPECT_EQ(tags["IPTC:CopyrightNotice"].toString(), "(c) Ann") << extension;
            EXPECT_EQ(tags["IPTC:Headline"].toString(), "Morning") << extension;
        } else {
            // What only the IPTC said goes into the XMP.
            EXPECT_EQ(tags["XMP-photoshop:Headline"].toString(), "Morning") << extension;
        }
        // Nothing had to be given up, and moving the IPTC fields into the XMP is not a loss to
        // warn about.
        EXPECT_TRUE(warnings.isEmpty()) << extension << ": " << warnings.join('\n').toStdString();
    }
}

TEST_F(PhotoDetailsSave, IptcAloneReachesTheXmpOfFormatsWithoutAPlaceForIt) {
    const QJsonObject tags = readBack(save("iptc.png", {{}, {}, {}, fixtures::photoIptc()}));
    EXPECT_EQ(tags["XMP-dc:Title"].toString(), "Harbour");
    EXPECT_EQ(tags["XMP-dc:Description"].toString(), "Boats at dawn");
    EXPECT_EQ(tags["XMP-dc:Rights"].toString(), "(c) Ann");
}

// The two switches in `keep` are the details as a whole and then the location, so `{true, false}`
// drops the location alone and `{false, true}` drops everything.
TEST_F(PhotoDetailsSave, KeepLocationOffLeavesOutTheGpsFieldsAndKeepsTheRest) {
    const PhotoDetails details{
        fixtures::cameraExif(), {}, fixtures::photoXmp(), fixtures::photoIptc()};
    for (const auto& [extension, iptcOfItsOwn] : kFormats) {
        const QString path = save(QStringLiteral("nowhere.") + extension, details, {true, false});
        const QJsonObject tags = readBack(path);
        // Must hold for the EXIF directory and the XMP alike; the checks after it show that the
        // rest of both is still in the file.
        EXPECT_FALSE(hasTagContaining(tags, "GPS")) << extension;
        EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"].toString(), "2021:06:05 10:20:30") << extension;
        EXPECT_EQ(tags["IFD0:Model"].toString(), "LX 7") << extension;
        EXPECT_EQ(tags["XMP-dc:Title"].toString(), "Harbour") << extension;
        EXPECT_EQ(tags["XMP-dc:Rights"].toString(), "(c) Ann") << extension;
        if (iptcOfItsOwn) {
            EXPECT_EQ(tags["IPTC:Caption-Abstract"].toString(), "Boats at dawn") << extension;
        }
    }
    // Kept, the same photo says where it was taken.
    const QJsonObject kept = readBack(save("somewhere.jpg", details));
    // Shows that the details given do hold a location in both places; without this, finding none
    // in the loop would prove nothing.
    EXPECT_TRUE(kept.contains("GPS:GPSLatitude"));
    EXPECT_TRUE(kept.contains("XMP-exif:GPSLongitude"));
    // Nothing of the details without "Keep photo details".
    const QJsonObject plain = readBack(save("plain.jpg", details, {false, true}));
    // One tag each from the XMP, the IPTC and the EXIF. The location switch is on here but has no
    // say once the details are off.
    EXPECT_FALSE(plain.contains("XMP-dc:Title"));
    EXPECT_FALSE(plain.contains("IPTC:ObjectName"));
    EXPECT_FALSE(plain.contains("ExifIFD:DateTimeOriginal"));
}

// A JPEG segment's length is a 16-bit number that counts its own two bytes, and "Exif" with two
// zeros takes six more, so 65535 - 2 - 6 = 65527 bytes remain for the block. What exceeds that has
// to be shortened part by part, while the date, make and model stay.
TEST_F(PhotoDetailsSave, ExifTooLongForJpegLosesItsLeastNeededPartsFirst) {
    const QByteArray note = QByteArray(50000, 'n');
    // The sums decide what goes. 50000 + 30000 is too long, but 30000 without the note fits, so
    // the comment stays. With 70000 for the comment, dropping the note is not enough and both go.
    // A description of 70000 is too long by itself. The comment's eight-byte character code is
    // built with an explicit length, because its zeros would otherwise end the string.
    const struct {
        const char* what;
        std::vector<fixtures::TiffEntry> extra;
        // Together with `kept`, this says what became of the entries in `extra`; the fields common
        // to all cases are checked separately.
        std::vector<const char*> leftOut; // parts of tag names exiftool must not find
        std::vector<const char*> kept;
    } cases[] = {
        {"a maker note and a comment: the note goes",
         {undefinedEntry(0x927C, note),
          undefinedEntry(0x9286, QByteArray("ASCII\0\0\0", 8) + QByteArray(30000, 'c'))},
         {"MakerNote"},
         {"UserComment"}},
        {"both too long together and alone: both go",
         {undefinedEntry(0x927C, note),
          undefinedEntry(0x9286, QByteArray("ASCII\0\0\0", 8) + QByteArray(70000, 'c'))},
         {"MakerNote", "UserComment"},
         {}},
        {"a description longer than the segment goes",
         {asciiEntry(0x010E, QByteArray(70000, 'd'))},
         {"ImageDescription"},
         {}},
    };
    for (const auto& c : cases) {
        // The description belongs to IFD0; the rest to the EXIF directory.
        std::vector<fixtures::TiffEntry> exif;
        std::vector<fixtures::TiffEntry> ifd0 = {asciiEntry(0x010F, "Lakeside"),
                                                 asciiEntry(0x0110, "LX 7"),
                                                 fixtures::shortEntry(0x0112, 6)};
        for (const auto& entry : c.extra) {
            (entry.tag == 0x010E ? ifd0 : exif).push_back(entry);
        }
        // Added in each case, so the loss of a long neighbour is shown not to take the date with
        // it.
        exif.push_back(asciiEntry(0x9003, "2021:06:05 10:20:30"));
        const QByteArray block = fixtures::exifBlockOf(ifd0, exif);
        // Makes sure the case really is too long; a block that fitted would lose nothing and test
        // nothing.
        ASSERT_GT(block.size(), 65535) << c.what;

        const QJsonObject tags = readBack(save("big.jpg", {block, {}, {}, {}}));
        EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"].toString(), "2021:06:05 10:20:30") << c.what;
        EXPECT_EQ(tags["IFD0:Make"].toString(), "Lakeside") << c.what;
        EXPECT_EQ(tags["IFD0:Model"].toString(), "LX 7") << c.what;
        // The block went in with 6; making it upright has to work on a shortened block too.
        EXPECT_EQ(tags["IFD0:Orientation"].toInt(), 1) << c.what;
        for (const char* tag : c.leftOut) {
            EXPECT_FALSE(hasTagContaining(tags, tag)) << c.what << ": " << tag;
        }
        for (const char* tag : c.kept) {
            EXPECT_TRUE(hasTagContaining(tags, tag)) << c.what << ": " << tag;
        }
        // One warning for the whole save, even where two parts were dropped. Fatal, since the next
        // check reads the first element.
        ASSERT_EQ(warnings.size(), 1) << c.what;
        EXPECT_TRUE(warnings[0].startsWith("Saved \"big.jpg\" without the EXIF "))
            << warnings[0].toStdString();
    }
    // The order, as the user reads it.
    QStringList leftOut;
    const QByteArray both = fixtures::exifBlockOf(
        {asciiEntry(0x010F, "Lakeside")},
        {undefinedEntry(0x927C, note), undefinedEntry(0x9286, QByteArray(70000, 'c'))});
    // Called directly because the list is filled in the order in which parts are given up: the
    // note first, then the comment, which at 70000 bytes is still too long alone.
    prepareDetailsForSave({both, {}, {}, {}}, 4, 4, {}, detailsRoomFor(".jpg"), &leftOut);
    EXPECT_EQ(leftOut, QStringList({"the EXIF maker note (too long for the file)",
                                    "the EXIF UserComment (too long for the file)"}));
}

// Damage to one kind of details costs only that kind: the EXIF date must survive each case. PNG is
// among the files because it has no IPTC place of its own, so there the damage has to be noticed
// while the fields are being moved into the XMP.
TEST_F(PhotoDetailsSave, DamagedXmpOrIptcIsLeftOutAndTheSaveGoesOn) {
    // Each case damages one block and leaves the other empty, so the warning can name only one. An
    // IPTC dataset starts with the byte 0x1C, so a run of 0x7F holds none; cutting at 22 bytes
    // ends the data inside a dataset instead.
    const struct {
        const char* what;
        QByteArray xmp;
        QByteArray iptc;
        const char* warning;
    } cases[] = {
        {"XMP cut short", fixtures::photoXmp().left(300), {}, "the XMP packet (damaged)"},
        {"XMP that is not XML", QByteArray(500, '\x01'), {}, "the XMP packet (damaged)"},
        {"IPTC of noise", {}, QByteArray(64, '\x7F'), "the IPTC datasets (damaged)"},
        {"IPTC cut in a dataset",
         {},
         fixtures::photoIptc().left(22),
         "the IPTC datasets (damaged)"},
    };
    for (const auto& c : cases) {
        for (const char* name : {"damaged.jpg", "damaged.png", "damaged.tif"}) {
            const QString path = save(name, {fixtures::cameraExif(), {}, c.xmp, c.iptc});
            const QJsonObject tags = readBack(path);
            EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"].toString(), "2021:06:05 10:20:30")
                << c.what << " " << name;
            EXPECT_FALSE(tags.contains("XMP-dc:Title")) << c.what << " " << name;
            EXPECT_FALSE(tags.contains("IPTC:ObjectName")) << c.what << " " << name;
            // Comparing the joined list checks the wording and the number at once: no warning
            // gives an empty string, a second one adds a line.
            EXPECT_EQ(warnings.join('\n'),
                      QStringLiteral("Saved \"%1\" without %2")
                          .arg(QString::fromLatin1(name), QString::fromLatin1(c.warning)))
                << c.what;
        }
    }
}

} // namespace
} // namespace vellumark
