/*
 * Checks how picture formats are registered, how the filter text is built from the registrations,
 * and how file names and error messages are handled around them. Table order drives most of it: a
 * lookup by extension takes the last match, and the filter lists registrations from last to first,
 * so adding or moving one shifts positions that several tests expect. The picture extension test
 * searches the filter text itself, so it lets through some names for which the table has no
 * registration.
 */
#include "error.h"
#include "formats/format_table.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace vellumark;

namespace {

// Field 0 is "All (P)" and field 1 is P alone, so splitting field 1 on semicolons gives one
// pattern per registration, repeats included. A filter built from a single registration has no
// "All" entry, so this suits only the full table.
QStringList patternsOfFilter() {
    const QString filter = graphicFilter();
    const QStringList fields = filter.split(u'|');
    return fields.at(1).split(u';');
}

} // namespace

TEST(FormatTable, HasFiftyRegistrationsInOrderThenTodaysFormats) {
    const auto table = formatTable();
    ASSERT_EQ(table.size(), 55u);
    EXPECT_STREQ(table[0].extension, "wmf");
    EXPECT_STREQ(table[0].description, "Metafiles");
    EXPECT_STREQ(table[29].description, "Word 5.x screen capture images");
    EXPECT_STREQ(table[48].description, "GIF Image");
    EXPECT_STREQ(table[49].extension, "png");
    EXPECT_STREQ(table[49].description, "Portable Network Graphics");
    const char* const added[] = {"heic", "heif", "avif", "webp", "jxl"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(table[50 + i].extension, added[i]);
    }
    for (const auto& registration : table) {
        EXPECT_NE(registration.read, nullptr) << registration.extension;
    }
}

TEST(FormatTable, LastRegistrationOfAnExtensionWins) {
    const auto table = formatTable();
    // Comparing addresses instead of text tells repeated extensions apart: gif is registered three
    // times, and only entry 48 may be returned. The results point into the table, so it has to
    // stay in a local variable.
    EXPECT_EQ(findRegistration(table, u"gif"), &table[48]);
    EXPECT_EQ(findRegistration(table, u"png"), &table[49]);
    EXPECT_EQ(findRegistration(table, u"GIF"), &table[48]);
    EXPECT_EQ(findRegistration(table, u"Jpg"), &table[13]);
    EXPECT_EQ(findRegistration(table, u"jp"), nullptr);
    EXPECT_EQ(findRegistration(table, u""), nullptr);
}

TEST(GraphicFilter, StartsWithAllAndEndsWithMetafiles) {
    const QString filter = graphicFilter();
    EXPECT_TRUE(filter.startsWith("All (*.jxl;*.webp;*.avif;*.heif;*.heic;*.png;*.gif;*.png;"))
        << filter.left(80).toStdString();
    EXPECT_TRUE(filter.endsWith("|Metafiles (*.wmf)|*.wmf")) << filter.right(60).toStdString();
    const QStringList fields = filter.split(u'|');
    // "All (P)", P, then a description and a pattern for each of the 55 registrations.
    ASSERT_EQ(fields.size(), 2 + 2 * 55);
    EXPECT_EQ(fields[0], "All (" + fields[1] + ")");
    // The pairs run backwards through the table, with registration i at field 2 + 2 * (54 - i). So
    // jxl, entry 54, is at field 2 and png, entry 49, at field 12.
    EXPECT_EQ(fields[2], "JPEG XL images (*.jxl)");
    EXPECT_EQ(fields[3], "*.jxl");
    EXPECT_EQ(fields[12], "Portable Network Graphics (*.png)");
    EXPECT_EQ(fields[13], "*.png");
    EXPECT_TRUE(fields[1].endsWith("*.bmp;*.ico;*.emf;*.wmf"));
}

TEST(GraphicFilter, PatternCountsFollowTheRepeatedRegistrations) {
    const QStringList patterns = patternsOfFilter();
    ASSERT_EQ(patterns.size(), 55);
    struct Case {
        const char* pattern;
        int count;
    };
    const Case cases[] = {{"*.gif", 3},  {"*.png", 2},  {"*.jpg", 2},  {"*.jpeg", 2},
                          {"*.bmp", 2},  {"*.ico", 2},  {"*.emf", 2},  {"*.wmf", 2},
                          {"*.tga", 1},  {"*.psp", 1},  {"*.jfif", 1}, {"*.heic", 1},
                          {"*.heif", 1}, {"*.avif", 1}, {"*.webp", 1}, {"*.jxl", 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(patterns.count(QString::fromLatin1(c.pattern)), c.count) << c.pattern;
    }
    QStringList distinct = patterns;
    // removeDuplicates returns how many entries it took out: two for gif and one for each of the
    // seven patterns counted twice, 2 + 7 = 9, which leaves 46 distinct patterns.
    EXPECT_EQ(distinct.removeDuplicates(), 9);
}

TEST(GraphicFilter, SingleRegistrationIsTheDescriptionAlone) {
    const FormatRegistration one[] = {{"abc", "Alphabet", nullptr}};
    EXPECT_EQ(buildGraphicFilter(one), "Alphabet (*.abc)|*.abc");
    // The entry without an extension is left out, and the other two come out in reverse order
    // under an "All" entry that a lone registration does not get.
    const FormatRegistration two[] = {
        {"abc", "Alphabet", nullptr}, {"", "Nameless", nullptr}, {"xyz", "Tail", nullptr}};
    EXPECT_EQ(buildGraphicFilter(two),
              "All (*.xyz;*.abc)|*.xyz;*.abc|Tail (*.xyz)|*.xyz|Alphabet (*.abc)|*.abc");
}

TEST(PictureExtensionTest, SubstringOfTheFilter) {
    struct Case {
        const char* name;
        bool passes;
    };
    // Only the file name counts: "/home/me.jpg/photo" would pass if the last dot of the whole path
    // were used. A name without a dot has to fail before any search, since every text contains the
    // empty string.
    const Case cases[] = {
        {"photo.jpg", true},
        {"phone.HEIC", true},
        {"web.webp", true},
        {"photo.avif", true},
        {"photo.jxl", true},
        {"PHOTO.JPG", true},
        {"/home/me/pictures/photo.Png", true},
        {"photo.jp", true},  // a partial extension occurs in the filter text
        {"notes.t", true},   // so does ".t" (".tga", ".tif")
        {"capture.x", true}, // from "Word 5.x screen capture images"
        {"photo", false},
        {"archive.zip", false},
        {"/home/me.pictures/photo", false},
        {"/home/me.jpg/photo", false},
        {"readme.txt", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(passesPictureExtensionTest(QString::fromUtf8(c.name)), c.passes) << c.name;
    }
}

TEST(LoaderExtension, TakesTheLastDotOfTheFileName) {
    struct Case {
        const char* path;
        const char* extension;
    };
    // Case is kept here, as ignoring it is left to the lookup. "photo.jp" gives "jp", which passes
    // the picture extension test but has no registration.
    const Case cases[] = {{"a.jpg", "jpg"}, {"a.b.JPEG", "JPEG"}, {"/x.y/noext", ""},
                          {"/x/y.", ""},    {"photo.jp", "jp"},   {"/dir/.hidden.png", "png"}};
    for (const Case& c : cases) {
        EXPECT_EQ(loaderExtension(QString::fromUtf8(c.path)), QString::fromUtf8(c.extension))
            << c.path;
    }
}

TEST(ErrorMessage, FullStopRuleOfTheErrorBox) {
    struct Case {
        const char* message;
        const char* shown;
    };
    // A closing bracket or a full stop at the end keeps the message as it is, while a question
    // mark still gets a stop.
    const Case cases[] = {
        {"Unknown picture file extension (.jp)", "Unknown picture file extension (.jp)"},
        {"BMP: the file is truncated", "BMP: the file is truncated."},
        {"Picture 2", "Picture 2."},
        {"Done.", "Done."},
        {"Really?", "Really?."},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withFullStop(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown));
    }
}
