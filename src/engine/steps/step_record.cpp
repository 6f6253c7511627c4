/*
 * Keeps a picture's commands as the steps that would repeat them, and gives them out as recipe
 * text or as plain sentences. add compares the state a command ran in with the state after the one
 * before, or with the starting state when there is none, and stores the differences ahead of the
 * command's own words. takeBackLast drops commands but keeps the state steps they carried. steps
 * lays the starting options, the starting client area and the stored words end to end, which is
 * what recipeText writes. restart has to come first for a new picture, because the comparisons
 * begin from what it stores.
 */
#include "steps/step_record.h"

#include "steps/recipe.h"

namespace vellumark::steps {

namespace {

QStringList setStep(const char* key, qint64 value) {
    return {QStringLiteral("set"), QStringLiteral("%1=%2").arg(QLatin1String(key)).arg(value)};
}

QStringList setStep(const char* key, const QString& value) {
    // Both strings are filled in by one arg call, so a value that itself holds %1 or %2 is left as
    // it is.
    return {QStringLiteral("set"), QStringLiteral("%1=%2").arg(QLatin1String(key), value)};
}

QString textArgument(const QString& memo) {
    return QString(memo).replace(u'\n', QLatin1String("\\n"));
}

// The style settings the steps shown to the user mention; the first program's options are
// the Menu window's to show.
bool isStyleSetting(const QStringList& words) {
    // The = belongs to each key: without it "Outline" would match OutlineColor=0 as well, and
    // "Shadow" would match ShadowColor=0.
    static const char* const keys[] = {
        "SizePercent=", "Outline=", "OutlineColor=", "Shadow=", "ShadowColor=", "AutoColor="};
    if (words.value(0) != QLatin1String("set")) {
        return false;
    }
    for (const char* key : keys) {
        if (words.value(1).startsWith(QLatin1String(key))) {
            return true;
        }
    }
    return false;
}

QString colourWords(const QString& value) {
    bool ok = false;
    // Read as 64 bits and then cut to 32, so the signed and unsigned spellings of one colour
    // agree: -1 and 4294967295 both give 0xFFFFFFFF. A value that is no number is shown as it
    // stands.
    const quint32 number = quint32(value.toLongLong(&ok));
    if (!ok) {
        return value;
    }
    const Colour colour{number};
    return QStringLiteral("#%1%2%3")
        .arg(colour.red(), 2, 16, QLatin1Char('0'))
        .arg(colour.green(), 2, 16, QLatin1Char('0'))
        .arg(colour.blue(), 2, 16, QLatin1Char('0'));
}

QString describeStyleSetting(const QString& key, const QString& value) {
    // Only the bare text "0" counts as off, and its meaning depends on the key: for SizePercent it
    // means a size in points. The two colour keys do not ask, since 0 is a colour there.
    const bool off = value == QLatin1String("0");
    if (key == QLatin1String("SizePercent")) {
        return off ? QStringLiteral("Title size in points")
                   : QStringLiteral("Title size %1 % of the picture's shorter side").arg(value);
    }
    if (key == QLatin1String("Outline")) {
        return off ? QStringLiteral("No outline")
                   : QStringLiteral("Outline %1 % of the title's size").arg(value);
    }
    if (key == QLatin1String("Shadow")) {
        return off ? QStringLiteral("No shadow")
                   : QStringLiteral("Shadow %1 % of the title's size").arg(value);
    }
    if (key == QLatin1String("OutlineColor")) {
        return QStringLiteral("Outline colour %1").arg(colourWords(value));
    }
    if (key == QLatin1String("ShadowColor")) {
        return QStringLiteral("Shadow colour %1").arg(colourWords(value));
    }
    if (key == QLatin1String("AutoColor")) {
        return off ? QStringLiteral("Title in its own colour")
                   : QStringLiteral("Title black or white, whichever reads better");
    }
    return QStringLiteral("%1=%2").arg(key, value);
}

} // namespace

namespace {

// Every option's set step, the label style's included, in one order: a command's options are
// compared with those before it line by line.
std::vector<QStringList> allSettingSteps(const Settings& settings) {
    // The list has the same length and order whatever the settings hold, and callers rely on that
    // when they compare two lists by position; a new option needs just one line here. Colours are
    // written as signed 32-bit numbers, so 0xFF000005 comes out as -16777211.
    return {
        setStep("Border", settings.border ? 1 : 0),
        setStep("Space", settings.space ? 1 : 0),
        setStep("SurroundSize", settings.surroundSize),
        setStep("FormColor", qint32(settings.formColor.value)),
        setStep("Gradients", settings.gradients),
        setStep("Name", settings.font.name),
        setStep("CharSet", settings.font.charSet),
        setStep("Color", qint32(settings.font.color.value)),
        setStep("Size", settings.font.size),
        setStep("Style", settings.font.style),
        setStep("Decor", settings.decor),
        setStep("Transparent", settings.transparent ? 1 : 0),
        setStep("BackColor", qint32(settings.backColor.value)),
        setStep("Water", settings.water),
        setStep("SizePercent", sizePercentText(settings.sizePercent)),
        setStep("Outline", settings.outline),
        setStep("OutlineColor", qint32(settings.outlineColor.value)),
        setStep("Shadow", settings.shadow),
        setStep("ShadowColor", qint32(settings.shadowColor.value)),
        setStep("AutoColor", settings.autoColor ? 1 : 0),
    };
}

} // namespace

std::vector<QStringList> settingSteps(const Settings& settings) {
    // The label style's lines only once chosen: a recipe without them is the first program's.
    std::vector<QStringList> steps = allSettingSteps(settings);
    const std::vector<QStringList> plain = allSettingSteps(Settings());
    std::vector<QStringList> kept;
    for (size_t i = 0; i < steps.size(); ++i) {
        // An ordinary option is kept even at its default, so a recipe does not depend on the
        // defaults of whoever runs it. A style option is dropped while its words equal those of a
        // default Settings at the same position.
        if (!isStyleSetting(steps[i]) || steps[i] != plain[i]) {
            kept.push_back(steps[i]);
        }
    }
    return kept;
}

void StepRecord::restart(const Settings& settings, QSize client) {
    startSettings_ = settings;
    startClient_ = client;
    commands_.clear();
    tookBack_ = false;
}

void StepRecord::add(const QStringList& commandWords, const Context& context, bool savesStepBack) {
    // This may refer into commands_, so it must not be used after the push_back at the end, which
    // can move the elements.
    const Settings& settings = commands_.empty() ? startSettings_ : commands_.back().settingsAfter;
    const QSize client = commands_.empty() ? startClient_ : commands_.back().clientAfter;
    const QStringList label = commands_.empty() ? QStringList() : commands_.back().labelAfter;
    Command command;
    const std::vector<QStringList> was = allSettingSteps(settings);
    const std::vector<QStringList> now = allSettingSteps(context.settings);
    // Only changed options are written: when Size goes from 12 to 20 and nothing else differs, the
    // one step is "set Size=20".
    for (size_t i = 0; i < now.size(); ++i) {
        if (now[i] != was[i]) {
            command.before.push_back(now[i]);
        }
    }
    const bool drawsLabel = !context.labelWords.isEmpty();
    // No label drawn yet: the text has not been given, even when it is the starting one.
    if (drawsLabel && (context.settings.text != settings.text || label.isEmpty())) {
        command.before.push_back({QStringLiteral("text"), textArgument(context.settings.text)});
    }
    QSize clientAfter = context.client;
    if (context.fitsPicture) {
        command.before.push_back({QStringLiteral("fit")});
        // A default QSize is -1 by -1, which no window has, so the next command that does not fit
        // the picture writes its client step again.
        clientAfter = QSize(); // the client area now depends on the picture
    } else if (context.client != client) {
        command.before.push_back({QStringLiteral("client"), QString::number(context.client.width()),
                                  QString::number(context.client.height())});
    }
    if (drawsLabel && context.labelWords != label) {
        command.before.push_back(context.labelWords);
    }
    command.words = commandWords;
    command.settingsAfter = context.settings;
    command.clientAfter = clientAfter;
    // A command that draws no label passes the earlier label on, so a later one that draws it with
    // the same words adds no label step.
    command.labelAfter = drawsLabel ? context.labelWords : label;
    command.savesStepBack = savesStepBack;
    commands_.push_back(std::move(command));
    tookBack_ = false;
}

void StepRecord::takeBackLast() {
    if (tookBack_ || commands_.empty()) {
        return;
    }
    // Signed, so that the search can run down to -1 when no command saved a copy. With flags true,
    // false, true, false it stops at 2, and commands 2 and 3 are taken back.
    qsizetype last = qsizetype(commands_.size()) - 1;
    while (last >= 0 && !commands_[last].savesStepBack) {
        --last;
    }
    if (last < 0) {
        // No step-back copy was saved since the picture came: Step Back One brings back
        // whatever the copy held before, which a recipe cannot know. The record stays.
        return;
    }
    // The options, text and label the taken commands set stay set: they are the windows'
    // state, not the picture's.
    Command kept;
    // This entry stands for the taken commands: it has no words, so replay runs only its state
    // steps, and it saves no step-back copy, so a later search passes over it. The state after it
    // is that of the last command taken, which the next add compares with.
    kept.savesStepBack = false;
    kept.settingsAfter = commands_.back().settingsAfter;
    kept.clientAfter = commands_.back().clientAfter;
    kept.labelAfter = commands_.back().labelAfter;
    for (auto i = commands_.begin() + last; i != commands_.end(); ++i) {
        kept.before.insert(kept.before.end(), i->before.begin(), i->before.end());
    }
    commands_.erase(commands_.begin() + last, commands_.end());
    // An entry with no state steps would add nothing to a replay, so it is left out.
    if (!kept.before.empty()) {
        commands_.push_back(std::move(kept));
    }
    // Holds until the next add; meanwhile another call returns at once.
    tookBack_ = true;
}

std::vector<QStringList> StepRecord::steps() const {
    std::vector<QStringList> all = settingSteps(startSettings_);
    all.push_back({QStringLiteral("client"), QString::number(startClient_.width()),
                   QString::number(startClient_.height())});
    for (const Command& command : commands_) {
        all.insert(all.end(), command.before.begin(), command.before.end());
        // Entries left by takeBackLast have state steps but no command of their own.
        if (!command.words.isEmpty()) {
            all.push_back(command.words);
        }
    }
    return all;
}

QString StepRecord::recipeText() const {
    QString text = QStringLiteral("# Vellumark recipe: run with vellumark-batch --recipe FILE "
                                  "--each INPUT --out TEMPLATE\n");
    for (const QStringList& words : steps()) {
        // joinRecipeWords does the quoting, so a title with spaces is read back as one argument.
        text += joinRecipeWords(words) + u'\n';
    }
    return text;
}

QStringList StepRecord::plainWords() const {
    QStringList lines;
    // A style chosen before the picture came is part of every stamp; the defaults say nothing.
    for (const QStringList& words : settingSteps(startSettings_)) {
        if (isStyleSetting(words)) {
            lines << describeStep(words);
        }
    }
    for (const Command& command : commands_) {
        for (const QStringList& words : command.before) {
            // Of the state steps only the title's text, its place and its style are told. Ordinary
            // options, client, fit and a hide-label among them are passed over.
            if (words.value(0) == QLatin1String("text") ||
                words.value(0) == QLatin1String("label-at") || isStyleSetting(words)) {
                lines << describeStep(words);
            }
        }
        if (!command.words.isEmpty()) {
            lines << describeStep(command.words);
        }
    }
    return lines;
}

QString describeStep(const QStringList& words) {
    const QString name = words.value(0);
    struct Plain {
        const char* step;
        const char* words;
    };
    // Steps whose sentence needs none of their arguments; the others are built below.
    static const Plain plain[] = {
        {"resize", "Resize the picture to the window"},
        {"resize-whitespace", "Resize to the window, filling the rest"},
        {"resize-surround", "Resize with a border around"},
        {"rotate-right", "Rotate right"},
        {"rotate-left", "Rotate left"},
        {"clear", "Clear the picture"},
        {"copy-window", "Copy the window"},
        {"stamp", "Stamp the title into the picture"},
        {"convert-srgb", "Convert the picture to sRGB"},
        {"hide-label", "Hide the title label"},
        {"fit", "Fit the window to the picture"},
    };
    for (const Plain& entry : plain) {
        if (name == QLatin1String(entry.step)) {
            return QString::fromLatin1(entry.words);
        }
    }
    if (name == QLatin1String("text")) {
        return QStringLiteral("Title text \"%1\"").arg(words.value(1));
    }
    // This form has to be tried before the plain pixel one, which would match the same name. One
    // offset in percent is enough: "label-at top-left 3% 24" is described here.
    if (name == QLatin1String("label-at") &&
        (words.value(2).endsWith(u'%') || words.value(3).endsWith(u'%'))) {
        return QStringLiteral("Title label at the %1 corner, %2 x %3 in, of the picture's "
                              "shorter side")
            .arg(words.value(1), words.value(2), words.value(3));
    }
    if (name == QLatin1String("label-at")) {
        return QStringLiteral("Title label at the %1 corner, %2 x %3 pixels in")
            .arg(words.value(1), words.value(2), words.value(3));
    }
    if (name == QLatin1String("set") && isStyleSetting(words)) {
        const QString assignment = words.value(1);
        // There is an = to find, because isStyleSetting has matched a key that ends in one.
        const qsizetype equals = assignment.indexOf(u'=');
        return describeStyleSetting(assignment.left(equals), assignment.mid(equals + 1));
    }
    if (name == QLatin1String("logo")) {
        QString line = QStringLiteral("Logo %1 at the %2 corner, %3 x %4 in")
                           .arg(words.value(1), words.value(2), words.value(3), words.value(4));
        // words counts the step's name too, so the width is there from six words on and the
        // opacity from seven.
        if (words.size() > 5) {
            line += QStringLiteral(", %1 wide").arg(words.value(5));
        }
        if (words.size() > 6) {
            line += QStringLiteral(", %1 % opaque").arg(words.value(6));
        }
        return line;
    }
    if (name == QLatin1String("crop")) {
        return QStringLiteral("Crop from (%1, %2) to (%3, %4)")
            .arg(words.value(1), words.value(2), words.value(3), words.value(4));
    }
    if (name == QLatin1String("client")) {
        return QStringLiteral("Window %1 x %2").arg(words.value(1), words.value(2));
    }
    // What has no sentence of its own, such as an ordinary set step, is shown as its words.
    return words.join(u' ');
}

} // namespace vellumark::steps
