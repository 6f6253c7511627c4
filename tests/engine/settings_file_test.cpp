#include "error.h"
#include "fixtures.h"
#include "settings/ini_file.h"
#include "settings/settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellumark;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// The settings a file with only these lines in section 45 gives, in the controls' ranges.
Settings readKeys(const QByteArray& keyLines) {
    return withControlRanges(readSettings(IniFile("[45]\r\n" + keyLines), TitleFontSettings{}));
}

Settings changedSettings() {
    Settings s;
    s.font = {QStringLiteral("DejaVu Serif"), 2, Colour::fromRgb(1, 2, 3), 24,
              kFontItalic | kFontUnderline};
    s.text = QStringLiteral("Summer evening\nLake");
    s.decor = 1;
    s.border = true;
    s.space = true;
    s.surroundSize = 33;
    s.transparent = false;
    s.backColor = Colour::fromRgb(10, 20, 30);
    s.water = 40;
    s.formColor = Colour::fromRgb(0, 0, 255);
    s.gradients = 0;
    s.floater = true;
    s.keepMetadata = false;
    s.keepLocation = false;
    s.saveSrgb = true;
    return s;
}

} // namespace

TEST(SettingsFile, ANewFileListsTheKeysInOrderWithCrLf) {
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/vellumark.ini");
    saveSettingsFile(path, changedSettings());
    EXPECT_EQ(readAll(path), QByteArray("[45]\r\n"
                                        "Name=DejaVu Serif\r\n"
                                        "CharSet=2\r\n"
                                        "Color=197121\r\n"
                                        "Size=24\r\n"
                                        "Style=6\r\n"
                                        "Text=\"Summer evening\",Lake,\r\n"
                                        "Decor=1\r\n"
                                        "Border=1\r\n"
                                        "Space=1\r\n"
                                        "SurroundSize=33\r\n"
                                        "Transparent=0\r\n"
                                        "BackColor=1971210\r\n"
                                        "Water=40\r\n"
                                        "FormColor=16711680\r\n"
                                        "Gradients=0\r\n"
                                        "Floater=1\r\n"
                                        "KeepMetadata=0\r\n"
                                        "KeepLocation=0\r\n"
                                        "SaveSRGB=1\r\n"));
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.filePath("sub")).entryList(QDir::Files), QStringList{"vellumark.ini"});
}

TEST(SettingsFile, RoundTripsEveryKey) {
    QTemporaryDir dir;
    const QString path = dir.filePath("vellumark.ini");
    Settings changed = changedSettings();
    changed.text = QStringLiteral("Grüße, \"Freunde\"\n\nété");
    saveSettingsFile(path, changed);
    const Settings read = loadSettingsFile(path, TitleFontSettings{});
    Settings expected = changed;
    expected.text += u'\n'; // the final comma reads as one more empty line
    EXPECT_EQ(read, expected);
}

TEST(SettingsFile, MissingFileSectionOrKeysGiveTheDefaults) {
    QTemporaryDir dir;
    const TitleFontSettings current{QStringLiteral("Current Face"), 1, Colour{77}, 14, 0};
    Settings expected;
    expected.font = current;
    EXPECT_EQ(loadSettingsFile(dir.filePath("missing.ini"), current), expected);
    EXPECT_EQ(readSettings(IniFile("[44]\r\nDecor=1\r\nName=Other\r\n"), current), expected);
    // A missing font key leaves that part of the current font alone.
    const Settings partial = readSettings(IniFile("[45]\r\nSize=30\r\n"), current);
    EXPECT_EQ(partial.font.name, "Current Face");
    EXPECT_EQ(partial.font.size, 30);
    EXPECT_EQ(partial.font.color, Colour{77});
}

TEST(SettingsFile, KeysAndSectionsMatchWithoutRegardToCase) {
    const Settings read = readKeys("dEcOr=1\r\nSURROUNDSIZE=7\r\n  floater = 1 \r\nname=Face\r\n");
    EXPECT_EQ(read.decor, 1);
    EXPECT_EQ(read.surroundSize, 7);
    EXPECT_TRUE(read.floater);
    EXPECT_EQ(read.font.name, "Face");

    // Writing replaces the key where it is, whatever its case.
    IniFile file("[45]\r\nDECOR=0\r\n");
    file.setValue(u"45", u"Decor", QStringLiteral("2"));
    EXPECT_EQ(file.bytes(), QByteArray("[45]\r\nDecor=2\r\n"));
}

TEST(SettingsFile, EdgeCaseValuesAreReadAsTheControlsShowThem) {
    struct Case {
        const char* line;
        int Settings::*field;
        int expected;
    };
    const Case cases[] = {
        {"Decor=7", &Settings::decor, 2},         // beyond the last item: "None"
        {"Decor=-5", &Settings::decor, -1},       // below -1: no item
        {"Decor=1", &Settings::decor, 1},         // "Sunken"
        {"Decor=x", &Settings::decor, 2},         // unreadable: default 3, then "None"
        {"Gradients=9", &Settings::gradients, 4}, // "None"
        {"SurroundSize=80", &Settings::surroundSize, 50},
        {"SurroundSize=0", &Settings::surroundSize, 1},
        {"Water=95", &Settings::water, 90},
        {"Water=35", &Settings::water, 35}, // no rounding to the step of 10
        {"Water=-3", &Settings::water, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readKeys(QByteArray(c.line) + "\r\n").*c.field, c.expected) << c.line;
    }

    EXPECT_FALSE(readKeys("Border=yes\r\n").border);
    EXPECT_TRUE(readKeys("Border=2\r\n").border);
    EXPECT_TRUE(readKeys("Border=-1\r\n").border);
    EXPECT_TRUE(readKeys("Transparent=\r\n").transparent); // empty: default true
    EXPECT_FALSE(readKeys("Transparent=0\r\n").transparent);
    EXPECT_TRUE(readKeys("Border=1\r\n").keepMetadata); // missing: photo details are kept
    EXPECT_TRUE(readKeys("KeepMetadata=\r\n").keepMetadata);
    EXPECT_FALSE(readKeys("KeepMetadata=0\r\n").keepMetadata);
    EXPECT_TRUE(readKeys("Border=1\r\n").keepLocation); // missing: the location is kept
    EXPECT_FALSE(readKeys("KeepLocation=0\r\n").keepLocation);
    EXPECT_FALSE(readKeys("Border=1\r\n").saveSrgb); // missing: saves keep the profile
    EXPECT_TRUE(readKeys("SaveSRGB=1\r\n").saveSrgb);

    const Colour blue = readKeys("FormColor=0xFF0000\r\n").formColor;
    EXPECT_EQ(blue.blue(), 255);
    EXPECT_EQ(blue.red(), 0);
    EXPECT_EQ(blue.green(), 0);
    EXPECT_EQ(readKeys("BackColor=$0000FF\r\n").backColor, Colour::fromRgb(255, 0, 0));
    // The style and character set keep their low 8 bits.
    const Settings font = readKeys("Style=$103\r\nCharSet=$1CC\r\n");
    EXPECT_EQ(font.font.style, kFontBold | kFontItalic);
    EXPECT_EQ(font.font.charSet, 0xCC);
}

TEST(SettingsFile, IntegerEncodings) {
    struct Case {
        const char* text;
        std::optional<int> value;
    };
    const Case cases[] = {
        {"12", 12},
        {"-5", -5},
        {"+7", 7},
        {"007", 7},
        {"$FF", 255},
        {"$ff", 255},
        {"0x10", 16},
        {"0XfF", 255},
        {"-$10", -16},
        {"$FFFFFFFF", -1}, // hexadecimal fills all 32 bits
        {"$80000000", std::numeric_limits<int>::min()},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"2147483648", std::nullopt},
        {"$100000000", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"yes", std::nullopt},
        {"12abc", std::nullopt},
        {"1 2", std::nullopt},
        {"0x1G", std::nullopt},
        {"$-1", std::nullopt},
        {"1.5", std::nullopt},
        {"٣", std::nullopt}, // a digit of another script
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseSettingsInteger(QString::fromUtf8(c.text)), c.value) << c.text;
    }
}

TEST(SettingsFile, OtherContentSurvivesAWrite) {
    QTemporaryDir dir;
    // LF and CR LF endings, a comment, a foreign key, other sections around ours, a key in
    // another case, a blank line before the next section and no line end at the very end.
    const QByteArray before = "; kept comment\n"
                              "[Other]\r\n"
                              "Decor=9\r\n"
                              "\r\n"
                              "[45]\n"
                              "name=Old Face\n"
                              "Foreign=keep me\r\n"
                              "\r\n"
                              "[Last]\r\n"
                              "Tail=1";
    const QString path = fixtures::writeFile(dir, "vellumark.ini", before);
    Settings settings;
    settings.font.name = QStringLiteral("New Face");
    saveSettingsFile(path, settings);
    EXPECT_EQ(readAll(path), QByteArray("; kept comment\n"
                                        "[Other]\r\n"
                                        "Decor=9\r\n"
                                        "\r\n"
                                        "[45]\n"
                                        "Name=New Face\n"
                                        "Foreign=keep me\r\n"
                                        "CharSet=0\r\n"
                                        "Color=255\r\n"
                                        "Size=10\r\n"
                                        "Style=1\r\n"
                                        "Text=,\r\n"
                                        "Decor=3\r\n"
                                        "Border=0\r\n"
                                        "Space=0\r\n"
                                        "SurroundSize=10\r\n"
                                        "Transparent=1\r\n"
                                        "BackColor=16053492\r\n"
                                        "Water=0\r\n"
                                        "FormColor=16777215\r\n"
                                        "Gradients=4\r\n"
                                        "Floater=0\r\n"
                                        "KeepMetadata=1\r\n"
                                        "KeepLocation=1\r\n"
                                        "SaveSRGB=0\r\n"
                                        "\r\n"
                                        "[Last]\r\n"
                                        "Tail=1"));
    // Writing the same values again changes nothing.
    const QByteArray once = readAll(path);
    saveSettingsFile(path, settings);
    EXPECT_EQ(readAll(path), once);
}

TEST(SettingsFile, AMissingSectionIsAddedAtTheEnd) {
    IniFile file(QByteArray("[Other]\nA=1"));
    file.setValue(u"45", u"Decor", QStringLiteral("2"));
    file.setValue(u"45", u"Water", QStringLiteral("30"));
    EXPECT_EQ(file.bytes(), QByteArray("[Other]\nA=1\r\n[45]\r\nDecor=2\r\nWater=30\r\n"));
    EXPECT_EQ(file.value(u"other", u"a"), QString("1"));
}

TEST(SettingsFile, ValuesOfAnyLengthAndInUtf8) {
    QTemporaryDir dir;
    const QString path = dir.filePath("vellumark.ini");
    Settings settings;
    settings.text = QString(5000, u'x') + QStringLiteral("\nend");
    settings.font.name = QStringLiteral("Noto Sans CJK 日本");
    saveSettingsFile(path, settings);
    EXPECT_TRUE(readAll(path).contains("Name=Noto Sans CJK \xE6\x97\xA5\xE6\x9C\xAC\r\n"));
    const Settings read = loadSettingsFile(path, TitleFontSettings{});
    EXPECT_EQ(read.text, settings.text + u'\n');
    EXPECT_EQ(read.font.name, settings.font.name);
}

TEST(SettingsFile, AFileInAnEightBitCodePageIsStillRead) {
    const Settings read = readKeys("Text=Caf\xE9,\r\nName=Se\xF1or\r\n");
    EXPECT_EQ(read.text, QStringLiteral("Café\n"));
    EXPECT_EQ(read.font.name, QStringLiteral("Señor"));
}

TEST(SettingsFile, ALineBreakInAValueCannotBreakTheFile) {
    IniFile file;
    file.setValue(u"45", u"Name", QStringLiteral("Two\r\nLines"));
    file.setValue(u"45", u"Decor", QStringLiteral("1"));
    EXPECT_EQ(file.value(u"45", u"Name"), QString("Two  Lines"));
    EXPECT_EQ(file.value(u"45", u"Decor"), QString("1"));
}

TEST(SettingsFile, AFileThatCannotBeWrittenSaysWhere) {
    QTemporaryDir dir;
    // A regular file where the folder should be: no one can write below it, root included.
    const QString blocker = fixtures::writeFile(dir, "blocker", "not a folder");
    const QString path = blocker + "/vellumark.ini";
    try {
        saveSettingsFile(path, Settings{});
        FAIL() << "saved below a file";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), "Unable to write to " + path);
    }
    EXPECT_EQ(readAll(blocker), QByteArray("not a folder"));

    // A folder in the file's place is neither read nor replaced.
    QDir(dir.path()).mkdir("taken.ini");
    EXPECT_THROW(saveSettingsFile(dir.filePath("taken.ini"), Settings{}), Error);
    EXPECT_TRUE(QFileInfo(dir.filePath("taken.ini")).isDir());
}

// Beside the executable only for a build tree or an unpacked copy; an installed program
// keeps it in the user's configuration folder.
TEST(SettingsFile, PlaceBesideTheExecutableOnlyOutsideInstalledFolders) {
    QTemporaryDir dir;
    const QString config = dir.filePath("config/vellumark");
    const QString inConfig = config + "/vellumark.ini";
    ASSERT_TRUE(QDir(dir.path()).mkpath("build/src/gui"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("unpacked/bin"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("kept"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("usr/share/vellumark"));
    fixtures::writeFile(dir, "kept/vellumark.ini", "[45]\r\n");
    ASSERT_TRUE(QDir(dir.path()).mkpath("taken"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("taken/vellumark.ini"));
    const QString build = dir.filePath("build/src/gui");

    const struct Case {
        QString executable;
        QString place;
    } cases[] = {
        {build + "/vellumark", build + "/vellumark.ini"},
        {build + "/vellumark.exe", build + "/vellumark.ini"},
        {build + "/my.tool.bin", build + "/my.tool.ini"},
        {dir.filePath("kept/vellumark"), dir.filePath("kept/vellumark.ini")},
        // A folder that is not there cannot take a file.
        {dir.filePath("gone/vellumark"), inConfig},
        // A folder where the file's name is taken.
        {dir.filePath("taken/vellumark"), inConfig},
        // The bin folder of a prefix, ~/.local or one the user unpacked, even writable.
        {dir.filePath("unpacked/bin/vellumark"), inConfig},
        {"/usr/bin/vellumark", inConfig},
        {"/usr/local/bin/vellumark", inConfig},
        {"/usr/lib/vellumark/vellumark", inConfig},
        {"/opt/vellumark/vellumark", inConfig},
        {"/bin/vellumark", inConfig},
        // Named like a system folder, but not one.
        {dir.filePath("usr/share/vellumark/vellumark"),
         dir.filePath("usr/share/vellumark/vellumark.ini")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable.toStdString());
        EXPECT_EQ(settingsFilePlace(c.executable, config), c.place);
    }
}

TEST(SettingsFile, TheUsersFolderIsInXdgConfigHome) {
    QTemporaryDir dir;
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray was = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    EXPECT_EQ(userSettingsFolder(), dir.filePath("vellumark"));
    EXPECT_EQ(oldUserSettingsFile(), dir.filePath("Vellumark/vellumark.ini"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(userSettingsFolder(), QDir::homePath() + "/.config/vellumark");
    if (wasSet) {
        qputenv("XDG_CONFIG_HOME", was);
    }
}

// A file in the old per-user place moves to the new one on the first start, once.
TEST(SettingsFile, TheOldPerUserFileIsMovedOnce) {
    QTemporaryDir dir;
    const QString oldFile = dir.filePath("config/Vellumark/vellumark.ini");
    const QString newFile = dir.filePath("config/vellumark/vellumark.ini");
    ASSERT_TRUE(QDir(dir.path()).mkpath("config/Vellumark"));
    const QByteArray stored = "[45]\r\nText=Harbour,\r\n";
    fixtures::writeFile(dir, "config/Vellumark/vellumark.ini", stored);

    EXPECT_TRUE(moveOldSettingsFile(oldFile, newFile));
    EXPECT_EQ(readAll(newFile), stored);
    EXPECT_FALSE(QFileInfo::exists(oldFile));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("config/Vellumark"))) << "its empty folder too";
    EXPECT_TRUE(loadSettingsFile(newFile, TitleFontSettings{}).text.startsWith("Harbour"));

    // Nothing to move, or a new file already there: nothing changes.
    EXPECT_FALSE(moveOldSettingsFile(oldFile, newFile));
    ASSERT_TRUE(QDir(dir.path()).mkpath("config/Vellumark"));
    fixtures::writeFile(dir, "config/Vellumark/vellumark.ini", "[45]\r\n");
    fixtures::writeFile(dir, "config/Vellumark/notes.txt", "mine");
    EXPECT_FALSE(moveOldSettingsFile(oldFile, newFile));
    EXPECT_EQ(readAll(newFile), stored);
    EXPECT_EQ(readAll(oldFile), QByteArray("[45]\r\n"));

    // A folder with other files in it stays.
    QFile::remove(newFile);
    EXPECT_TRUE(moveOldSettingsFile(oldFile, newFile));
    EXPECT_EQ(readAll(dir.filePath("config/Vellumark/notes.txt")), QByteArray("mine"));
}

TEST(SettingsFile, FontSizesInPointsAndPixels) {
    EXPECT_EQ(fontPixelHeight(10), 13);
    EXPECT_EQ(fontPointSize(13), 10);
    EXPECT_EQ(fontPixelHeight(12), 16);
    EXPECT_EQ(fontPointSize(16), 12);
    EXPECT_EQ(fontPixelHeight(-20), 20); // already pixels
    EXPECT_EQ(fontPixelHeight(0), 0);
    EXPECT_EQ(fontPixelHeight(2000000000), 2000);
    EXPECT_EQ(fontPixelHeight(std::numeric_limits<int>::min()), 2000);
}
