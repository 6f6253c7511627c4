#pragma once

#include "picture/colour.h"
#include "settings/ini_file.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace vellumark {

// The section that holds every key.
inline constexpr QStringView kSettingsSection = u"45";

// Font style bits as the "Style" key stores them.
enum FontStyleBit : int {
    kFontBold = 1,
    kFontItalic = 2,
    kFontUnderline = 4,
    kFontStrikeOut = 8,
};

// The title font as the settings file describes it; the values are the font the main window
// starts with.
struct TitleFontSettings {
    QString name = QStringLiteral("@Arial Unicode MS");
    int charSet = 0; // ANSI
    Colour color = Colour::fromRgb(255, 0, 0);
    int size = 10; // points
    int style = kFontBold;

    bool operator==(const TitleFontSettings&) const = default;
};

// A font size in points as a character height in pixels at 96 pixels per inch, rounded to
// the nearest (10 points is 13 pixels); a negative size is already a pixel height. Held
// between 1 and 2000 pixels so that a damaged file cannot ask for a giant font. 0 for 0.
int fontPixelHeight(int size);
// The other way: a pixel height as whole points (13 pixels is 10 points).
int fontPointSize(int pixelHeight);

// Everything the settings file keeps, one member per key in the order the keys are written.
// The defaults are those used for a missing or unreadable key. Values are as stored: the
// windows pull them into their controls' ranges (see withControlRanges).
struct Settings {
    TitleFontSettings font;
    QString text; // the Text Box memo, lines joined with "\n"
    int decor = 3;
    bool border = false;
    bool space = false;
    int surroundSize = 10;
    bool transparent = true;
    Colour backColor = Colour{16053492}; // RGB(244, 244, 244)
    int water = 0;
    Colour formColor = Colour{16777215}; // white
    int gradients = 4;
    bool floater = false;
    // After the sixteen keys of the first design: whether a save writes the photo's EXIF
    // block. The colour profile is written either way.
    bool keepMetadata = true;
    // "Keep location": 0 leaves the GPS fields out of the photo details a save writes.
    bool keepLocation = true;
    // Whether a save first converts the picture from its colour profile to sRGB.
    bool saveSrgb = false;
    // The "Label style" options, each off by default; written only once chosen, so a file
    // of the first program stays as it was.
    double sizePercent = 0; // "SizePercent": font size as a percent of the shorter side
    int outline = 0;        // "Outline": percent of the font's pixel size
    Colour outlineColor = Colour{0};
    int shadow = 0; // "Shadow": percent of the font's pixel size
    Colour shadowColor = Colour{0};
    bool autoColor = false;
    // The logo the window draws with the title: its file (empty for none), the corner and
    // offsets as label-at writes them, its size ("12%", "200" or empty for its own) and
    // opacity in percent.
    QString logoFile;
    QString logoCorner = QStringLiteral("bottom-right");
    QString logoX = QStringLiteral("3%");
    QString logoY = QStringLiteral("3%");
    QString logoSize = QStringLiteral("12%");
    int logoOpacity = 100;

    bool operator==(const Settings&) const = default;
};

// The ranges of the style options.
inline constexpr double kSizePercentMax = 100;
inline constexpr int kStylePercentMax = 50; // outline and shadow
inline constexpr int kOpacityMax = 100;

// SizePercent's decimal: digits with an optional fraction; nothing for anything else.
std::optional<double> parseSizePercent(QStringView text);
QString sizePercentText(double percent);

// The ranges of the controls the values go into: item indexes below -1 select nothing (-1),
// beyond the last item the last; spin values are held between their limits.
inline constexpr int kFontDecorItems = 3; // Raised, Sunken, None
inline constexpr int kGradientItems = 5;  // Down, Up, Right, Left, None
inline constexpr int kSurroundMin = 1;
inline constexpr int kSurroundMax = 50;
inline constexpr int kMergeMin = 0;
inline constexpr int kMergeMax = 90;

int clampItemIndex(int index, int itemCount);
Settings withControlRanges(Settings settings);

// An integer as the settings file stores it: decimal with an optional sign, or hexadecimal
// after "$", "0x" or "0X". Nothing for any other text or a number beyond 32 bits.
std::optional<int> parseSettingsInteger(QStringView text);

// Key readers with the file's encodings; a missing or unreadable value gives the default.
int readInteger(const IniFile& file, QStringView key, int fallback);
bool readBoolean(const IniFile& file, QStringView key, bool fallback);
Colour readColour(const IniFile& file, QStringView key, Colour fallback);

// Reads every key. The font keys default to the font given, the others to their fixed
// defaults.
Settings readSettings(const IniFile& file, const TitleFontSettings& currentFont);
TitleFontSettings readFontSettings(const IniFile& file, QStringView section,
                                   const TitleFontSettings& currentFont);

// Writes every key, in order, into the file's section "45"; other content stays.
void writeSettings(IniFile& file, const Settings& settings);
void writeFontSettings(IniFile& file, QStringView section, const TitleFontSettings& font);

// The settings file. Beside the executable, named after it with ".ini", for a build tree or
// a copy the user unpacked: a folder that is not under /usr or /opt nor a "bin" folder of a
// prefix, and only where such a file already lies or the folder can be written. Otherwise
// "vellumark.ini" in configFolder, the user's.
QString settingsFilePlace(const QString& executablePath, const QString& configFolder);
// The user's folder for the settings file: $XDG_CONFIG_HOME/vellumark, ~/.config/vellumark
// when that is not set.
QString userSettingsFolder();
// Where earlier versions kept the user's settings file: ~/.config/Vellumark/vellumark.ini.
QString oldUserSettingsFile();
// The settings file for the running program, without side effects.
QString settingsFilePlace();
// The same, once a file left in the old per-user place has been moved to the new one; the
// program calls it once, at start.
QString settingsFileAtStart();
// Moves the file at oldPath to newPath when newPath holds none yet; an old folder left empty
// goes too. True when a file was moved.
bool moveOldSettingsFile(const QString& oldPath, const QString& newPath);

// Reads the file at path; a missing or unreadable file gives the defaults.
Settings loadSettingsFile(const QString& path, const TitleFontSettings& currentFont);
// Writes the keys into the file at path, keeping its other content, in one atomic step.
// Throws Error("Unable to write to <path>") when it cannot; the old file then stays whole.
void saveSettingsFile(const QString& path, const Settings& settings);

} // namespace vellumark
