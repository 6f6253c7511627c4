#include "settings/settings.h"

#include "error.h"
#include "files/regular_file.h"
#include "settings/comma_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <limits>

namespace vellumark {

namespace {

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    return -1;
}

QString readText(const IniFile& file, QStringView section, QStringView key,
                 const QString& fallback) {
    return file.value(section, key).value_or(fallback);
}

int readInteger(const IniFile& file, QStringView section, QStringView key, int fallback) {
    const std::optional<QString> text = file.value(section, key);
    if (!text) {
        return fallback;
    }
    return parseSettingsInteger(*text).value_or(fallback);
}

} // namespace

int fontPixelHeight(int size) {
    if (size == 0) {
        return 0;
    }
    const qint64 pixels = size < 0 ? -qint64(size) : (qint64(size) * 96 + 36) / 72;
    return int(std::clamp<qint64>(pixels, 1, 2000));
}

int fontPointSize(int pixelHeight) {
    return int((qint64(pixelHeight) * 72 + 48) / 96);
}

int clampItemIndex(int index, int itemCount) {
    return std::clamp(index, -1, itemCount - 1);
}

Settings withControlRanges(Settings settings) {
    settings.decor = clampItemIndex(settings.decor, kFontDecorItems);
    settings.gradients = clampItemIndex(settings.gradients, kGradientItems);
    settings.surroundSize = std::clamp(settings.surroundSize, kSurroundMin, kSurroundMax);
    settings.water = std::clamp(settings.water, kMergeMin, kMergeMax);
    settings.sizePercent = std::clamp(settings.sizePercent, 0.0, kSizePercentMax);
    settings.outline = std::clamp(settings.outline, 0, kStylePercentMax);
    settings.shadow = std::clamp(settings.shadow, 0, kStylePercentMax);
    settings.logoOpacity = std::clamp(settings.logoOpacity, 0, kOpacityMax);
    return settings;
}

std::optional<int> parseSettingsInteger(QStringView text) {
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    int base = 10;
    if (at < text.size() && text[at] == u'$') {
        base = 16;
        ++at;
    } else if (at + 1 < text.size() && text[at] == u'0' &&
               (text[at + 1] == u'x' || text[at + 1] == u'X')) {
        base = 16;
        at += 2;
    }
    if (at == text.size()) {
        return std::nullopt;
    }
    // Hexadecimal fills all 32 bits ($FFFFFFFF is -1); decimal must fit a signed integer.
    const quint64 limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    quint64 magnitude = 0;
    for (; at < text.size(); ++at) {
        const int digit = hexDigit(text[at]);
        if (digit < 0 || digit >= base) {
            return std::nullopt;
        }
        magnitude = magnitude * base + quint64(digit);
        if (magnitude > limit) {
            return std::nullopt;
        }
    }
    const auto bits = quint32(magnitude);
    return int(negative ? quint32(0u - bits) : bits);
}

std::optional<double> parseSizePercent(QStringView text) {
    static const QRegularExpression pattern(QStringLiteral("^\\d{1,6}(\\.\\d{1,6})?$"));
    const QString trimmed = text.trimmed().toString();
    if (!pattern.match(trimmed).hasMatch()) {
        return std::nullopt;
    }
    return trimmed.toDouble();
}

QString sizePercentText(double percent) {
    QString text = QString::number(percent, 'f', 3);
    while (text.endsWith(u'0')) {
        text.chop(1);
    }
    if (text.endsWith(u'.')) {
        text.chop(1);
    }
    return text;
}

int readInteger(const IniFile& file, QStringView key, int fallback) {
    return readInteger(file, kSettingsSection, key, fallback);
}

bool readBoolean(const IniFile& file, QStringView key, bool fallback) {
    return readInteger(file, key, fallback ? 1 : 0) != 0;
}

Colour readColour(const IniFile& file, QStringView key, Colour fallback) {
    return Colour{quint32(readInteger(file, key, int(fallback.value)))};
}

TitleFontSettings readFontSettings(const IniFile& file, QStringView section,
                                   const TitleFontSettings& currentFont) {
    TitleFontSettings font;
    font.name = readText(file, section, u"Name", currentFont.name);
    font.charSet = readInteger(file, section, u"CharSet", currentFont.charSet) & 0xFF;
    font.color =
        Colour{quint32(readInteger(file, section, u"Color", int(currentFont.color.value)))};
    font.size = readInteger(file, section, u"Size", currentFont.size);
    font.style = readInteger(file, section, u"Style", currentFont.style) & 0xFF;
    return font;
}

Settings readSettings(const IniFile& file, const TitleFontSettings& currentFont) {
    Settings settings;
    settings.font = readFontSettings(file, kSettingsSection, currentFont);
    settings.text = fromCommaText(readText(file, kSettingsSection, u"Text", QString())).join(u'\n');
    settings.decor = readInteger(file, u"Decor", settings.decor);
    settings.border = readBoolean(file, u"Border", settings.border);
    settings.space = readBoolean(file, u"Space", settings.space);
    settings.surroundSize = readInteger(file, u"SurroundSize", settings.surroundSize);
    settings.transparent = readBoolean(file, u"Transparent", settings.transparent);
    settings.backColor = readColour(file, u"BackColor", settings.backColor);
    settings.water = readInteger(file, u"Water", settings.water);
    settings.formColor = readColour(file, u"FormColor", settings.formColor);
    settings.gradients = readInteger(file, u"Gradients", settings.gradients);
    settings.floater = readBoolean(file, u"Floater", settings.floater);
    settings.keepMetadata = readBoolean(file, u"KeepMetadata", settings.keepMetadata);
    settings.keepLocation = readBoolean(file, u"KeepLocation", settings.keepLocation);
    settings.saveSrgb = readBoolean(file, u"SaveSRGB", settings.saveSrgb);
    if (const std::optional<QString> percent = file.value(kSettingsSection, u"SizePercent")) {
        settings.sizePercent = parseSizePercent(*percent).value_or(0);
    }
    settings.outline = readInteger(file, u"Outline", settings.outline);
    settings.outlineColor = readColour(file, u"OutlineColor", settings.outlineColor);
    settings.shadow = readInteger(file, u"Shadow", settings.shadow);
    settings.shadowColor = readColour(file, u"ShadowColor", settings.shadowColor);
    settings.autoColor = readBoolean(file, u"AutoColor", settings.autoColor);
    settings.logoFile = readText(file, kSettingsSection, u"LogoFile", settings.logoFile);
    settings.logoCorner = readText(file, kSettingsSection, u"LogoCorner", settings.logoCorner);
    settings.logoX = readText(file, kSettingsSection, u"LogoX", settings.logoX);
    settings.logoY = readText(file, kSettingsSection, u"LogoY", settings.logoY);
    settings.logoSize = readText(file, kSettingsSection, u"LogoSize", settings.logoSize);
    settings.logoOpacity = readInteger(file, u"LogoOpacity", settings.logoOpacity);
    return settings;
}

void writeFontSettings(IniFile& file, QStringView section, const TitleFontSettings& font) {
    file.setValue(section, u"Name", font.name);
    file.setValue(section, u"CharSet", QString::number(font.charSet));
    file.setValue(section, u"Color", QString::number(int(font.color.value)));
    file.setValue(section, u"Size", QString::number(font.size));
    file.setValue(section, u"Style", QString::number(font.style));
}

void writeSettings(IniFile& file, const Settings& settings) {
    auto number = [&](QStringView key, int value) {
        file.setValue(kSettingsSection, key, QString::number(value));
    };
    writeFontSettings(file, kSettingsSection, settings.font);
    file.setValue(kSettingsSection, u"Text", toCommaText(settings.text));
    number(u"Decor", settings.decor);
    number(u"Border", settings.border ? 1 : 0);
    number(u"Space", settings.space ? 1 : 0);
    number(u"SurroundSize", settings.surroundSize);
    number(u"Transparent", settings.transparent ? 1 : 0);
    number(u"BackColor", int(settings.backColor.value));
    number(u"Water", settings.water);
    number(u"FormColor", int(settings.formColor.value));
    number(u"Gradients", settings.gradients);
    number(u"Floater", settings.floater ? 1 : 0);
    number(u"KeepMetadata", settings.keepMetadata ? 1 : 0);
    number(u"KeepLocation", settings.keepLocation ? 1 : 0);
    number(u"SaveSRGB", settings.saveSrgb ? 1 : 0);
    // The style keys follow, each once it differs from its default or the file has it.
    const Settings defaults;
    auto text = [&](QStringView key, const QString& value, bool isDefault) {
        if (!isDefault || file.value(kSettingsSection, key)) {
            file.setValue(kSettingsSection, key, value);
        }
    };
    text(u"SizePercent", sizePercentText(settings.sizePercent),
         settings.sizePercent == defaults.sizePercent);
    text(u"Outline", QString::number(settings.outline), settings.outline == defaults.outline);
    text(u"OutlineColor", QString::number(int(settings.outlineColor.value)),
         settings.outlineColor == defaults.outlineColor);
    text(u"Shadow", QString::number(settings.shadow), settings.shadow == defaults.shadow);
    text(u"ShadowColor", QString::number(int(settings.shadowColor.value)),
         settings.shadowColor == defaults.shadowColor);
    text(u"AutoColor", QString::number(settings.autoColor ? 1 : 0),
         settings.autoColor == defaults.autoColor);
    text(u"LogoFile", settings.logoFile, settings.logoFile == defaults.logoFile);
    text(u"LogoCorner", settings.logoCorner, settings.logoCorner == defaults.logoCorner);
    text(u"LogoX", settings.logoX, settings.logoX == defaults.logoX);
    text(u"LogoY", settings.logoY, settings.logoY == defaults.logoY);
    text(u"LogoSize", settings.logoSize, settings.logoSize == defaults.logoSize);
    text(u"LogoOpacity", QString::number(settings.logoOpacity),
         settings.logoOpacity == defaults.logoOpacity);
}

namespace {

// An installed program's folder: a system folder, or the "bin" of a prefix such as ~/.local,
// where files other than the programs do not belong.
bool isInstalledProgramFolder(const QString& folder) {
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    for (const QString& system : {QStringLiteral("/usr"), QStringLiteral("/opt")}) {
        if (clean == system || clean.startsWith(system + u'/')) {
            return true;
        }
    }
    const QString name = QFileInfo(clean).fileName();
    return name.compare(u"bin", Qt::CaseInsensitive) == 0 ||
           name.compare(u"sbin", Qt::CaseInsensitive) == 0;
}

} // namespace

QString settingsFilePlace(const QString& executablePath, const QString& configFolder) {
    const QFileInfo executable(executablePath);
    QString name = executable.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    name = (dot > 0 ? name.left(dot) : name) + QStringLiteral(".ini");
    const QFileInfo folder(executable.absolutePath());
    const QFileInfo beside(folder.absoluteFilePath() + u'/' + name);
    if (!isInstalledProgramFolder(folder.absoluteFilePath()) &&
        (beside.isFile() || (folder.isDir() && folder.isWritable() && !beside.exists()))) {
        return beside.absoluteFilePath();
    }
    return QDir(configFolder).absoluteFilePath(QStringLiteral("vellumark.ini"));
}

QString userSettingsFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .absoluteFilePath(QStringLiteral("vellumark"));
}

QString oldUserSettingsFile() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .absoluteFilePath(QStringLiteral("Vellumark/vellumark.ini"));
}

QString settingsFilePlace() {
    return settingsFilePlace(QCoreApplication::applicationFilePath(), userSettingsFolder());
}

QString settingsFileAtStart() {
    const QString place = settingsFilePlace();
    if (QFileInfo(place).absolutePath() == QDir::cleanPath(userSettingsFolder())) {
        moveOldSettingsFile(oldUserSettingsFile(), place);
    }
    return place;
}

bool moveOldSettingsFile(const QString& oldPath, const QString& newPath) {
    // On a file system that ignores letter case the two names are one file, which exists.
    if (!QFileInfo(oldPath).isFile() || QFileInfo::exists(newPath)) {
        return false;
    }
    if (!QDir().mkpath(QFileInfo(newPath).absolutePath()) || !QFile::rename(oldPath, newPath)) {
        return false;
    }
    QDir().rmdir(QFileInfo(oldPath).absolutePath()); // only when nothing else is in it
    return true;
}

Settings loadSettingsFile(const QString& path, const TitleFontSettings& currentFont) {
    return readSettings(IniFile::load(path), currentFont);
}

void saveSettingsFile(const QString& path, const Settings& settings) {
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    IniFile file;
    if (QFileInfo::exists(path)) {
        // Rewriting a file that cannot be read would drop its other content.
        try {
            file = IniFile(
                readSmallRegularFile(path, kSmallFileLimit, QStringLiteral("a settings file")));
        } catch (const Error&) {
            throw Error(QStringLiteral("Unable to write to %1").arg(shown));
        }
    }
    writeSettings(file, settings);
    if (!file.save(path)) {
        throw Error(QStringLiteral("Unable to write to %1").arg(shown));
    }
}

} // namespace vellumark
