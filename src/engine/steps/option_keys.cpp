/*
 * Turns an option's key and text value into a change of the title held in a StepState. A caller
 * finds the entry with findOptionKey and calls its apply, which runs one of the setters here.
 * Apart from the font name, each setter parses its text first, then clamps, masks or refuses the
 * number, and stores it last, so a value that throws Error leaves the title as it was. One table
 * serves both the lookup and the list of names.
 */
#include "steps/option_keys.h"

#include "error.h"
#include "picture/colour.h"
#include "settings/settings.h"
#include "steps/steps.h"

#include <array>
#include <optional>

namespace vellumark::steps {

namespace {

// The cast keeps the bits of a negative number, so -1 becomes 0xFFFFFFFF and is not refused.
QColor colourOf(const QString& key, const QString& value) {
    return Colour{std::uint32_t(parseSettingInteger(key, value))}.toQColor();
}

// Any text is taken as the family, unchecked. Name, size and style alter the QFont itself, and
// these three setters end with syncCaption.
void setFontName(StepState& state, const QString& value) {
    state.title.font.setFamily(value);
    state.title.syncCaption();
}

void setCharSet(StepState& state, const QString& value) {
    // Keeps the low byte only: 256 is stored as 0 and -1 as 255.
    state.title.charSet = parseSettingInteger(QStringLiteral("CharSet"), value) & 0xFF;
}

void setFontColour(StepState& state, const QString& value) {
    state.title.fontColour = colourOf(QStringLiteral("Color"), value);
}

void setFontSize(StepState& state, const QString& value) {
    const int points = parseSettingInteger(QStringLiteral("Size"), value);
    // QFont needs a point size above zero. No upper limit is set here.
    if (points < 1) {
        throw Error(QStringLiteral("Size must be at least 1 point, not %1").arg(points));
    }
    state.title.font.setPointSize(points);
    state.title.syncCaption();
}

void setFontStyle(StepState& state, const QString& value) {
    // All four flags are set on each call, so the value replaces the old style: 5 gives bold and
    // underline and clears italic and strike-out. Bits above 8 have no effect.
    const int bits = parseSettingInteger(QStringLiteral("Style"), value) & 0xFF;
    QFont& font = state.title.font;
    font.setBold(bits & 1);
    font.setItalic(bits & 2);
    font.setUnderline(bits & 4);
    font.setStrikeOut(bits & 8);
    state.title.syncCaption();
}

void setDecor(StepState& state, const QString& value) {
    // The radio group's limits: below -1 selects nothing, beyond the last the last.
    state.title.decoration = qBound(-1, parseSettingInteger(QStringLiteral("Decor"), value), 2);
}

void setTransparent(StepState& state, const QString& value) {
    state.title.transparent = parseSettingInteger(QStringLiteral("Transparent"), value) != 0;
}

void setBackColour(StepState& state, const QString& value) {
    state.title.backColour = colourOf(QStringLiteral("BackColor"), value);
}

// Out-of-range numbers are clamped, so 120 is stored as 90, while Outline and Shadow refuse
// theirs.
void setWater(StepState& state, const QString& value) {
    // The spin field's range; a typed value outside it is a gui matter.
    state.title.mergeValue = qBound(0, parseSettingInteger(QStringLiteral("Water"), value), 90);
}

void setSizePercent(StepState& state, const QString& value) {
    const std::optional<double> percent = parseSizePercent(value);
    if (!percent) {
        throw Error(QStringLiteral("SizePercent must be a decimal number, not \"%1\"").arg(value));
    }
    // The limit itself is accepted. The message quotes the text as typed.
    if (*percent > kSizePercentMax) {
        throw Error(QStringLiteral("SizePercent must be at most %1, not %2")
                        .arg(kSizePercentMax)
                        .arg(value));
    }
    state.title.style.sizePercent = *percent;
}

int stylePercent(const char* key, const QString& value) {
    const int percent = parseSettingInteger(QLatin1String(key), value);
    if (percent < 0 || percent > kStylePercentMax) {
        throw Error(QStringLiteral("%1 must be 0 to %2, not %3")
                        .arg(QLatin1String(key))
                        .arg(kStylePercentMax)
                        .arg(value));
    }
    return percent;
}

void setOutline(StepState& state, const QString& value) {
    state.title.style.outline = stylePercent("Outline", value);
}

void setOutlineColour(StepState& state, const QString& value) {
    state.title.style.outlineColour = colourOf(QStringLiteral("OutlineColor"), value);
}

void setShadow(StepState& state, const QString& value) {
    state.title.style.shadow = stylePercent("Shadow", value);
}

void setShadowColour(StepState& state, const QString& value) {
    state.title.style.shadowColour = colourOf(QStringLiteral("ShadowColor"), value);
}

void setAutoColour(StepState& state, const QString& value) {
    state.title.style.autoColour = parseSettingInteger(QStringLiteral("AutoColor"), value) != 0;
}

// The order here is the order optionKeyNames returns. A new key needs the count raised too; a
// count too high would leave entries with null pointers.
const std::array<OptionKey, 15> kOptionKeys = {{
    {"Name", setFontName},
    {"CharSet", setCharSet},
    {"Color", setFontColour},
    {"Size", setFontSize},
    {"Style", setFontStyle},
    {"Decor", setDecor},
    {"Transparent", setTransparent},
    {"BackColor", setBackColour},
    {"Water", setWater},
    {"SizePercent", setSizePercent},
    {"Outline", setOutline},
    {"OutlineColor", setOutlineColour},
    {"Shadow", setShadow},
    {"ShadowColor", setShadowColour},
    {"AutoColor", setAutoColour},
}};

} // namespace

// The whole name must match. The pointer leads into the static table, so it stays valid and is not
// the caller's to free.
const OptionKey* findOptionKey(const QString& key) {
    for (const OptionKey& option : kOptionKeys) {
        if (key.compare(QLatin1String(option.key), Qt::CaseInsensitive) == 0) {
            return &option;
        }
    }
    return nullptr;
}

QStringList optionKeyNames() {
    QStringList names;
    for (const OptionKey& option : kOptionKeys) {
        names.append(QLatin1String(option.key));
    }
    return names;
}

int parseSettingInteger(const QString& key, const QString& value) {
    if (const std::optional<int> number = parseSettingsInteger(value)) {
        return *number;
    }
    // Both texts go into one arg call, so a "%1" typed in the value is not replaced in turn.
    throw Error(QStringLiteral("%1 must be a number, not \"%2\"").arg(key, value));
}

} // namespace vellumark::steps
