#include "title_steps.h"

#include "batch_steps.h"
#include "error.h"
#include "picture/displayed_rect.h"
#include "settings/settings.h"
#include "title/caption.h"
#include "title/stamp.h"
#include "title/title_font.h"

namespace vellumark::batch {

BatchTitle::BatchTitle()
    : font(defaultTitleFont()), fontColour(QColor::fromRgb(kDefaultTitleColour)) {}

void BatchTitle::syncCaption() {
    caption = BuildCaption(wrapMemoLines(memoParagraphs(memoText), font, kTextBoxMemoTextWidth));
}

TitleLook BatchTitle::look() const {
    return {caption, font, fontColour, backColour, transparent};
}

void applyTitleSettings(BatchTitle& title, const Settings& settings) {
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

void textStep(BatchState& state, const QStringList& arguments, QTextStream&) {
    // "\n" in the argument is a line break typed in the memo.
    state.title.memoText = QString(arguments[0]).replace(QLatin1String("\\n"), QLatin1String("\n"));
    state.title.syncCaption();
}

void labelStep(BatchState& state, const QStringList& arguments, QTextStream&) {
    const QPoint position(parseCoordinate(arguments[0]), parseCoordinate(arguments[1]));
    // As "Show TITLE Label" does, an empty caption gets the default text.
    if (state.title.caption.isEmpty()) {
        state.title.caption = QStringLiteral("TITLE LABEL");
    }
    state.title.labelPosition = position;
    state.title.labelVisible = true;
}

void hideLabelStep(BatchState& state, const QStringList&, QTextStream&) {
    state.title.labelVisible = false;
}

void stampStep(BatchState& state, const QStringList&, QTextStream&) {
    const PictureContainer& picture = state.workbench.picture();
    StampRequest request;
    request.labelVisible = state.title.labelVisible;
    request.labelPosition = state.title.labelPosition;
    request.look = state.title.look();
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

} // namespace vellumark::batch
