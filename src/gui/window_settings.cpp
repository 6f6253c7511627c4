#include "window_settings.h"

#include "steps/title_steps.h"
#include "windows/main_window.h"
#include "windows/menu_window.h"
#include "windows/text_box_window.h"
#include "windows/title_label.h"

using namespace vellumark;

TitleFontSettings titleFontOf(const TForm1& form, int charSet) {
    const QFont font = form.font();
    TitleFontSettings title;
    title.name = font.family();
    // The platform keeps no character set; the stored one is written back as it was read.
    title.charSet = charSet;
    title.color = Colour::fromQColor(form.palette().color(QPalette::WindowText));
    title.size = font.pixelSize() > 0 ? fontPointSize(font.pixelSize()) : qRound(font.pointSizeF());
    title.style = (font.bold() ? kFontBold : 0) | (font.italic() ? kFontItalic : 0) |
                  (font.underline() ? kFontUnderline : 0) | (font.strikeOut() ? kFontStrikeOut : 0);
    return title;
}

void setTitleFont(TForm1& form, const TitleFontSettings& title) {
    QFont font = form.font();
    font.setFamily(title.name);
    if (const int pixels = fontPixelHeight(title.size); pixels > 0) {
        font.setPixelSize(pixels);
    }
    font.setBold(title.style & kFontBold);
    font.setItalic(title.style & kFontItalic);
    font.setUnderline(title.style & kFontUnderline);
    font.setStrikeOut(title.style & kFontStrikeOut);
    form.setFont(font);
    QPalette palette = form.palette();
    palette.setColor(QPalette::WindowText, title.color.toQColor());
    form.setPalette(palette);
}

Settings gatherSettings(const TForm1& form, const Settings& kept) {
    Settings settings = kept;
    settings.font = titleFontOf(form, kept.font.charSet);
    settings.text = form.Form3()->Memo1->toPlainText();
    const TForm4& menu = *form.Form4();
    settings.decor = menu.fontDecoration();
    settings.border = menu.borderLine();
    settings.space = menu.titleSpace();
    settings.surroundSize = menu.surroundSize();
    settings.transparent = menu.transparentTitle();
    settings.backColor = Colour::fromQColor(form.movLabel1->Color());
    settings.water = menu.mergeValue();
    settings.formColor = form.Color;
    settings.gradients = menu.gradientIndex();
    settings.floater = menu.isVisible();
    settings.keepMetadata = menu.keepMetadata();
    settings.keepLocation = menu.keepLocation();
    settings.saveSrgb = menu.saveSrgb();
    return settings;
}

void applySettings(TForm1& form, const Settings& settings) {
    setTitleFont(form, settings.font);
    form.Form3()->Memo1->setPlainText(settings.text);
    TForm4& menu = *form.Form4();
    form.movLabel1->setColor(settings.backColor.toQColor());
    menu.setTransparentTitle(settings.transparent);
    menu.setFontDecoration(settings.decor);
    menu.setBorderLine(settings.border);
    menu.setTitleSpace(settings.space);
    menu.setSurroundSize(settings.surroundSize);
    menu.setMergeValue(settings.water);
    form.Color = settings.formColor;
    form.update();
    menu.setGradientIndex(settings.gradients);
    menu.setKeepMetadata(settings.keepMetadata);
    menu.setKeepLocation(settings.keepLocation);
    menu.setSaveSrgb(settings.saveSrgb);
    menu.setVisible(settings.floater);
    form.setStyleSettings(settings, form.logoShown());
}
