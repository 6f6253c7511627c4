#pragma once

#include "settings/settings.h"

class TForm1;

// Moves the settings between the file's record and the windows: the title font (the main
// window's font and text colour), the Text Box memo, the Menu window's option fields, the
// title label's colour, the main window colour and whether the Menu window shows. The
// character set, which Qt fonts do not carry, passes through `kept` unchanged.

vellumark::TitleFontSettings titleFontOf(const TForm1& form, int charSet);
void setTitleFont(TForm1& form, const vellumark::TitleFontSettings& font);

vellumark::Settings gatherSettings(const TForm1& form, const vellumark::Settings& kept);
void applySettings(TForm1& form, const vellumark::Settings& settings);
