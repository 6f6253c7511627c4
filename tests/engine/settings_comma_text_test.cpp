#include "fixtures.h"
#include "settings/comma_text.h"

#include <gtest/gtest.h>

using namespace vellumark;

namespace {

struct Stored {
    const char* memo;
    const char* stored;
    QStringList readBack;
};

const Stored kStored[] = {
    {"Summer evening\nLake", "\"Summer evening\",Lake,", {"Summer evening", "Lake", ""}},
    {"", ",", {"", ""}},
    {" \r\n\t \n", ",", {"", ""}},
    {"say \"hi\"", "\"say \"\"hi\"\"\",", {"say \"hi\"", ""}},
    {"\"", "\"\"\"\",", {"\"", ""}},
    {"one,two", "\"one,two\",", {"one,two", ""}},
    {"tab\there", "\"tab\there\",", {"tab\there", ""}},
    // Blank ends of the whole text go; blanks inside and at the ends of inner lines stay.
    {"  x y  ", "\"x y\",", {"x y", ""}},
    {"top  \n  bottom", "\"top  \",\"  bottom\",", {"top  ", "  bottom", ""}},
    // Every kind of line break splits; an empty inner line stays an empty item.
    {"A\r\n\r\nB", "A,,B,", {"A", "", "B", ""}},
    {"A\rB\nC", "A,B,C,", {"A", "B", "C", ""}},
    {"Grüße\nété", "Grüße,été,", {"Grüße", "été", ""}},
};

} // namespace

TEST(CommaText, StoresTheMemoAndReadsItBackWithOneEmptyLineMore) {
    for (const Stored& c : kStored) {
        const QString memo = QString::fromUtf8(c.memo);
        const QString stored = toCommaText(memo);
        EXPECT_EQ(stored, QString::fromUtf8(c.stored)) << c.memo;
        EXPECT_EQ(fromCommaText(stored), c.readBack) << c.stored;
    }
}

TEST(CommaText, RestoringTwiceGivesTheSameLines) {
    // The memo after a restart holds one empty line more; storing it again drops it, so the
    // text does not grow from one run to the next.
    const QString memo = QStringLiteral("\"Quoted\", with comma\nLake");
    const QString once = fromCommaText(toCommaText(memo)).join(u'\n');
    EXPECT_EQ(once, memo + u'\n');
    EXPECT_EQ(toCommaText(once), toCommaText(memo));
}

TEST(CommaText, ReadsHandWrittenValuesByTheSameRules) {
    struct Case {
        const char* stored;
        QStringList items;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        // Unquoted items end at a space as well as at a comma.
        {"Summer evening,Lake", {"Summer", "evening", "Lake"}},
        {"  Lake  ", {"Lake"}},
        // A comma adds an empty item only when it is the very last character.
        {"A,", {"A", ""}},
        {"A, ", {"A"}},
        {",", {"", ""}},
        {",x", {"", "x"}},
        {"a , b", {"a", "b"}},
        // A closing quote ends the item even with text after it.
        {"\"ab\"cd,", {"ab", "cd", ""}},
        {"\"open to the end", {"open to the end"}},
        {"\"\"", {""}},
        {"\"a\"\"\"", {"a\""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fromCommaText(QString::fromUtf8(c.stored)), c.items) << c.stored;
    }
}

TEST(CommaText, ANulEndsTheStoredValue) {
    const QString stored = QStringLiteral("A,B") + QChar(0) + QStringLiteral(",C,");
    EXPECT_EQ(fromCommaText(stored), QStringList({"A", "B"}));
}
