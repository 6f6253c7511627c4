#include "steps/title_steps.h"

#include "error.h"
#include "picture/displayed_rect.h"
#include "settings/settings.h"
#include "steps/placeholders.h"
#include "steps/steps.h"
#include "title/caption.h"
#include "title/stamp.h"
#include "title/title_font.h"

namespace vellumark::steps {

StepTitle::StepTitle()
    : font(defaultTitleFont()), fontColour(QColor::fromRgb(kDefaultTitleColour)) {}

void StepTitle::syncCaption() {
    caption = BuildCaption(keepPlaceholdersWhole(
        wrapMemoLines(memoParagraphs(memoText), font, kTextBoxMemoTextWidth)));
}

TitleLook StepTitle::look() const {
    return {caption, font, fontColour, backColour, transparent};
}

void applyTitleSettings(StepTitle& title, const Settings& settings) {
    QFont font = title.font;
    font.setFamily(settings.font.name);
    if (const int pixels = fontPixelHeight(settings.font.size); pixels > 0) {
        font.setPixelSize(pixels);
    }
    font.setBold(settings.font.style & kFontBold);
    font.setItalic(settings.font.style & kFontItalic);
    font.setUnderline(settings.font.style & kFontUnderline);
    font.setStrikeOut(settings.font.style & kFontStrikeOut);
    title.font = font;
    title.fontColour = settings.font.color.toQColor();
    title.charSet = settings.font.charSet;
    title.memoText = settings.text;
    title.syncCaption();
    title.backColour = settings.backColor.toQColor();
    title.transparent = settings.transparent;
    title.decoration = settings.decor;
    title.mergeValue = settings.water;
}

namespace {

int parseCoordinate(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok) {
        throw Error(QStringLiteral("A label position is a whole number, not \"%1\"").arg(text));
    }
    return value;
}

} // namespace

void textStep(StepState& state, const QStringList& arguments, QTextStream&) {
    // "\n" in the argument is a line break typed in the memo.
    const QString text = QString(arguments[0]).replace(QLatin1String("\\n"), QLatin1String("\n"));
    checkTextPlaceholders(text);
    state.title.memoText = text;
    state.title.syncCaption();
}

void labelStep(StepState& state, const QStringList& arguments, QTextStream&) {
    const QPoint position(parseCoordinate(arguments[0]), parseCoordinate(arguments[1]));
    // As "Show TITLE Label" does, an empty caption gets the default text.
    if (state.title.caption.isEmpty()) {
        state.title.caption = QStringLiteral("TITLE LABEL");
    }
    state.title.labelPosition = position;
    state.title.anchor.reset();
    state.title.labelVisible = true;
}

void labelAtStep(StepState& state, const QStringList& arguments, QTextStream&) {
    const std::optional<LabelCorner> corner = parseLabelCorner(arguments[0]);
    if (!corner) {
        throw Error(QStringLiteral("A label corner is top-left, top-right, bottom-left, "
                                   "bottom-right or centre, not \"%1\"")
                        .arg(arguments[0]));
    }
    const LabelAnchor anchor{*corner, parseCoordinate(arguments[1]), parseCoordinate(arguments[2])};
    if (state.title.caption.isEmpty()) {
        state.title.caption = QStringLiteral("TITLE LABEL");
    }
    state.title.anchor = anchor;
    state.title.labelVisible = true;
}

void hideLabelStep(StepState& state, const QStringList&, QTextStream&) {
    state.title.labelVisible = false;
    state.title.anchor.reset();
}

QString shownCaption(const StepState& state) {
    const QString& caption = state.title.caption;
    if (!caption.contains(u'{') && !caption.contains(u'}')) {
        return caption;
    }
    return fillTextPlaceholders(caption, state.facts ? *state.facts
                                                     : factsOfPicture(state.workbench.picture()));
}

TitleLook shownLook(const StepState& state) {
    TitleLook look = state.title.look();
    look.caption = shownCaption(state);
    return look;
}

QPoint labelTopLeft(const StepState& state) {
    if (!state.title.anchor) {
        return state.title.labelPosition;
    }
    const PictureContainer& picture = state.workbench.picture();
    const PixelRect shown = DisplayedRect(picture.width(), picture.height(), state.client.width(),
                                          state.client.height());
    return anchoredLabelPosition(*state.title.anchor, shown,
                                 measureCaption(shownCaption(state), state.title.font));
}

void stampStep(StepState& state, const QStringList&, QTextStream&) {
    const PictureContainer& picture = state.workbench.picture();
    // A text from the settings file has not been through the text step's check.
    if (state.title.labelVisible) {
        checkTextPlaceholders(state.title.caption);
    }
    StampRequest request;
    request.labelVisible = state.title.labelVisible;
    request.labelPosition = labelTopLeft(state);
    request.look = shownLook(state);
    request.decoration = state.title.decoration;
    request.mergeValue = state.title.mergeValue;
    request.displayedRect = DisplayedRect(picture.width(), picture.height(), state.client.width(),
                                          state.client.height());
    const StampOutcome outcome = StampTitle(state.workbench, request);
    if (outcome.result == StampResult::Refused) {
        throw StepRefusal(outcome.message);
    }
    if (outcome.result == StampResult::Stamped) {
        state.title.labelVisible = false;
    }
}

} // namespace vellumark::steps
