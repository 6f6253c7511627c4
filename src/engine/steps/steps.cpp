/*
 * Holds the table of steps that a command line or a recipe can name, with the functions that find,
 * check and run them. parseStepWords cuts a list of words into planned steps, using the table to
 * tell where one ends and the next begins, and checkStepArguments can then try a step's arguments
 * before it is run. The run functions share a StepState, which carries the workbench, client area,
 * options and title from one step to the next. They index their arguments without looking at the
 * count, so they rely on the counts parseStepWords has enforced.
 */
#include "steps/steps.h"

#include "editing/image_commands.h"
#include "error.h"
#include "files/quoted_name.h"
#include "formats/format_table.h"
#include "formats/writers.h"
#include "picture/bitmap.h"
#include "picture/displayed_rect.h"
#include "settings/settings.h"
#include "steps/option_keys.h"
#include "title/label_anchor.h"
#include "title/logo.h"
#include "title/title_look.h"

#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <array>
#include <cstdio>

namespace vellumark::steps {

namespace {

// toInt refuses an empty text, trailing letters and numbers too large for an int, so "12px" and
// "3000000000" both end in the Error. what names the argument in the message.
int parseInteger(const QString& text, const char* what) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) {
        throw Error(QStringLiteral("%1 must be a whole number, not \"%2\"")
                        .arg(QString::fromLatin1(what), text));
    }
    return value;
}

void load(StepState& state, const QStringList& arguments, QTextStream&) {
    state.workbench.load(arguments[0]);
}

void save(StepState& state, const QStringList& arguments, QTextStream&) {
    const PictureContainer& picture = state.workbench.picture();
    const QImage* bitmap = picture.bitmap();
    if (!bitmap || bitmap->isNull()) {
        throw Error(QStringLiteral("Cannot save an empty picture"));
    }
    // As the window does: the conversion is a step of its own, which step-back undoes.
    if (state.saveSrgb && state.workbench.ConvertToSrgb()) {
        // The conversion may have given the picture another bitmap, so the pointer taken before it
        // is fetched again.
        bitmap = picture.bitmap();
    }
    WritePictureFile(*bitmap, arguments[0], picture.photoDetails(),
                     {state.keepMetadata, state.keepLocation}, state.warn);
}

// Prints five numbers on one line: the picture's width, height and bits per pixel (0 when it has
// no bitmap), then the right and bottom edges of the rectangle it is shown in within the client
// area.
void info(StepState& state, const QStringList&, QTextStream& out) {
    const PictureContainer& picture = state.workbench.picture();
    const PixelRect shown = DisplayedRect(picture.width(), picture.height(), state.client.width(),
                                          state.client.height());
    const QImage* bitmap = picture.bitmap();
    const int bits = bitmap ? bitsPerPixel(*bitmap) : 0;
    out << picture.width() << ' ' << picture.height() << ' ' << bits << ' ' << shown.right << ' '
        << shown.bottom << '\n';
}

void client(StepState& state, const QStringList& arguments, QTextStream&) {
    const int width = parseInteger(arguments[0], "The client width");
    const int height = parseInteger(arguments[1], "The client height");
    // Zero is let through. Both numbers are read and tested before the state changes, so a refused
    // step leaves the client area as it was.
    if (width < 0 || height < 0) {
        throw Error(QStringLiteral("The client area cannot be %1 x %2").arg(width).arg(height));
    }
    state.client = QSize(width, height);
}

void fit(StepState& state, const QStringList&, QTextStream&) {
    const PictureContainer& picture = state.workbench.picture();
    state.client = QSize(picture.width(), picture.height());
}

// Made afresh for each resize or rotation, because the shown rectangle follows from the picture's
// size and the client area at that moment, and earlier steps may have changed either.
ResizeContext resizeContext(const StepState& state) {
    const PictureContainer& picture = state.workbench.picture();
    return {DisplayedRect(picture.width(), picture.height(), state.client.width(),
                          state.client.height()),
            state.client.width(), state.client.height(), state.imageOptions};
}

// The window fits itself to the new picture, as a double-click on it does.
void fitToPicture(StepState& state) {
    const PictureContainer& picture = state.workbench.picture();
    state.client = QSize(picture.width(), picture.height());
}

void clearImage(StepState& state, const QStringList&, QTextStream&) {
    state.workbench.ClearImage();
}

void stepBack(StepState& state, const QStringList&, QTextStream&) {
    state.workbench.StepBackOne();
}

void convertSrgb(StepState& state, const QStringList&, QTextStream&) {
    state.workbench.ConvertToSrgb();
}

// The choices are template parameters because the step table holds plain function pointers: each
// combination becomes a function of its own with the common signature.
template <bool Whitespace, bool Surround>
void resize(StepState& state, const QStringList&, QTextStream&) {
    // The context is worked out from the old client area before the call; the client area follows
    // the picture only when the call reports that it resized.
    if (ResizePicture(state.workbench, Whitespace, Surround, resizeContext(state))) {
        fitToPicture(state);
    }
}

template <bool Clockwise> void rotate(StepState& state, const QStringList&, QTextStream&) {
    if (RotateImage(state.workbench, Clockwise, resizeContext(state)).resized) {
        fitToPicture(state);
    }
}

// Replays a crop as the mouse drag it is in the window: press at the first corner, move to the
// second, release. All four numbers are read before the press, so a bad Y2 cannot leave a drag
// half done.
void crop(StepState& state, const QStringList& arguments, QTextStream&) {
    const int x1 = parseInteger(arguments[0], "X1");
    const int y1 = parseInteger(arguments[1], "Y1");
    const int x2 = parseInteger(arguments[2], "X2");
    const int y2 = parseInteger(arguments[3], "Y2");
    state.crop.mouseDown(state.workbench, true, x1, y1, state.client);
    state.crop.mouseMove(state.workbench, x2, y2);
    state.crop.mouseUp(state.workbench, true);
}

void copyWindow(StepState& state, const QStringList&, QTextStream&) {
    QImage client = RenderClientArea(state.workbench.picture(), state.client.width(),
                                     state.client.height(), state.imageOptions);
    if (state.title.labelVisible) {
        const TitleLook look = shownLook(state);
        const QPoint at = labelTopLeft(state);
        // The mean colour is taken from the area the caption will cover, and has to be measured
        // before the label is painted over it.
        const QColor beneath =
            meanColour(client, QRect(at, measureCaption(look.caption, look.font)));
        paintTitleLabelOnBitmap(client, at, look, beneath);
    }
    // The step-back copy has to be saved before the new bitmap is assigned, or it would hold the
    // result and not the picture as it was.
    state.workbench.SaveStepBack();
    state.workbench.picture().assignBitmap(client);
}

// apply is a plain function pointer, so the lambdas in the table cannot capture anything and reach
// the state only through their parameter.
struct SettingDefinition {
    const char* key;
    void (*apply)(StepState& state, int value);
};

// Values are pulled into the controls' ranges, as the settings file's values are.
const std::array<SettingDefinition, 8> kSettings = {{
    {"Border", [](StepState& state, int value) { state.imageOptions.borderLine = value != 0; }},
    {"Space", [](StepState& state, int value) { state.imageOptions.titleSpace = value != 0; }},
    {"SurroundSize",
     [](StepState& state, int value) {
         state.imageOptions.surroundSize = std::clamp(value, kSurroundMin, kSurroundMax);
     }},
    {"FormColor", [](StepState& state,
                     int value) { state.imageOptions.formColor = Colour{std::uint32_t(value)}; }},
    {"Gradients",
     [](StepState& state, int value) {
         state.imageOptions.gradients = clampItemIndex(value, kGradientItems);
     }},
    {"KeepMetadata", [](StepState& state, int value) { state.keepMetadata = value != 0; }},
    {"KeepLocation", [](StepState& state, int value) { state.keepLocation = value != 0; }},
    {"SaveSRGB", [](StepState& state, int value) { state.saveSrgb = value != 0; }},
}};

// Both ends are allowed values. For the list settings low is -1, one below the first item, and
// high is the last item's index.
struct SettingRange {
    const char* key;
    int low;
    int high;
};

// The settings whose values are pulled into a control's range.
const std::array<SettingRange, 4> kRanges = {{
    {"SurroundSize", kSurroundMin, kSurroundMax},
    {"Gradients", -1, kGradientItems - 1},
    {"Decor", -1, kFontDecorItems - 1},
    {"Water", kMergeMin, kMergeMax},
}};

// A value outside its range still runs, pulled in; the user is told what was used instead.
void warnWhenOutOfRange(const StepState& state, const QString& key, const QString& value) {
    for (const SettingRange& range : kRanges) {
        if (key.compare(QLatin1String(range.key), Qt::CaseInsensitive) != 0) {
            continue;
        }
        const int number = parseSettingInteger(key, value);
        // The message uses the table's spelling of the key: "surroundsize=5" is reported as
        // "SurroundSize=5".
        const QString given = QStringLiteral("%1=%2").arg(QLatin1String(range.key), value);
        if (number > range.high) {
            state.warn(QStringLiteral("%1 is above %2; %2 is used").arg(given).arg(range.high));
        } else if (number < range.low) {
            state.warn(QStringLiteral("%1 is below %2; %2 is used").arg(given).arg(range.low));
        }
    }
}

void set(StepState& state, const QStringList& arguments, QTextStream&) {
    const QString& assignment = arguments[0];
    const qsizetype equals = assignment.indexOf(QLatin1Char('='));
    // Catches both a missing = (-1) and an empty key (0). Only the first = divides the words, so
    // "Name=A=B" sets Name to "A=B"; the value may also be empty.
    if (equals <= 0) {
        throw Error(QStringLiteral("A setting is written KEY=VALUE, not \"%1\"").arg(assignment));
    }
    const QString key = assignment.left(equals);
    const QString value = assignment.mid(equals + 1);
    warnWhenOutOfRange(state, key, value);
    // These settings are looked up before the option keys, so a key present in both tables would
    // be taken from here. Case does not matter.
    for (const SettingDefinition& setting : kSettings) {
        if (key.compare(QLatin1String(setting.key), Qt::CaseInsensitive) == 0) {
            setting.apply(state, parseSettingInteger(key, value));
            return;
        }
    }
    if (const OptionKey* option = findOptionKey(key)) {
        option->apply(state, value);
        return;
    }
    QStringList known;
    for (const SettingDefinition& setting : kSettings) {
        known.append(QLatin1String(setting.key));
    }
    known.append(optionKeyNames());
    throw Error(
        QStringLiteral("Unknown setting \"%1\"; the settings are %2").arg(key, known.join(", ")));
}

void logo(StepState& state, const QStringList& arguments, QTextStream&) {
    LogoPlacement placement;
    // The corner is used without a test because parseStepWords has refused words that do not fit:
    // it checks the kinds of every step with optional arguments, and logo is one. The results of
    // the offset parsers are passed over for the same reason.
    placement.anchor.corner = *parseLabelCorner(arguments[1]);
    parseAnchorOffset(arguments[2], placement.anchor.dx, placement.anchor.dxPercent);
    parseAnchorOffset(arguments[3], placement.anchor.dy, placement.anchor.dyPercent);
    // The size and opacity may be absent; the placement then keeps the values it was made with.
    if (arguments.size() > 4) {
        parseLogoSize(arguments[4], placement);
    }
    if (arguments.size() > 5) {
        parseLogoOpacity(arguments[5], placement.opacity);
    }
    DrawLogo(state.workbench, state.logos->logo(arguments[0]), placement);
}

// The check of a step that needs no picture: run on a working picture of its own, quietly.
template <void (*Run)(StepState&, const QStringList&, QTextStream&)>
void checkOnScratch(const QStringList& arguments) {
    // An Error thrown by Run is the outcome of the check. Whatever Run changes or prints goes into
    // these locals and is gone on return, so one check does not affect the next.
    StepState scratch;
    scratch.warn = [](const QString&) {};
    QString printed;
    QTextStream out(&printed);
    Run(scratch, arguments, out);
}

// A crop needs a picture to work on, so only the number format is tested here; whether the corners
// suit the picture is not known yet.
void checkCrop(const QStringList& arguments) {
    parseInteger(arguments[0], "X1");
    parseInteger(arguments[1], "Y1");
    parseInteger(arguments[2], "X2");
    parseInteger(arguments[3], "Y2");
}

void checkText(const QStringList& arguments) {
    checkTextPlaceholders(arguments[0]);
}

// The logo's words, and that its file is there to read; what the file holds is read once, by
// the first picture.
void checkLogo(const QStringList& arguments) {
    // Not tested for null, as "logo" is a row of kSteps; renaming that row means changing this
    // name too.
    const StepDefinition* step = findStep(QStringLiteral("logo"));
    if (const QString problem = argumentProblem(*step, arguments); !problem.isEmpty()) {
        throw Error(problem);
    }
    const QFileInfo file(arguments[0]);
    if (!file.isFile() || !file.isReadable()) {
        throw Error(QStringLiteral("Cannot read the logo %1").arg(quotedName(arguments[0])));
    }
}

using enum ArgumentKind;

// A row gives the name, the count of arguments it must have, the run function, when it needs text
// drawing, the check, the count of optional arguments, and the kinds in argument order. Trailing
// fields may be left out. The array's size has to match the rows: with one too few, the last entry
// would have no name for findStep to compare.
const std::array<StepDefinition, 22> kSteps = {{
    {"load", 1, load, TextUse::ForMetafiles},
    {"save", 1, save, TextUse::ForMetafiles},
    {"info", 0, info},
    {"client", 2, client, TextUse::None, checkOnScratch<client>},
    {"fit", 0, fit},
    {"clear", 0, clearImage},
    {"step-back", 0, stepBack},
    {"resize", 0, resize<false, false>},
    {"resize-whitespace", 0, resize<true, false>},
    {"resize-surround", 0, resize<false, true>},
    {"rotate-right", 0, rotate<true>},
    {"rotate-left", 0, rotate<false>},
    {"crop", 4, crop, TextUse::None, checkCrop},
    {"set", 1, set, TextUse::Always, checkOnScratch<set>},
    {"copy-window", 0, copyWindow, TextUse::Always},
    {"text", 1, textStep, TextUse::Always, checkText},
    {"label", 2, labelStep, TextUse::Always, checkOnScratch<labelStep>},
    {"label-at",
     3,
     labelAtStep,
     TextUse::Always,
     checkOnScratch<labelAtStep>,
     0,
     {Corner, Offset, Offset}},
    {"hide-label", 0, hideLabelStep, TextUse::Always},
    {"stamp", 0, stampStep, TextUse::Always},
    {"logo",
     4,
     logo,
     TextUse::ForMetafiles,
     checkLogo,
     2,
     {File, Corner, Offset, Offset, LogoSize, Percent}},
    {"convert-srgb", 0, convertSrgb},
}};

} // namespace

// Steps are told by their run function and not by name, so another row that ran stepBack would
// count too. A planned step without a definition is passed over.
bool anyStepBack(const std::vector<PlannedStep>& steps) {
    return std::any_of(steps.begin(), steps.end(), [](const PlannedStep& step) {
        return step.definition && step.definition->run == stepBack;
    });
}

// Names must match exactly, case included, unlike setting keys. The pointer leads into the
// constant table, so planned steps can hold it for the rest of the run.
const StepDefinition* findStep(const QString& name) {
    for (const StepDefinition& step : kSteps) {
        if (name == QLatin1String(step.name)) {
            return &step;
        }
    }
    return nullptr;
}

// Tries the word with the same parsers the logo step uses and throws the parsed values away, so
// the check and the step agree on what is allowed.
bool argumentFits(ArgumentKind kind, const QString& word) {
    int pixels = 0;
    std::optional<double> percent;
    LogoPlacement placement;
    int opacity = 0;
    switch (kind) {
    case ArgumentKind::Any:
    case ArgumentKind::File:
        return true;
    case ArgumentKind::Corner:
        return parseLabelCorner(word).has_value();
    case ArgumentKind::Offset:
        return parseAnchorOffset(word, pixels, percent);
    case ArgumentKind::LogoSize:
        return parseLogoSize(word, placement);
    case ArgumentKind::Percent:
        return parseLogoOpacity(word, opacity);
    }
    return false;
}

QString argumentProblem(const StepDefinition& step, const QStringList& arguments) {
    // Indexed by the number of the ArgumentKind, so the texts have to stand in the enum's order,
    // and a new kind needs one here. The two empty ones are for Any and File, which fit every word
    // and so never reach the message.
    static const char* const kinds[] = {
        "",
        "",
        "a corner: top-left, top-right, bottom-left, bottom-right or centre",
        "whole pixels or a percent such as 3%",
        "a width in pixels or a percent of the picture's width such as 12%",
        "an opacity from 0 to 100",
    };
    // Bounded by kMostStepArguments as well, because that is how far step.kinds may be read.
    for (qsizetype i = 0; i < arguments.size() && i < kMostStepArguments; ++i) {
        const ArgumentKind kind = step.kinds[size_t(i)];
        if (!argumentFits(kind, arguments[i])) {
            return QStringLiteral("The step \"%1\" takes %2, not \"%3\"")
                .arg(QLatin1String(step.name), QLatin1String(kinds[int(kind)]), arguments[i]);
        }
    }
    return {};
}

namespace {

// How many words after the step's name are its arguments: those it always takes, then each
// optional one whose word fits its kind and names no step.
qsizetype argumentWords(const StepDefinition& step, const QStringList& words, qsizetype at) {
    // For "logo a.png top-left 3% 3% 12% stamp" the count starts at 4; "12%" fits as the size and
    // makes it 5; "stamp" names a step, so the result is 5. The first word that does not fit ends
    // the search, so an opacity can only follow a size.
    qsizetype count = step.argumentCount;
    for (int extra = 0; extra < step.optionalCount; ++extra) {
        const qsizetype next = at + 1 + count;
        if (next >= words.size() || findStep(words[next]) ||
            !argumentFits(step.kinds[size_t(count)], words[next])) {
            break;
        }
        ++count;
    }
    return count;
}

} // namespace

std::vector<PlannedStep> parseStepWords(const QStringList& words) {
    std::vector<PlannedStep> steps;
    qsizetype i = 0;
    while (i < words.size()) {
        const StepDefinition* definition = findStep(words[i]);
        if (!definition) {
            throw Error(QStringLiteral("Unknown step \"%1\"").arg(words[i]));
        }
        // The last required argument is at i + argumentCount, which has to lie inside the list:
        // "crop 1 2 3" has 4 words, and 0 + 4 >= 4 is refused. Required words are not looked up as
        // steps, so "text stamp" gives the title "stamp".
        if (i + definition->argumentCount >= words.size()) {
            throw Error(QStringLiteral("The step \"%1\" needs %2 argument(s)")
                            .arg(words[i])
                            .arg(definition->argumentCount));
        }
        const qsizetype count = argumentWords(*definition, words, i);
        const QStringList arguments = words.mid(i + 1, count);
        // Steps without optional arguments are not checked here; that is left to
        // checkStepArguments and the step itself. An extra word that does not fit has already been
        // left out of arguments, and the next turn reports it as an unknown step.
        if (definition->optionalCount > 0) {
            if (const QString problem = argumentProblem(*definition, arguments);
                !problem.isEmpty()) {
                throw Error(problem);
            }
        }
        steps.push_back({definition, arguments});
        i += 1 + count;
    }
    return steps;
}

void checkStepArguments(const PlannedStep& step) {
    if (step.definition->check) {
        step.definition->check(step.arguments);
    }
}

QString stepFailureMessage(const Error& error) {
    // Only the type tells a refusal apart: its message goes out as written, while other messages
    // are passed through withFullStop.
    const bool refusal = dynamic_cast<const StepRefusal*>(&error) != nullptr;
    return refusal ? error.message() : withFullStop(error.message());
}

// Looks ahead over the raw command line and says yes when in doubt: an unknown step or a missing
// argument also gives true, and reporting it is left to the real parsing. A false means every step
// was recognised and none of them calls for text.
bool commandLineNeedsText(const QStringList& arguments) {
    qsizetype i = 0;
    for (; i < arguments.size() && arguments[i].startsWith(QLatin1String("--")); ++i) {
        if (arguments[i] == QLatin1String("--settings") ||
            arguments[i] == QLatin1String("--recipe") || arguments[i] == QLatin1String("--each")) {
            return true; // the title's font; steps not on the command line
        }
        if (arguments[i] == QLatin1String("--client")) {
            // Steps over the size given to --client, which would otherwise end the options. The
            // value of an option not named here does end them, and is then looked up as a step. A
            // --client in last place moves i past the end, which both loops allow for.
            ++i;
        }
    }
    while (i < arguments.size()) {
        const StepDefinition* step = findStep(arguments[i]);
        if (!step || i + step->argumentCount >= arguments.size() || step->text == TextUse::Always) {
            return true;
        }
        const qsizetype count = argumentWords(*step, arguments, i);
        if (step->text == TextUse::ForMetafiles) {
            // The steps marked ForMetafiles (load, save and logo) all have a file name as their
            // first argument, and the test above has made sure that it is there. Lower case makes
            // "PLAN.WMF" count as well.
            const QString extension = loaderExtension(arguments[i + 1]).toLower();
            if (extension == QLatin1String("wmf") || extension == QLatin1String("emf")) {
                return true;
            }
        }
        i += 1 + count;
    }
    return false;
}

void applySettings(StepState& state, const Settings& read) {
    // The values are pulled into range once, up front, so the fields below are copied without the
    // clamping that the set step does for itself.
    const Settings settings = withControlRanges(read);
    state.imageOptions.borderLine = settings.border;
    state.imageOptions.titleSpace = settings.space;
    state.imageOptions.surroundSize = settings.surroundSize;
    state.imageOptions.formColor = settings.formColor;
    state.imageOptions.gradients = settings.gradients;
    state.keepMetadata = settings.keepMetadata;
    state.keepLocation = settings.keepLocation;
    state.saveSrgb = settings.saveSrgb;
    applyTitleSettings(state.title, settings);
}

QSize parseSize(const QString& text) {
    // At most six digits a side keeps both numbers within an int, so the toInt calls below cannot
    // fail. "800x600" and "0x0" pass; "800 x 600", "-1x5" and "1000000x5" do not.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,6})x(\\d{1,6})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        throw Error(QStringLiteral("A size is written WIDTHxHEIGHT, not \"%1\"").arg(text));
    }
    return QSize(match.captured(1).toInt(), match.captured(2).toInt());
}

void warnOnStandardError(const QString& message) {
    static QMutex mutex;
    static QSet<QString> told;
    // The lock covers the look-up and the insertion together, so two threads with the same message
    // cannot both print it. Each different message is remembered until the program ends.
    const QMutexLocker lock(&mutex);
    if (!told.contains(message)) {
        told.insert(message);
        std::fprintf(stderr, "%s\n", qPrintable(message));
    }
}

} // namespace vellumark::steps
