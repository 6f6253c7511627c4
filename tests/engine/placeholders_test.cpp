// The title's placeholders: filled from a photo tagged as cameras and photographers' programs
// tag it, written by their rules, refused when unknown, and never split across lines.
#include "error.h"
#include "formats/picture_container.h"
#include "formats/writers.h"
#include "photo_tools.h"
#include "steps/placeholders.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vellumark {
namespace {

using fixtures::runTool;

// Only the size matters to the tests: "{width}x{height}" is expected to give "16x12", so a change
// here has to be made in that row too.
QImage smallPicture() {
    QImage image(16, 12, QImage::Format_BGR888);
    image.fill(QColor(90, 120, 150));
    return image;
}

// A photo tagged as a camera and a photographer's program tag it.
QString taggedPhoto(const QTemporaryDir& dir) {
    // The file name is part of the expected text: {stem} must give IMG_0042 and {name}
    // IMG_0042.jpg.
    const QString path = dir.filePath("IMG_0042.jpg");
    WritePictureFile(smallPicture(), path);
    QString log;
    EXPECT_TRUE(runTool("exiftool",
                        {"-q",
                         "-overwrite_original",
                         "-Make=Canon",
                         "-Model=Canon EOS R5",
                         "-LensModel=RF24-105mm F4 L IS USM",
                         "-ExposureTime=1/250",
                         "-FNumber=8",
                         "-ISO=400",
                         "-FocalLength=35.5",
                         "-DateTimeOriginal=2021:07:04 13:45:09",
                         "-IPTC:Caption-Abstract=Boats in the evening",
                         "-IPTC:ObjectName=Old",
                         "-XMP-dc:Title=Harbour at dusk",
                         "-Artist=Ann Example",
                         "-Copyright=(c) Ann Example",
                         "-XMP-dc:Rights=not this one",
                         "-GPSLatitude=48.85837",
                         "-GPSLatitudeRef=N",
                         "-GPSLongitude=2.294481",
                         "-GPSLongitudeRef=E",
                         path},
                        &log))
        << log.toStdString();
    return path;
}

// Each template is filled twice, from the tagged photo and from an untagged PNG, so one row shows
// both the value and what takes its place when the fact is absent: nothing, or the text after the
// bar.
TEST(Placeholders, EveryPlaceholderFromATaggedPhoto) {
    REQUIRE_TOOL("exiftool");
    QTemporaryDir dir;
    PictureContainer tagged;
    tagged.loadFromFile(taggedPhoto(dir));
    const steps::PictureFacts facts = steps::factsOfPicture(tagged);
    const QString plainPath = dir.filePath("plain.png");
    WritePictureFile(smallPicture(), plainPath);
    QFile plainFile(plainPath);
    ASSERT_TRUE(plainFile.open(QIODevice::ReadWrite));
    // The plain picture carries no date of its own, so {date} and {time} are expected to follow
    // the file's modification time. It is set before the picture is loaded, and its one-digit day,
    // month and hour show where zeros are padded: "2003-02-01" but "1 February 2003".
    ASSERT_TRUE(plainFile.setFileTime(QDateTime(QDate(2003, 2, 1), QTime(8, 5, 7)),
                                      QFileDevice::FileModificationTime));
    plainFile.close();
    PictureContainer plain;
    plain.loadFromFile(plainPath);
    const steps::PictureFacts none = steps::factsOfPicture(plain);

    struct Case {
        const char* typed;
        const char* fromTagged;
        const char* fromPlain;
    };
    // Coordinates are rounded to four places, 48.85837 giving 48.8584. An empty fallback, as in
    // "{title|}", behaves like none. A doubled brace stands for one literal brace, so "{{camera}}"
    // comes out as "{camera}" and is not filled.
    const Case cases[] = {
        {"{camera}", "Canon EOS R5", ""},
        {"{lens}", "RF24-105mm F4 L IS USM", ""},
        {"{exposure}", "1/250 s", ""},
        {"{aperture}", "f/8", ""},
        {"{iso}", "400", ""},
        {"{focal}", "35.5 mm", ""},
        {"{caption}", "Boats in the evening", ""},
        {"{title}", "Harbour at dusk", ""},
        {"{artist}", "Ann Example", ""},
        {"{copyright}", "(c) Ann Example", ""},
        {"{gps}", "48.8584° N, 2.2945° E", ""},
        {"{date}", "2021-07-04", "2003-02-01"},
        {"{time}", "13:45", "08:05"},
        {"{date:d MMMM yyyy}", "4 July 2021", "1 February 2003"},
        {"{date:ddd dd MMM yy}", "Sun 04 Jul 21", "Sat 01 Feb 03"},
        {"{time:HH.mm.ss}", "13.45.09", "08.05.07"},
        {"{stem} {name} {width}x{height} {index}/{count}", "IMG_0042 IMG_0042.jpg 16x12 1/1",
         "plain plain.png 16x12 1/1"},
        {"{lens|unknown lens}", "RF24-105mm F4 L IS USM", "unknown lens"},
        {"{camera}, {date:d MMMM yyyy}", "Canon EOS R5, 4 July 2021", ", 1 February 2003"},
        {"{gps|somewhere}", "48.8584° N, 2.2945° E", "somewhere"},
        {"{title|}", "Harbour at dusk", ""},
        {"{{camera}} {{", "{camera} {", "{camera} {"},
    };
    for (const Case& c : cases) {
        // The table holds UTF-8 bytes, which matters for the degree signs in the expected text.
        const QString typed = QString::fromUtf8(c.typed);
        EXPECT_EQ(steps::fillTextPlaceholders(typed, facts), QString::fromUtf8(c.fromTagged))
            << c.typed;
        EXPECT_EQ(steps::fillTextPlaceholders(typed, none), QString::fromUtf8(c.fromPlain))
            << c.typed;
        // What can be filled must also pass the check, so the two functions have to agree on
        // names, formats and fallbacks.
        EXPECT_NO_THROW(steps::checkTextPlaceholders(typed)) << c.typed;
    }
}

// The facts are set by hand here, so values can be tried that no tagged file is needed for.
TEST(Placeholders, ValuesWrittenByTheirRules) {
    struct Case {
        const char* make;
        const char* model;
        double exposure, aperture, focal;
        double latitude, longitude;
        const char* filled;
    };
    // The make goes before the model unless the model already opens with the maker's name, as
    // "NIKON D750" does; a make without a model gives nothing. An exposure of 0.0125 s becomes
    // 1/80 s, while 1.04 s is rounded to 1 s and 2.5 s keeps its decimal. Negative coordinates
    // turn into S and W, and zero counts as N and E.
    const Case cases[] = {
        {"NIKON CORPORATION", "NIKON D750", 2.5, 2.8, 50, -33.85678, -151.21529,
         "NIKON D750|2.5 s|f/2.8|50 mm|33.8568° S, 151.2153° W"},
        {"Apple", "iPhone 12", 2, 1.6, 4.2, 0, 0,
         "Apple iPhone 12|2 s|f/1.6|4.2 mm|0.0000° N, 0.0000° E"},
        {"samsung", "SM-G991B", 0.0125, 11, 200.04, 1, 1,
         "samsung SM-G991B|1/80 s|f/11|200 mm|1.0000° N, 1.0000° E"},
        {"", "Model Only", 1, 22, 18, 1, 1, "Model Only|1 s|f/22|18 mm|1.0000° N, 1.0000° E"},
        {"Make Only", "", 1.04, 5.66, 18.26, 1, 1, "|1 s|f/5.7|18.3 mm|1.0000° N, 1.0000° E"},
    };
    for (const Case& c : cases) {
        steps::PictureFacts facts;
        facts.photo.make = QString::fromUtf8(c.make);
        facts.photo.model = QString::fromUtf8(c.model);
        facts.photo.exposureSeconds = c.exposure;
        facts.photo.fNumber = c.aperture;
        facts.photo.focalMillimetres = c.focal;
        facts.photo.latitude = c.latitude;
        facts.photo.longitude = c.longitude;
        EXPECT_EQ(
            steps::fillTextPlaceholders("{camera}|{exposure}|{aperture}|{focal}|{gps}", facts),
            QString::fromUtf8(c.filled))
            << c.model;
    }
}

TEST(Placeholders, UnknownNamesRefusedNamingThem) {
    struct Case {
        const char* typed;
        // The whole placeholder with its braces, and with its format or fallback if it has one.
        const char* named; // empty: accepted
    };
    // With two unknown names the first is reported. Names are case-sensitive, and a format may not
    // be empty after its colon. Doubled braces, an unclosed brace and a lone closing brace are
    // plain text and accepted.
    const Case cases[] = {
        {"{dtae}", "{dtae}"},
        {"Trip {stem} on {dtae} with {camra}", "{dtae}"},
        {"{date:}", "{date:}"},
        {"{nope|fallback}", "{nope|fallback}"},
        {"{ext}", "{ext}"}, // a template's name, not a title's
        {"{Camera}", "{Camera}"},
        {"{date:d MMMM yyyy} {time:HH:mm}", ""},
        {"{{dtae}}", ""},
        {"open {stem", ""},
        {"a } b", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        if (*c.named == '\0') {
            EXPECT_NO_THROW(steps::checkTextPlaceholders(typed)) << c.typed;
            continue;
        }
        try {
            steps::checkTextPlaceholders(typed);
            // Reached only when nothing was thrown; without it an accepted unknown name would pass
            // unnoticed.
            ADD_FAILURE() << c.typed << " was accepted";
        } catch (const Error& error) {
            // The list of names is taken from textPlaceholderNames, so a new placeholder does not
            // break this test. The three-argument arg replaces all markers in one pass, so the
            // typed text is not searched for markers again.
            EXPECT_EQ(
                error.message(),
                QStringLiteral("Unknown placeholder \"%1\" in \"%2\"; the placeholders are %3")
                    .arg(QString::fromUtf8(c.named), typed,
                         steps::textPlaceholderNames().join(u", ")));
        }
    }
}

TEST(Placeholders, PlaceholdersListedWithTheirFallbacks) {
    const std::vector<steps::PlaceholderUse> uses =
        steps::placeholdersIn("{{x}} {stem}/{date:yyyy|none} {open");
    // An ASSERT, because the lines below index both entries. Neither the escaped "{{x}}" nor the
    // unclosed "{open" may be counted.
    ASSERT_EQ(uses.size(), 2u);
    EXPECT_EQ(uses[0].name, "stem");
    EXPECT_FALSE(uses[0].fallback.has_value());
    // The format stays part of the name; only the text after the bar is split off as the fallback.
    EXPECT_EQ(uses[1].name, "date:yyyy");
    EXPECT_EQ(uses[1].fallback, QString("none"));
}

TEST(Placeholders, LinesNeverBreakInsideAPlaceholder) {
    struct Case {
        QStringList displayed;
        QStringList kept;
    };
    // Lines are joined, with nothing put between them, until the open placeholder closes: "{date:d
    // " and "MMMM yyyy} by " become one line, and "{artist}" stays on its own. A brace that never
    // closes or is doubled joins nothing, and an empty line is kept.
    const Case cases[] = {
        {{"Taken ", "{date:d ", "MMMM yyyy} by ", "{artist}"},
         {"Taken ", "{date:d MMMM yyyy} by ", "{artist}"}},
        {{"{camera", "}"}, {"{camera}"}},
        {{"Harbour", "", "Evening"}, {"Harbour", "", "Evening"}},
        {{"open {stem", "and more"}, {"open {stem", "and more"}},
        {{"{{not ", "one}}"}, {"{{not ", "one}}"}},
        {{"{lens|no ", "lens known}", "x"}, {"{lens|no lens known}", "x"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(steps::keepPlaceholdersWhole(c.displayed), c.kept)
            << c.displayed.join('|').toStdString();
    }
}

} // namespace
} // namespace vellumark
